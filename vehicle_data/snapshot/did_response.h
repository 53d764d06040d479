// The Response text of one DID element of the vehicle log, from the DID's
// value (hex digits of the ECU's answer, or the unit's own value) and the
// row's DIDFormat.
#pragma once

#include <string>

struct DidResponseInput {
    std::string did;     // the row's DID text
    std::string format;  // the row's DIDFormat ("" when the ODL has none)
    std::string value;   // the DID's value; empty: none
    bool available;      // the node answered its availability probe
    bool local;          // one of the DIDs the unit answers itself
};

inline constexpr const char* kDidBlank = "Blank";

// "Blank" for an empty value; otherwise the value as the format has it
// ("ASCII": one character per hex pair, up to a NUL; a text that would not
// be printable ASCII stays in hex).
std::string OVRA_DidResponse(const DidResponseInput& in);
