/*
 * Finds the starting point of a DIL request. One entry point tries to reuse an existing log: it
 * converts the log if the file is there, then loads the encoded body. The other fills the ODL tree
 * from the first source that parses, going through three files in a fixed order. They are
 * independent of each other, and both return 0 or -2.
 */
#include "vehicle_data/dil/dil_cache.h"

#include <mutex>

#include "frame/util/ovra_file_utils.h"
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_log.h"
#include "vehicle_data/odl/odl_reader.h"
#include "vehicle_data/odl/reference_odl.h"
#include "vehicle_data/snapshot/dil_files.h"

uint32_t g_Isdil_generated = 0;

namespace {

bool Parsed(odl_parsing* tree, const char* path) {
    if (OVRA_parse_ODL_xml(tree, path) != 0) {
        return false;
    }
    KXLOG_INFO("Success in parsing %s", path);
    return true;
}

}  // namespace

int OVRA_Chk_DIL_Avilability() {
    KXLOG_ENTER();
    // The log and its body are rebuilt and loaded as one step among their other users.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    // OVRA_IsFilePresent returns 0 when the file is there, so this is the "present" branch.
    if (OVRA_IsFilePresent(kOvraInterrogatorLog) == 0) {
        KXLOG_INFO("DIL %s is already present, using the same", kOvraInterrogatorLog);
        if (DIL_TO_JSON() == 0) {
            KXLOG_INFO("Created json msg successfully\n");
        } else {
            KXLOG_ERR("Error in Creating json msg\n");
        }
    } else {
        KXLOG_INFO("DIL %s is not present", kOvraInterrogatorLog);
    }
    int result = -2;
    // Tried even when the log is absent or its conversion failed: this load alone decides the
    // result, so a body that loads gives 0 in those cases too.
    if (OVRA_LoadJsonBody()) {
        KXLOG_INFO("Encoded[Base64] DIL is present, using the same");
        result = 0;
    } else {
        KXLOG_INFO("Need to create New Encoded[Base64] DIL");
        g_Isdil_generated = 0;
    }
    KXLOG_EXIT();
    return result;
}

int OVRA_Parse_ODL(odl_parsing* tree) {
    KXLOG_ENTER();
    bool parsed = false;
    if (tree != nullptr) {
        if (OVRA_IsFilePresent(kOvraCacheOdl) == 0) {
            KXLOG_INFO("SWHOOK:: ODL received from TRELL %s is available on LUMO", kOvraCacheOdl);
            parsed = Parsed(tree, kOvraCacheOdl);
        }
        // The test is on `parsed`, not on whether the earlier file exists, so a received ODL that
        // is present but unreadable still falls back to the default one.
        if (!parsed && OVRA_IsFilePresent(kOvraDefaultOdl) == 0) {
            KXLOG_INFO("SWHOOK::  Default ODL %s is available on LUMO", kOvraDefaultOdl);
            parsed = Parsed(tree, kOvraDefaultOdl);
        }
        // The reference ODL is created as a last resort; the short-circuit keeps it from being
        // made when an earlier file was parsed.
        if (!parsed && OVRA_Create_Reference_ODL() == 0) {
            KXLOG_INFO("SWHOOK::  Success in creating reference ODL %s", kOvraReferenceOdl);
            parsed = Parsed(tree, kOvraReferenceOdl);
        }
    }
    if (!parsed) {
        KXLOG_ERR(
            "SWHOOK:: ODL can't be parsed/ Reference ODL is not available and can't proceed "
            "with the Installation");
    }
    KXLOG_EXIT();
    return parsed ? 0 : -2;
}
