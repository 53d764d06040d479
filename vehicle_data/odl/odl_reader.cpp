/*
 * Reads an ODL into the tree and, for the file variant, starts the questioning of its ECUs. The
 * tree is cleared, the document parsed and the networks filled in; probes and data-blob requests
 * go out only once all of that has succeeded. The byte variant stops after filling and sends
 * nothing.
 */
#include "vehicle_data/odl/odl_reader.h"

#include "platform/kxlog.h"
#include "vehicle_data/interrogation/ecu_requests.h"
#include "vehicle_data/odl/odl_document.h"
#include "vehicle_data/odl/odl_walkers.h"

namespace {

// Fills the tree from the document: 0, or -2 (tree emptied) on a refusal.
int FillTree(odl_parsing* tree, const OdlDocument& doc) {
    xmlNodePtr root = xmlDocGetRootElement(doc.get());
    if (root == nullptr) {
        KXLOG_ERR("ODL has no root element");
        return -2;
    }
    if (OVRA_ODL_set_network_data(tree, doc.get(), root) != 0) {
        // A refusal may come after some networks were stored; clearing keeps a caller from seeing
        // half a tree.
        tree->Clear();
        return -2;
    }
    return 0;
}

// One probe per ECU id, in document order; nodes that share an id share its answers.
void ProbeEcus(odl_parsing* tree) {
    for (odl_network& n : tree->networks) {
        for (odl_spec_category& s : n.categories) {
            for (odl_node& node : s.nodes) {
                // Nodes skipped here stay in the tree but belong to no ECU record, so no answer
                // reaches them.
                if (!OVRA_ODL_HasEcuAddress(node.Address)) {
                    KXLOG_ERR("Node without a diagnostic address [%s] is not probed",
                              node.Address.c_str());
                    continue;
                }
                const uint32_t id = OVRA_ODL_EcuId(node.Address);
                // If two nodes give the id 0x726, the first sends the probe and the second only
                // joins its record. A second probe would bring an answer that no longer finds the
                // ECU waiting.
                if (OdlEcu* known = OVRA_ODL_FindEcu(tree, id)) {
                    known->nodes.push_back(&node);
                    continue;
                }
                KXLOG_INFO("Send check for ECU command to outbound diag module");
                if (OVRA_CheckECUAvilability(static_cast<int32_t>(id)) != 0) {
                    KXLOG_ERR("Error in sending to D100 to for ECU %x", id);
                    // Without a record no phase waits for this ECU. A later node with the same id
                    // finds none either and tries the probe again.
                    continue;
                }
                KXLOG_INFO("Success in sending to D100 to for ECU %x", id);
                OdlEcu e;
                e.id = id;
                // The record points into the tree, so the nodes must stay where they are as long
                // as the ECU records are used.
                e.nodes.push_back(&node);
                tree->ecus.push_back(std::move(e));
            }
        }
    }
}

}  // namespace

int OVRA_ODL_ReadTree(odl_parsing* tree, const char* data, size_t size) {
    if (tree == nullptr) {
        return -2;
    }
    // Cleared before parsing, so a failure leaves an empty tree and not the previous one.
    tree->Clear();
    const OdlDocument doc = OVRA_ODL_ParseBytes(data, size);
    if (!doc) {
        return -2;
    }
    return FillTree(tree, doc);
}

int OVRA_parse_ODL_xml(odl_parsing* tree, const char* path) {
    KXLOG_ENTER();
    if (tree == nullptr) {
        KXLOG_EXIT();
        return -2;
    }
    tree->Clear();
    const OdlDocument doc = OVRA_ODL_ParseFile(path);
    if (!doc) {
        KXLOG_ERR("ODL XML syntax is NOT OK\n");
        KXLOG_EXIT();
        return -2;
    }
    if (FillTree(tree, doc) != 0) {
        KXLOG_ERR("ODL XML syntax is NOT OK\n");
        KXLOG_EXIT();
        return -2;
    }
    // Runs after the tree is complete, since the records keep pointers to its nodes.
    ProbeEcus(tree);
    KXLOG_INFO("ODL parsing: No. of ECU's present = %d [global - %d]", tree->EcuCount(),
               tree->EcuCount());
    // The mask keeps which of the four requests went out; a failure among them does not fail the
    // parse.
    tree->dataBlobRequests = OVRA_SendDataBlobRequests();
    KXLOG_EXIT();
    return 0;
}
