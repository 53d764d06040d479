// The in-memory ODL: the vehicle's networks, their ECUs (nodes) and per ECU the
// DIDs the vehicle log has to hold. The DIL request thread owns one tree,
// refills it at every ODL read and marks in it what each ECU answered.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Most entries of each list of the tree (networks, categories of a network,
// nodes of a category, acronym groups of a node, gateways, DID rows and
// IgnoreDID texts of a group); an ODL with more is refused whole.
inline constexpr size_t kOdlListCapacity = 1000;
// Most DTC values a node keeps.
inline constexpr size_t kOdlDtcCapacity = 1025;

struct odl_gateway {
    std::string GatewayType;
    std::string GatewayNodeID;
};

struct odl_did {
    std::string DID;
    std::string DIDDescription;
    std::string VINSpecificDIDFlag;
    std::string PrivateNetworkDIDFlag;
    std::string DirectConfigurationDIDFlag;
    std::string DIDFormat;
    std::string DIDResponseLength;
};

struct odl_acronym {
    std::string Acronym;
    std::string DiagnosticSpecificationResponse;
    std::string HasConditionBasedOnDTC;
    std::vector<odl_gateway> gateways;
    std::vector<odl_did> dids;
    std::vector<std::string> ignoreDids;
};

struct odl_node {
    uint8_t available = 0;       // the ECU answered its availability probe
    std::vector<uint32_t> dtcs;  // DTC x 256 + status, from the ECU's DTC answer
    std::string Address;         // diagnostic address in hexadecimal digits ("7D0")
    std::string NetworkDataRate;
    std::string NetworkName;
    std::string NetworkProtocol;
    std::vector<odl_acronym> acronyms;
};

struct odl_spec_category {
    std::string type;
    std::vector<odl_node> nodes;
};

struct odl_network {
    std::string NetworkName;
    std::string DLCName;
    std::string NetworkDataRate;
    std::string NetworkProtocol;
    std::string Pins;
    std::vector<odl_spec_category> categories;
};

// Where one ECU stands in the running generation.
enum class OdlEcuStep : uint8_t {
    kProbed,      // availability probe sent, no answer applied yet
    kAbsent,      // negative or empty answer, or none in time
    kDtcAsked,    // present, DTC read sent, no answer applied yet
    kDtcUnasked,  // present, the DTC read could not be sent
    kDtcRead,     // present, DTC answer applied
};

// One ECU the last read probed: every node of the ODL with its ECU id.
struct OdlEcu {
    uint32_t id = 0;
    OdlEcuStep step = OdlEcuStep::kProbed;
    std::vector<odl_node*> nodes;
};

struct odl_parsing {
    std::vector<odl_network> networks;
    // ECUs whose availability probe the last read sent, in document order;
    // their nodes point into `networks`, which no one changes until the next read.
    std::vector<OdlEcu> ecus;
    // The data-blob DID requests the last read sent (bit i: the i-th DID).
    uint8_t dataBlobRequests = 0;

    // The number of probes the last read sent.
    int32_t EcuCount() const { return static_cast<int32_t>(ecus.size()); }
    // Empties the tree (records of an earlier read are released).
    void Clear();
};

// The ECU id of a node: its Address read as a hexadecimal number, as
// strtoul reads "0x" followed by the Address (cut to 31 characters); a value
// beyond 32 bits reads as 0xFFFFFFFF.
uint32_t OVRA_ODL_EcuId(const std::string& address);
// True when the Address begins with a hexadecimal digit, so that it names an ECU.
bool OVRA_ODL_HasEcuAddress(const std::string& address);
// The ECU of the tree with that id; null when the last read probed none.
OdlEcu* OVRA_ODL_FindEcu(odl_parsing* tree, uint32_t id);
