/*
 * Builds the vehicle log as a libxml2 tree, saves it as a file and has the upload body made from
 * it. OVRA_fill_values_for_xml must run first, because OVRA_write_xml refuses missing records and
 * releases them when it returns. SnapshotWriter walks networks, categories and nodes, and asks
 * ECUs for DID values while it builds the elements, so writing can take long. The files are shared
 * with other threads under OVRA_DilFilesMutex, which is held while old files are removed and again
 * while new ones are stored, but not during the ECU requests.
 */
#include "vehicle_data/snapshot/snapshot_writer.h"

#include <libxml/tree.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "platform/kxlog.h"
#include "platform/unit_control.h"
#include "vehicle_data/blob/blob_seal.h"
#include "vehicle_data/blob/blob_values.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/general_info/local_dids.h"
#include "vehicle_data/snapshot/did_request.h"
#include "vehicle_data/snapshot/did_response.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"
#include "vehicle_data/snapshot/xml_text.h"

namespace {

constexpr const char* kNsInformation = "urn:varnek/Vehicle/Module/Information/v3.0";
constexpr const char* kNsSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
constexpr const char* kNsSnapshot = "urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0";
constexpr const char* kSchemaLocation =
    "urn:varnek/Vehicle/Module/Information/v3.0 ModuleSnapshot.xsd";
constexpr const char* kNoDate = "2010-01-01";

const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// Deleters for unique_ptr: a libxml2 document needs xmlFreeDoc, which frees its whole tree, and a
// buffer allocated by libxml2 needs xmlFree, not delete.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
struct XmlFree {
    void operator()(xmlChar* p) const { xmlFree(p); }
};

std::string Hex(uint32_t value, const char* format) {
    // Large enough for the eight hex digits of a 32-bit value and the NUL.
    char text[12];
    std::snprintf(text, sizeof(text), format, value);
    return text;
}

bool StartsWithHexDigit(const std::string& text) {
    // The cast matters: isxdigit is undefined for a negative char. Callers use this check because
    // strtoul turns text without digits into 0, which would become a request for DID 0.
    return !text.empty() && std::isxdigit(static_cast<unsigned char>(text[0])) != 0;
}

void RemoveIfPresent(const char* path) {
    // OVRA_IsFilePresent returns 0 when the file exists, so 0 is the case with something to
    // remove.
    if (OVRA_IsFilePresent(path) == 0) {
        OVRA_Remove_SingleFile(path);
    }
}

// One pass over the document; the namespaces of the root and the records.
class SnapshotWriter {
  public:
    // The namespaces are declared on the root and belong to it, so the pointers kept here are
    // valid as long as the document is. `values` is held by reference and must outlive the writer,
    // with its three records set.
    SnapshotWriter(xmlNodePtr root, const DilXmlValues& values) : root_(root), values_(values) {
        d2p1_ = xmlNewNs(root, X(kNsInformation), X("d2p1"));
        xsi_ = xmlNewNs(root, X(kNsSchemaInstance), X("xsi"));
        p_ = xmlNewNs(root, X(kNsSnapshot), X("p"));
    }

    void Write(const odl_parsing& tree) {
        xmlNewProp(root_, X("version"), X(OVRA_GetSystemDateText(kNoDate).c_str()));
        xmlNewNsProp(root_, xsi_, X("schemaLocation"), X(kSchemaLocation));
        // Declaring a namespace on the root does not place the root in it; this call does, and the
        // root is then written with the prefix p.
        xmlSetNs(root_, p_);
        OVRA_XmlAddText(root_, p_, "VIN", values_.constants->VIN);
        OVRA_XmlAddText(root_, p_, "ModuleName", values_.constants->ModuleName);
        xmlNodePtr role = OVRA_XmlAddElement(root_, p_, "RequestRole");
        OVRA_XmlAddText(role, d2p1_, "Role", "CONSUMER");
        OVRA_XmlAddText(role, d2p1_, "RoleSource", "OTA");
        OVRA_XmlAddText(role, d2p1_, "RoleDesc", "LUMO");
        OVRA_XmlAddText(role, d2p1_, "RoleID", "OTA");
        // Two passes over the same tree, so that the broadcast DTCs stand before the first Node
        // element wherever the unit's own node sits in the ODL.
        ForEachNode(tree, [this](const odl_network&, const odl_spec_category&,
                                 const odl_node& node) { BroadcastDtcs(node); });
        ForEachNode(tree, [this](const odl_network& network, const odl_spec_category& category,
                                 const odl_node& node) { WriteNode(network, category, node); });
    }

  private:
    template <class Fn>
    static void ForEachNode(const odl_parsing& tree, Fn fn) {
        for (const odl_network& network : tree.networks) {
            for (const odl_spec_category& category : network.categories) {
                for (const odl_node& node : category.nodes) {
                    fn(network, category, node);
                }
            }
        }
    }

    void BroadcastDtcs(const odl_node& node) {
        // Broadcast DTCs are taken from the unit's own node, and not if it failed its availability
        // probe.
        if (OVRA_ODL_EcuId(node.Address) != kDilUnitEcuAddress || node.available == 0) {
            return;
        }
        xmlNodePtr broadcast = OVRA_XmlAddElement(root_, p_, "BroadcastDTCType");
        for (const uint32_t dtc : node.dtcs) {
            // No padding here, unlike the DTCs in WriteNode: the value 0x0A is written as "a" here
            // and as "0a" there.
            OVRA_XmlSetAttr(OVRA_XmlAddElement(broadcast, d2p1_, "DTC"), nullptr, "DTCValue",
                            Hex(dtc, "%x"));
        }
    }

    void WriteNode(const odl_network& network, const odl_spec_category& category,
                   const odl_node& node) {
        const uint32_t ecu = OVRA_ODL_EcuId(node.Address);
        const bool unit = ecu == kDilUnitEcuAddress;
        xmlNodePtr element = OVRA_XmlAddElement(root_, p_, "Node");
        OVRA_XmlSetAttr(element, nullptr, "isFlashed", "false");
        OVRA_XmlSetAttr(element, nullptr, "specificationCategory", category.type);
        OVRA_XmlAddText(element, d2p1_, "Address", node.Address);
        // An ECU whose answer did not come in time is asked nothing more in this log.
        bool silent = false;
        for (const odl_acronym& acronym : node.acronyms) {
            xmlNodePtr group = OVRA_XmlAddElement(element, d2p1_, "ECUAcronym");
            OVRA_XmlSetAttr(group, nullptr, "name", acronym.Acronym);
            for (const odl_gateway& gateway : acronym.gateways) {
                xmlNodePtr state = OVRA_XmlAddElement(group, d2p1_, "State");
                xmlNodePtr gw = OVRA_XmlAddElement(state, d2p1_, "Gateway");
                OVRA_XmlSetAttr(gw, nullptr, "gatewayType", gateway.GatewayType);
                // The DID rows belong to the acronym, not to the gateway, so they are written
                // again under each gateway. An acronym with 2 gateways and 10 rows gives 20 DID
                // elements, and a DID fetched from an ECU is requested twice. Without a gateway no
                // row is written or requested.
                for (const odl_did& row : acronym.dids) {
                    WriteDid(gw, node, ecu, unit, row, &silent);
                }
            }
        }
        xmlNodePtr odl = OVRA_XmlAddElement(element, d2p1_, "ODLNetwork");
        OVRA_XmlSetAttr(odl, d2p1_, "NetworkDataRate", node.NetworkDataRate);
        OVRA_XmlSetAttr(odl, d2p1_, "NetworkName", node.NetworkName);
        OVRA_XmlSetAttr(odl, d2p1_, "NetworkProtocol", node.NetworkProtocol);
        // These last two attributes come from the enclosing network, the three before them from
        // the node itself.
        OVRA_XmlSetAttr(odl, d2p1_, "DLCName", network.DLCName);
        OVRA_XmlSetAttr(odl, d2p1_, "Pins", network.Pins);
        if (node.available != 0) {
            for (const uint32_t dtc : node.dtcs) {
                OVRA_XmlSetAttr(OVRA_XmlAddElement(element, d2p1_, "DTC"), nullptr, "DTCValue",
                                Hex(dtc, "%02x"));
            }
        }
        if (unit) {
            WriteAdditionalAttributes(element);
        }
    }

    void WriteDid(xmlNodePtr gateway, const odl_node& node, uint32_t ecu, bool unit,
                  const odl_did& row, bool* silent) {
        xmlNodePtr did = OVRA_XmlAddElement(gateway, d2p1_, "DID");
        // The table refers to the row's strings without copying them. An empty one gets no
        // attribute at all, rather than an attribute with empty text.
        const struct {
            const char* name;
            const std::string& text;
        } attributes[] = {{"didFormat", row.DIDFormat},
                          {"didType", row.DIDDescription},
                          {"didValue", row.DID},
                          {"responseLength", row.DIDResponseLength}};
        for (const auto& a : attributes) {
            if (!a.text.empty()) {
                OVRA_XmlSetAttr(did, nullptr, a.name, a.text);
            }
        }
        DidResponseInput in{row.DID, row.DIDFormat, std::string(), node.available != 0, false};
        // The local lookup is made for the unit's own node alone; the same DID number on another
        // ECU is an ordinary request.
        const int local = unit ? ovra_local_did_index(row.DID) : -1;
        if (local >= 0) {
            KXLOG_INFO(" DID %s response is required, get directly from CCPU", row.DID.c_str());
            // Tested before availability, so the unit's local DIDs get their values even when its
            // node did not answer the probe.
            ovra_get_IBdata(in.value, local);
            in.local = true;
        } else if (!in.available) {
            // The value stays empty, and OVRA_DidResponse turns that into "Blank".
            KXLOG_INFO(" No IB data to be requested");
        } else if (!*silent && StartsWithHexDigit(row.DID)) {
            // The text is read as hex, so "F188" becomes 0xF188; the cast keeps the low 16 bits of
            // anything longer.
            const auto number = static_cast<uint16_t>(std::strtoul(row.DID.c_str(), nullptr, 16));
            // A timeout silences the rest of the node. With 20 DIDs at 6000 ms each, a dead ECU
            // would otherwise hold up the log for 120 seconds instead of 6. A request that could
            // not be sent does not set the flag, so the next row is still tried.
            if (OVRA_RequestDidValue(ecu, number, in.value) == DidRequestOutcome::kTimedOut) {
                *silent = true;
            }
        }
        if (in.available && !in.value.empty()) {
            KXLOG_INFO("Size of string = %d bytes to be written to xml",
                       static_cast<int>(in.value.size()));
        }
        // Written for each row whatever happened above, so a DID without a value still appears in
        // the log.
        OVRA_XmlAddText(did, d2p1_, "Response", OVRA_DidResponse(in));
        // A flag other than "Y" or "N", including an empty one, leaves IsConfig out instead of
        // guessing a value.
        if (row.DirectConfigurationDIDFlag == "Y" || row.DirectConfigurationDIDFlag == "N") {
            OVRA_XmlAddText(did, d2p1_, "IsConfig",
                            row.DirectConfigurationDIDFlag == "Y" ? "true" : "false");
        }
    }

    void WriteAdditionalAttributes(xmlNodePtr node) {
        const DilGeneralInfo& info = *values_.general;
        xmlNodePtr extra = OVRA_XmlAddElement(node, d2p1_, "AdditionalAttributes");
        OVRA_XmlSetAttr(extra, nullptr, "logGeneratedDateTime", info.logGeneratedDateTime);
        OVRA_XmlSetAttr(extra, nullptr, "RAM", info.RAM);
        OVRA_XmlSetAttr(extra, nullptr, "vmcuVersion", values_.device->vmcuVersion);
        for (const DilPartitionHealth& row : info.partitions) {
            xmlNodePtr health = OVRA_XmlAddElement(extra, d2p1_, "PartitionHealth");
            OVRA_XmlSetAttr(health, nullptr, "type", row.partitionType);
            OVRA_XmlSetAttr(health, nullptr, "total", row.partitionTotal);
            OVRA_XmlSetAttr(health, nullptr, "available", row.partitionAvailable);
        }
        OVRA_XmlAddText(extra, d2p1_, "InstallationLog", info.InstallationLog, true);
        std::string blob;
        // If sealing fails, the element is left out and the log is still written.
        if (OVRA_SealDataBlob(blob)) {
            OVRA_XmlAddText(extra, d2p1_, "LumoData", blob);
        }
    }

    xmlNodePtr root_;
    const DilXmlValues& values_;
    xmlNsPtr d2p1_ = nullptr;
    xmlNsPtr xsi_ = nullptr;
    xmlNsPtr p_ = nullptr;
};

// The VIN as the log and the blob carry it: at most 17 characters of vindata.
std::string CurrentVin() {
    // strnlen stops at the first NUL or at kOvraVinLen, so vindata needs no terminator when all
    // its characters are in use.
    return std::string(vindata, strnlen(vindata, kOvraVinLen));
}

// Saves the document whole as the log; false (and no log) on any failure.
bool SaveLog(xmlDoc* doc) {
    xmlChar* raw = nullptr;
    int size = 0;
    // On failure `raw` stays null, which the check below catches. The buffer belongs to libxml2's
    // allocator, hence the XmlFree owner.
    xmlDocDumpFormatMemoryEnc(doc, &raw, &size, "UTF-8", 1);
    std::unique_ptr<xmlChar, XmlFree> text(raw);
    if (!text || size <= 0) {
        KXLOG_ERR("DIL creation Error: Couldn't save %s", kDilLogTempFile);
        return false;
    }
    if (qel::WriteFileAtomic(kDilLogTempFile, std::string(reinterpret_cast<const char*>(text.get()),
                                                          static_cast<size_t>(size))) != 0) {
        KXLOG_ERR("DIL creation Error: Couldn't save %s", kDilLogTempFile);
        RemoveIfPresent(kDilLogTempFile);
        return false;
    }
    // Flushed before the rename, so that the final name does not come to stand for content that
    // has not reached storage.
    OVRA_FlushFileSystems();
    if (OVRA_RenameFile(kDilLogTempFile, kDilLogFile) != 0) {
        KXLOG_ERR("DIL creation Error: Couldn't rename %s as %s", kDilLogTempFile, kDilLogFile);
        return false;
    }
    KXLOG_INFO("DIL Creation Success: renamed %s as %s", kDilLogTempFile, kDilLogFile);
    // The second flush stores the rename itself.
    OVRA_FlushFileSystems();
    return true;
}

}  // namespace

int OVRA_set_constants(DilConstants* constants) {
    if (constants != nullptr) {
        // VIN is not set here; OVRA_write_xml fills it in just before writing.
        constants->ModuleName = "ECU";
    }
    KXLOG_INFO("Constant values for [Module_Name, Role, Role_Source & Role_ID] are set");
    return 0;
}

int OVRA_fill_values_for_xml(DilXmlValues* values) {
    KXLOG_ENTER();
    // A null argument still returns 0; it is OVRA_write_xml that reports missing records with -2.
    if (values != nullptr) {
        values->constants = std::make_unique<DilConstants>();
        values->device = std::make_unique<DilDeviceValues>();
        values->general = std::make_unique<DilGeneralInfo>();
        OVRA_set_constants(values->constants.get());
        OVRA_Read_Values_from_CAN(values->device.get());
        OVRA_set_general_info_values(values->general.get());
    }
    KXLOG_INFO("End of the Function. Returning %d", 0);
    KXLOG_EXIT();
    return 0;
}

int OVRA_write_xml(DilXmlValues* values, const odl_parsing* tree) {
    KXLOG_ENTER();
    // The destructor runs on every return path below, so the caller's records are released after a
    // failure as well as after success.
    struct Release {
        DilXmlValues* v;
        ~Release() {
            if (v != nullptr) {
                *v = DilXmlValues();
            }
        }
    } release{values};
    {
        // The old log goes first, its body before it: a log never stands
        // without the body of an earlier one.
        std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
        // This block ends its lock before the ECUs are asked, so other users of the files are not
        // held up by those waits. It also runs before the argument check: a call that then fails
        // leaves no earlier log behind.
        RemoveIfPresent(kDilBodyFile);
        RemoveIfPresent(kDilLogFile);
        RemoveIfPresent(kDilLumopFile);
    }
    // SnapshotWriter dereferences all three records without checking them, so a missing one has to
    // stop here.
    if (values == nullptr || !values->constants || !values->device || !values->general ||
        tree == nullptr) {
        KXLOG_ERR("SWHOOK:: Error in creating DIL - can't create xml pointer");
        KXLOG_EXIT();
        return -2;
    }
    std::unique_ptr<xmlDoc, DocFree> doc(xmlNewDoc(X("1.0")));
    xmlNodePtr root = doc ? xmlNewNode(nullptr, X("OTAModuleSnapShot")) : nullptr;
    if (!doc || root == nullptr) {
        KXLOG_ERR("SWHOOK:: Error in creating DIL - can't create xml pointer");
        KXLOG_EXIT();
        return -2;
    }
    // From here the document owns the root, and freeing the document frees the tree built under
    // it.
    xmlDocSetRootElement(doc.get(), root);
    values->constants->VIN = CurrentVin();
    // Stored before Write, because the blob is sealed during that pass, at the unit's own node.
    OVRA_StoreBlobText(&LumoData::vin, values->constants->VIN);
    SnapshotWriter(root, *values).Write(*tree);

    // Held from saving the log until its body is made, so no other thread holding the lock sees
    // the new log without the outcome of its body. DIL_TO_JSON locks the same mutex again, which
    // works because it is recursive.
    std::lock_guard<std::recursive_mutex> hold(OVRA_DilFilesMutex());
    if (!SaveLog(doc.get())) {
        KXLOG_EXIT();
        return -2;
    }
    int result = 0;
    // If this step fails, the saved log stays in place although the result is -2.
    if (DIL_TO_JSON() == 0) {
        KXLOG_INFO("Created json msg successfully");
    } else {
        KXLOG_ERR("Error in Creating json msg");
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}
