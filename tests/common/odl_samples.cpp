/*
 * Builds XML documents for tests by joining strings. Document walks the networks, their nodes and
 * each node's DID rows, and Root then puts the XML declaration and the namespace around the
 * result. Spread makes input for Document and OverCapacity goes through it, while the other
 * refused samples are written out directly. Names and addresses go into the markup unescaped, so
 * they must hold no quotes, ampersands or angle brackets.
 */
#include "tests/common/odl_samples.h"

#include <cstdio>

namespace odl_sample {

namespace {

constexpr const char* kNs = "urn:varnek/Vehicle/Module/Information/v3.0";

// Upper case, with no 0x and no leading zeros: 0x726 gives "726".
std::string Hex(unsigned v) {
    char text[16];
    std::snprintf(text, sizeof(text), "%X", v);
    return text;
}

std::string Did(const std::string& p, int i) {
    // Numbering starts again for each node: rows 0 and 1 are F110 and F111 in all of them.
    const std::string did = Hex(0xF110u + static_cast<unsigned>(i));
    return "<" + p + "OptimizedDID><" + p + "DID>" + did + "</" + p + "DID><" + p +
           "DIDDescription>DID " + did + "</" + p + "DIDDescription><" + p + "DIDFormat>ASCII</" +
           p + "DIDFormat><" + p + "DIDResponseLength>24</" + p + "DIDResponseLength><" + p +
           "VINSpecificDIDFlag>N</" + p + "VINSpecificDIDFlag><" + p + "PrivateNetworkDIDFlag>N</" +
           p + "PrivateNetworkDIDFlag><" + p + "DirectConfigurationDIDFlag>N</" + p +
           "DirectConfigurationDIDFlag></" + p + "OptimizedDID>";
}

std::string NodeText(const std::string& p, const std::string& a, const Network& n,
                     const Node& node) {
    // Only the three network attributes take the prefix `a`; Address and Acronym stay bare in both
    // forms. The acronym is built from the address, 726 giving E726.
    std::string s = "<" + p + "Node Address=\"" + node.address + "\" " + a +
                    "NetworkDataRate=\"500\" " + a + "NetworkName=\"" + n.name + "\" " + a +
                    "NetworkProtocol=\"CAN\"><" + p + "ECUAcronym Acronym=\"E" + node.address +
                    "\" DiagnosticSpecificationResponse=\"03\" HasConditionBasedOnDTC=\"N\"><" + p +
                    "Gateway><" + p + "GatewayType>NONE</" + p + "GatewayType></" + p + "Gateway>";
    for (int i = 0; i < node.dids; ++i) {
        s += Did(p, i);
    }
    return s + "</" + p + "ECUAcronym></" + p + "Node>\n";
}

std::string Root(const std::string& body, bool prefixed) {
    const std::string p = prefixed ? "d2p1:" : "";
    // Both forms put the elements in the same namespace. A default namespace does not reach
    // attributes, so the network attributes are in it only in the prefixed form.
    const std::string decl =
        prefixed ? std::string("xmlns:d2p1=\"") + kNs + "\"" : std::string("xmlns=\"") + kNs + "\"";
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<" + p + "OTAOptimizedDIDList " + decl +
           " version=\"2024-05-01\">\n" + body + "</" + p + "OTAOptimizedDIDList>\n";
}

}  // namespace

std::string Document(const std::vector<Network>& networks, bool prefixed) {
    const std::string p = prefixed ? "d2p1:" : "";
    const std::string a = prefixed ? "d2p1:" : "";
    std::string body;
    for (const Network& n : networks) {
        body += "<" + p + "Network " + a + "DLCName=\"SAE J1962\" " + a +
                "NetworkDataRate=\"500\" " + a + "NetworkName=\"" + n.name + "\" " + a +
                "NetworkProtocol=\"CAN\" " + a + "Pins=\"6,14\">\n<" + p +
                "SpecificationCategory type=\"GGDS\">\n";
        for (const Node& node : n.nodes) {
            body += NodeText(p, a, n, node);
        }
        body += "</" + p + "SpecificationCategory>\n</" + p + "Network>\n";
    }
    return Root(body, prefixed);
}

std::vector<Network> Spread(int networks, int nodesPerNetwork, unsigned first) {
    std::vector<Network> out;
    // Runs on across networks, so no address repeats: Spread(2, 2, 0x7FF) gives 7FF and 800 in
    // CAN-1, then 801 and 802 in CAN-2.
    unsigned next = first;
    for (int n = 0; n < networks; ++n) {
        Network net;
        net.name = "CAN-" + std::to_string(n + 1);
        for (int i = 0; i < nodesPerNetwork; ++i) {
            net.nodes.push_back({Hex(next++), 2});
        }
        out.push_back(std::move(net));
    }
    return out;
}

std::string Malformed() {
    // The Node is still open when SpecificationCategory closes, and the root is never closed, so
    // parsing fails on the syntax.
    return "<?xml version=\"1.0\"?>\n<OTAOptimizedDIDList><Network NetworkName=\"HS-CAN\">"
           "<SpecificationCategory><Node Address=\"726\"></SpecificationCategory>";
}

std::string ExternalEntity(const std::string& path) {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE OTAOptimizedDIDList [\n<!ENTITY secret SYSTEM "
           "\"file://" +
           path +
           "\">\n]>\n<OTAOptimizedDIDList><Network><SpecificationCategory><Node "
           "Address=\"726\"><ECUAcronym Acronym=\"&secret;\"/></Node></SpecificationCategory>"
           "</Network></OTAOptimizedDIDList>\n";
}

std::string EntityBomb() {
    std::string s =
        "<?xml version=\"1.0\"?>\n<!DOCTYPE OTAOptimizedDIDList [\n<!ENTITY e0 \"ha\">\n";
    // Each level refers ten times to the one below, so e1 is 10 copies of "ha" and e9 is 10^9,
    // about 2 GB of text from a document of less than 1 KB.
    for (int i = 1; i <= 9; ++i) {
        s += "<!ENTITY e" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k) {
            s += "&e" + std::to_string(i - 1) + ";";
        }
        s += "\">\n";
    }
    return s +
           "]>\n<OTAOptimizedDIDList><Network><SpecificationCategory><Node Address=\"726\">"
           "<ECUAcronym Acronym=\"&e9;\"/></Node></SpecificationCategory></Network>"
           "</OTAOptimizedDIDList>\n";
}

std::string OverCapacity() {
    Network n;
    n.name = "HS-CAN";
    for (unsigned i = 0; i < 1001; ++i) {
        // Addresses run from 100 to 4E8 without a repeat, and the nodes have no DID rows, so the
        // number of nodes is what stands out.
        n.nodes.push_back({Hex(0x100 + i), 0});
    }
    return Document({n});
}

}  // namespace odl_sample
