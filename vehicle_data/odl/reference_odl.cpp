/*
 * Builds a fixed ODL document in memory with libxml2 and puts it on disk in place of any earlier
 * one. Build makes the element tree, with AddDid adding one row per entry of the DID table;
 * OVRA_Create_Reference_ODL then saves it under the temporary name, flushes, renames it and
 * flushes again. That order keeps a partly written document from appearing under the final name.
 * The element and attribute names have to match those the ODL walkers look for, or the values
 * would be skipped on reading.
 */
#include "vehicle_data/odl/reference_odl.h"

#include <libxml/tree.h>

#include <memory>
#include <string>

#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_fs_flush.h"
#include "platform/kxlog.h"
#include "vehicle_data/odl/odl_document.h"

namespace {

// libxml2 takes text as unsigned characters; the cast changes the type, not the bytes.
const xmlChar* X(const char* s) {
    return reinterpret_cast<const xmlChar*>(s);
}

// AddDid tests `format` alone, so a row with a format needs a response length as well; with a null
// one the length element would be written empty.
struct ReferenceDid {
    const char* did;
    const char* description;
    const char* format;  // null: the element is left out, as the response length
    const char* responseLength;
    const char* vinSpecific;
    const char* privateNetwork;
    const char* directConfiguration;
};

// The unit's DIDs, texts as the vehicle's diagnostic database writes them.
const ReferenceDid kDids[] = {
    {"8033", "Embedded Consumer Operating System Part Number", "ASCII", "24", "N", "N", "N"},
    {"8060", "Embedded Consumer Applications Part Numbers 1", "Packeted", "384", "Y", "N", "N"},
    {"8061", "Embedded Consumer Applications Part Numbers 2", "Packeted", "384", "Y", "N", "N"},
    {"D704", "ECU Checksum 1", "HEX", "4", "Y", "N", "N"},
    {"D705", "ECU Checksum 2", "HEX", "4", "Y", "N", "N"},
    {"DE00", "Direct Configuraation DID DE00", nullptr, nullptr, "N", "N", "Y"},
    {"DE01", "Direct Configuraation DID DE01", nullptr, nullptr, "N", "N", "N"},
    {"DE02", "Direct Configuraation DID DE02", nullptr, nullptr, "N", "N", "Y"},
    {"DE03", "Direct Configuraation DID DE03", nullptr, nullptr, "N", "N", "Y"},
    {"DE04", "Direct Configuraation DID DE04", nullptr, nullptr, "N", "N", "Y"},
    {"DE05", "Direct Configuraation DID DE05", nullptr, nullptr, "N", "N", "Y"},
    {"DE06", "Direct Configuraation DID DE06", nullptr, nullptr, "N", "N", "Y"},
    {"F110", "On-line Diagnostic Database Reference Number", "ASCII", "24", "N", "N", "N"},
    {"F111", "ECU Core Assembly Number", "ASCII", "24", "N", "N", "N"},
    {"F113", "ECU Delivery Assembly Number", "ASCII", "24", "N", "N", "N"},
    {"F124", "ECU Calibration Data #1 Number", "ASCII", "24", "N", "N", "N"},
    {"F141", "Private Sub Node #1 Serial Number", "ASCII", "16", "N", "Y", "N"},
    {"F162", "Software Download Specification Version", "State Encoded", "1", "N", "N", "N"},
    {"F163", "Diagnostic Specification Version", "State Encoded", "1", "N", "N", "N"},
    {"F188", "Vehicle Manufacturer ECU Software Number", "ASCII", "24", "N", "N", "N"},
    {"F18C", "ECU Serial Number", "ASCII", "16", "Y", "N", "N"},
    {"F1D0", "ECU MAC Address 1", "HEX", "6", "Y", "N", "N"},
    {"F1D1", "ECU MAC Address 2", "HEX", "6", "Y", "N", "N"},
};

// A row such as F110 gets seven child elements; DE00, which has no format, gets five. On reading,
// the two missing texts stay empty strings.
void AddDid(xmlNodePtr acronym, xmlNsPtr ns, const ReferenceDid& d) {
    xmlNodePtr row = xmlNewChild(acronym, ns, X("OptimizedDID"), nullptr);
    xmlNewChild(row, ns, X("DID"), X(d.did));
    xmlNewChild(row, ns, X("DIDDescription"), X(d.description));
    if (d.format != nullptr) {
        xmlNewChild(row, ns, X("DIDFormat"), X(d.format));
        xmlNewChild(row, ns, X("DIDResponseLength"), X(d.responseLength));
    }
    xmlNewChild(row, ns, X("VINSpecificDIDFlag"), X(d.vinSpecific));
    xmlNewChild(row, ns, X("PrivateNetworkDIDFlag"), X(d.privateNetwork));
    xmlNewChild(row, ns, X("DirectConfigurationDIDFlag"), X(d.directConfiguration));
}

// Texts are plain ASCII without markup, so xmlNewChild's content needs no escaping.
OdlDocument Build() {
    OdlDocument doc(xmlNewDoc(X("1.0")));
    if (!doc) {
        return nullptr;
    }
    xmlNodePtr root = xmlNewNode(nullptr, X("OTAOptimizedDIDList"));
    // Linked at once, so the root and what is added below it are freed together with the document.
    xmlDocSetRootElement(doc.get(), root);
    // A namespace is declared on an existing element, which is why the root is created without one
    // and joins d2p1 further down.
    xmlNsPtr d2p1 = xmlNewNs(root, X("urn:varnek/Vehicle/Module/Information/v3.0"), X("d2p1"));
    xmlNsPtr xsi = xmlNewNs(root, X("http://www.w3.org/2001/XMLSchema"), X("xsi"));
    // The returned text is a temporary that lives until the end of this statement; xmlNewProp
    // makes its own copy.
    xmlNewProp(root, X("version"), X(OVRA_GetSystemDateText("2010-01-01").c_str()));
    xmlNewNsProp(root, xsi, X("schemaLocation"),
                 X("urn:varnek/com/productdesign/ipp/ModuleSnapshot/v2.0 ModuleSnapshot.xsd"));
    xmlSetNs(root, d2p1);

    // Null content makes an empty element, ready to take children.
    xmlNodePtr network = xmlNewChild(root, d2p1, X("Network"), nullptr);
    xmlNewNsProp(network, d2p1, X("DLCName"), X("SAE J1962"));
    xmlNewNsProp(network, d2p1, X("NetworkDataRate"), X("500"));
    xmlNewNsProp(network, d2p1, X("NetworkName"), X("HS-CAN"));
    xmlNewNsProp(network, d2p1, X("NetworkProtocol"), X("CAN"));
    xmlNewNsProp(network, d2p1, X("Pins"), X("6,14"));
    xmlNodePtr category = xmlNewChild(network, d2p1, X("SpecificationCategory"), nullptr);
    // Written without a prefix, unlike the network's attributes. The walkers read both forms,
    // because xmlGetProp matches the local name.
    xmlNewProp(category, X("type"), X("GGDS"));
    xmlNodePtr node = xmlNewChild(category, d2p1, X("Node"), nullptr);
    // OVRA_ODL_EcuId reads this as 2000.
    xmlNewProp(node, X("Address"), X("7D0"));
    xmlNewNsProp(node, d2p1, X("NetworkDataRate"), X("500"));
    xmlNewNsProp(node, d2p1, X("NetworkName"), X("HS-CAN"));
    xmlNewNsProp(node, d2p1, X("NetworkProtocol"), X("CAN"));
    xmlNodePtr acronym = xmlNewChild(node, d2p1, X("ECUAcronym"), nullptr);
    xmlNewProp(acronym, X("Acronym"), X("KORB"));
    xmlNewProp(acronym, X("DiagnosticSpecificationResponse"), X("03"));
    xmlNewProp(acronym, X("HasConditionBasedOnDTC"), X("N"));
    xmlNodePtr gateway = xmlNewChild(acronym, d2p1, X("Gateway"), nullptr);
    // No GatewayNodeID is written, so that text is empty when the file is read.
    xmlNewChild(gateway, d2p1, X("GatewayType"), X("NONE"));
    // Table order becomes row order in the file: 8033 is row 0 and F1D1 row 22.
    for (const ReferenceDid& d : kDids) {
        AddDid(acronym, d2p1, d);
    }
    return doc;
}

}  // namespace

int OVRA_Create_Reference_ODL() {
    KXLOG_ENTER();
    // OVRA_IsFilePresent gives 0 when the file is there. After the removal, nothing stands under
    // the final name until the rename succeeds.
    if (OVRA_IsFilePresent(kOvraReferenceOdl) == 0) {
        OVRA_Remove_Files(kOvraReferenceOdl);
    }
    const OdlDocument doc = Build();
    // The null test has to come first, as the save needs a document. The last argument asks for
    // indented output, and a negative result means the save failed.
    if (!doc || xmlSaveFormatFileEnc(kOvraReferenceOdlTemp, doc.get(), "UTF-8", 1) < 0) {
        KXLOG_ERR("Reference ODL creation Error: Couldn't save %s", kOvraReferenceOdlTemp);
        // A failed save may leave part of a file behind.
        OVRA_Remove_Files(kOvraReferenceOdlTemp);
        KXLOG_EXIT();
        return -2;
    }
    // The content has to reach the medium before the new name does; the other way round, a power
    // cut could leave the final name on incomplete content.
    OVRA_FlushFileSystems();
    // On failure the temporary file stays, and the next run's save overwrites it.
    if (OVRA_RenameFile(kOvraReferenceOdlTemp, kOvraReferenceOdl) != 0) {
        KXLOG_ERR("Reference ODL creation Error: Couldn't rename %s as %s", kOvraReferenceOdlTemp,
                  kOvraReferenceOdl);
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_INFO("Reference ODL Creation Success: renamed %s as %s", kOvraReferenceOdlTemp,
               kOvraReferenceOdl);
    // The first flush came before the rename, so the changed name needs one of its own.
    OVRA_FlushFileSystems();
    // Affects the log alone; the return value rests on the save and the rename.
    if (OVRA_IsFilePresent(kOvraReferenceOdl) == 0) {
        KXLOG_INFO("Reference ODL created sucessfully");
    } else {
        KXLOG_ERR("Error in Creating reference ODL");
    }
    KXLOG_EXIT();
    return 0;
}
