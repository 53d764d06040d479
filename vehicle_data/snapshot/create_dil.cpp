/*
 * Fills the value records and writes the vehicle log with its upload body from an ODL tree,
 * returning 0 on success and -2 for a null tree or a failed write.
 */
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/snapshot/snapshot_writer.h"

int OVRA_CreateDIL(odl_parsing* tree) {
    KXLOG_ENTER();
    int result = -2;
    if (tree != nullptr) {
        DilXmlValues values;
        OVRA_fill_values_for_xml(&values);
        result = OVRA_write_xml(&values, tree);
    }
    if (result == 0) {
        KXLOG_INFO("Success in creating DIL");
    } else {
        KXLOG_ERR("Dealer Interrogator Log not written and can't proceed with the Installation");
    }
    KXLOG_EXIT();
    return result;
}
