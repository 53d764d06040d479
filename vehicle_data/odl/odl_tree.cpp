/*
 * Gives each address text a number to search ECUs by, and empties the tree between reads.
 */
#include "vehicle_data/odl/odl_tree.h"

#include <cctype>

void odl_parsing::Clear() {
    // The ECU entries point into `networks`, so they go first.
    ecus.clear();
    networks.clear();
    dataBlobRequests = 0;
}

uint32_t OVRA_ODL_EcuId(const std::string& address) {
    // "0x" and the Address make at most 31 characters.
    const std::string digits = address.substr(0, 29);
    uint64_t value = 0;
    for (char c : digits) {
        if (!std::isxdigit(static_cast<unsigned char>(c))) {
            break;
        }
        const int d = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
        // "7D0" runs 7, 125, 2000; an address without leading digits gives 0, the same as "0".
        value = value * 16 + static_cast<uint64_t>(d);
        // Checked per digit, so the 64-bit value can't overflow.
        if (value > 0xFFFFFFFFull) {
            return 0xFFFFFFFFu;
        }
    }
    return static_cast<uint32_t>(value);
}

bool OVRA_ODL_HasEcuAddress(const std::string& address) {
    return !address.empty() && std::isxdigit(static_cast<unsigned char>(address[0]));
}

// The pointer goes stale once `ecus` is cleared or grows.
OdlEcu* OVRA_ODL_FindEcu(odl_parsing* tree, uint32_t id) {
    if (tree == nullptr) {
        return nullptr;
    }
    for (OdlEcu& e : tree->ecus) {
        if (e.id == id) {
            return &e;
        }
    }
    return nullptr;
}
