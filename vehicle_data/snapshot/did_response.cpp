/*
 * Picks the Response text by testing for an empty value first and for the format second; a format
 * other than the two handled here passes the value through unchanged.
 */
#include "vehicle_data/snapshot/did_response.h"

#include <cstring>

#include "vehicle_data/general_info/local_dids.h"
#include "vehicle_data/snapshot/xml_text.h"

namespace {

// The unit's own texts that "ASCII" leaves as they are.
bool KeptAsText(const std::string& did) {
    return did == "8033" || did == "F141";
}

std::string AsciiResponse(const DidResponseInput& in) {
    if (KeptAsText(in.did)) {
        return in.value;
    }
    std::string text;
    // "414200" decodes to A, B and a NUL, and ends up as "AB".
    ovra_convert_didformat(in.value, kDidFormatAscii, text);
    // The document takes the text up to its first NUL.
    text.resize(strnlen(text.c_str(), text.size()));
    return OVRA_IsPrintableAscii(text) ? text : in.value;
}

std::string StateEncodedResponse(const DidResponseInput& in) {
    // With the node unavailable, a value can come from a local DID alone; it stays whole.
    if (!in.available) {
        return in.value;
    }
    if (in.local) {
        return "00";
    }
    // Keeps the first byte: "01ff" gives "01".
    return in.value.substr(0, 2);
}

}  // namespace

std::string OVRA_DidResponse(const DidResponseInput& in) {
    if (in.value.empty()) {
        return kDidBlank;
    }
    if (in.format == "ASCII") {
        return AsciiResponse(in);
    }
    if (in.format == "State Encoded") {
        return StateEncodedResponse(in);
    }
    return in.value;
}
