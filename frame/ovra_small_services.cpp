/*
 * Draws random key indexes, resets message-id sets to their defaults and turns diagnostic
 * responses into hex text. The string-returning hex function is a wrapper that runs the one
 * filling a caller's string.
 */
#include "frame/ovra_small_services.h"

#include <cstdio>
#include <random>

#include "consumer_update/lumop_ids.h"
#include "frame/ovra_globals.h"
#include "platform/kxlog.h"

uint32_t OVRA_GenRandCCPUKey() {
    // One generator per thread: no shared state, no reseeding per call.
    thread_local std::mt19937 generator{std::random_device{}()};
    // Both bounds are inclusive, so seven different values can come out.
    std::uniform_int_distribution<uint32_t> index(0, 6);
    const uint32_t key = index(generator);
    KXLOG_INFO("SWHOOK:: CCPU Key index generated = %d", static_cast<int>(key));
    return key;
}

void OVRA_SetDefaultLumoPMIDSID(int which) {
    OVRA_Set_LumoP_IDs(which, OVRA_LumoPIds());
    // The logged numbers are fixed text, not read back from the ids just stored, so a change of
    // the defaults has to be made here too.
    KXLOG_INFO("Default Values: Module ID = %d\t Server ID = %d", 0, 2);
}

void OVRA_GetStrfrmOBdata(std::string& out, const uint8_t* response, uint32_t length) {
    KXLOG_INFO("OB data: Length of DID = %d", static_cast<int>(length));
    out.clear();
    constexpr uint32_t kHeaderBytes = 3;  // service byte and two-byte identifier
    // A null response or a length of 3 or less skips the loop and leaves the text empty. The bytes
    // 62 F1 90 41 0A with length 5 give "410a".
    for (uint32_t i = kHeaderBytes; response != nullptr && i < length; ++i) {
        const uint8_t byte = response[i];
        KXLOG_INFO("OB data: [resp_did_value[%d]:%X]", static_cast<int>(i - kHeaderBytes), byte);
        char hex[3];
        std::snprintf(hex, sizeof(hex), "%02x", byte);
        out += hex;
    }
    if (out.empty()) {
        KXLOG_INFO("SWHOOK:: Converted string from OB data is EMPTY");
    }
}

std::string OVRA_GetStrfrmOBdata(const uint8_t* response, uint32_t length) {
    std::string out;
    OVRA_GetStrfrmOBdata(out, response, length);
    return out;
}
