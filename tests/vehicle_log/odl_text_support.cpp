/*
 * Builds ODL documents as plain strings, so that tests can choose addresses, rows and acronym
 * freely. OdlText nests the rows under each address, and ReferenceRows and EcuAddresses supply its
 * usual arguments.
 */
#include "tests/vehicle_log/odl_text_support.h"

#include <cstdio>

namespace vlog_test {

// The arguments go into the XML unescaped. A caller who wants a special character must pass it as
// an entity, such as "A&amp;B", or the document is not well-formed.
std::string OdlText(const std::vector<std::string>& addresses, const std::vector<OdlRow>& rows,
                    const std::string& acronym) {
    std::string t =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<d2p1:OTAOptimizedDIDList xmlns:d2p1=\"urn:varnek/Vehicle/Module/Information/v3.0\">\n"
        " <d2p1:Network d2p1:DLCName=\"SAE J1962\" d2p1:NetworkDataRate=\"500\" "
        "d2p1:NetworkName=\"HS-CAN\" d2p1:NetworkProtocol=\"CAN\" d2p1:Pins=\"6,14\">\n"
        "  <d2p1:SpecificationCategory type=\"GGDS\">\n";
    for (const std::string& address : addresses) {
        t += "   <d2p1:Node Address=\"" + address +
             "\" d2p1:NetworkDataRate=\"500\" d2p1:NetworkName=\"HS-CAN\" "
             "d2p1:NetworkProtocol=\"CAN\">\n"
             "    <d2p1:ECUAcronym Acronym=\"" +
             acronym +
             "\">\n"
             "     <d2p1:Gateway><d2p1:GatewayType>NONE</d2p1:GatewayType></d2p1:Gateway>\n";
        for (const OdlRow& r : rows) {
            t += "     <d2p1:OptimizedDID><d2p1:DID>" + r.did +
                 "</d2p1:DID><d2p1:DIDDescription>row " + r.did + "</d2p1:DIDDescription>";
            // An empty format leaves out the response length along with the DIDFormat element.
            if (!r.format.empty()) {
                t += "<d2p1:DIDFormat>" + r.format +
                     "</d2p1:DIDFormat><d2p1:DIDResponseLength>24</d2p1:DIDResponseLength>";
            }
            t += "<d2p1:DirectConfigurationDIDFlag>" + r.config +
                 "</d2p1:DirectConfigurationDIDFlag></d2p1:OptimizedDID>\n";
        }
        t += "    </d2p1:ECUAcronym>\n   </d2p1:Node>\n";
    }
    t += "  </d2p1:SpecificationCategory>\n </d2p1:Network>\n</d2p1:OTAOptimizedDIDList>\n";
    return t;
}

// Rows without a third value keep the default config "N". Tests multiply by the number of rows, so
// a change here changes their expected counts.
std::vector<OdlRow> ReferenceRows() {
    return {
        {"8033", "ASCII"},
        {"8060", "Packeted"},
        {"8061", "Packeted"},
        {"D704", "HEX"},
        {"D705", "HEX"},
        {"DE00", "", "Y"},
        {"DE01", ""},
        {"DE02", "", "Y"},
        {"DE03", "", "Y"},
        {"DE04", "", "Y"},
        {"DE05", "", "Y"},
        {"DE06", "", "Y"},
        {"F110", "ASCII"},
        {"F111", "ASCII"},
        {"F113", "ASCII"},
        {"F124", "ASCII"},
        {"F141", "ASCII"},
        {"F162", "State Encoded"},
        {"F163", "State Encoded"},
        {"F188", "ASCII"},
        {"F18C", "ASCII"},
        {"F1D0", "HEX"},
        {"F1D1", "HEX"},
    };
}

std::vector<std::string> EcuAddresses(int count) {
    std::vector<std::string> out;
    for (int i = 0; i < count; ++i) {
        char a[16];
        // Index 0 gives "7D0", 1 gives "701" and 63 gives "73F". Index 208 is D0 again, so the
        // addresses are distinct for counts up to 208.
        std::snprintf(a, sizeof(a), "7%02X", static_cast<unsigned>(i == 0 ? 0xD0 : i & 0xFF));
        out.push_back(a);
    }
    return out;
}

}  // namespace vlog_test
