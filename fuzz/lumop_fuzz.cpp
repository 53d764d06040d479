// Decodes arbitrary bytes as a LumoP message; whatever decodes must encode
// back to the same bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "consumer_update/lumop_codec.h"

namespace {

// The seed corpus is encoded under this key.
const uint8_t kKey[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                          0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};

void CheckReencodes(const uint8_t* data, uint32_t size, LumoPHeader& hdr) {
    if (hdr.flags.response_req && !hdr.flags.high_bandwidth) {
        return;  // a form the encoder refuses
    }
    std::vector<uint8_t> wire(static_cast<size_t>(hdr.payload_size) + 56);
    uint32_t length = static_cast<uint32_t>(wire.size());
    if (lumop_encode_packet(wire.data(), &length, &hdr, kKey) != LUMOP_OK || length > size ||
        std::memcmp(wire.data(), data, length) != 0) {
        __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1u << 20) {
        return 0;
    }
    const uint32_t length = static_cast<uint32_t>(size);
    LumoPHeader hdr;
    std::memset(&hdr, 0, sizeof(hdr));
    lumop_decode_base_header(data, length, &hdr);
    if (lumop_decode_header(data, length, &hdr) != LUMOP_OK) {
        return 0;
    }
    std::vector<uint8_t> payload(static_cast<size_t>(hdr.payload_size) + 1);
    hdr.payload = payload.data();
    hdr.payload_alloc_size = static_cast<uint32_t>(payload.size());
    if (lumop_decode_packet(data, length, &hdr, kKey) == LUMOP_OK) {
        CheckReencodes(data, length, hdr);
    }
    return 0;
}
