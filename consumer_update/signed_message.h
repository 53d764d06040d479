// The signed binary cloud messages the unit sends: AES-CMAC over header and
// plain payload (security mode 2) with the high-bandwidth, response, ESN and
// CPU flags set, the unit's ESN and the given message ids, under the device
// key of a key index.
#pragma once

#include <cstdint>

#include "consumer_update/heap_buffer.h"
#include "frame/ovra_records.h"

// Room the encoder needs beyond the payload: header and tag.
inline constexpr uint32_t kLumoPSignedOverhead = 56;

struct LumoPSignedFields {
    uint8_t service_type = 0;
    uint8_t cmd_ver_type = 0;
    uint8_t status = 0;
    uint32_t key_index = 0;  // 0 to 7: the device key of store item key_index + 1
    OVRA_LumoPIds ids;
};

enum LumoPSignedResult : int {
    kLumoPSignedOk = 0,
    kLumoPSignedNoKey = 1,     // the device key could not be read
    kLumoPSignedNoMemory = 2,  // the message buffer could not be allocated
    kLumoPSignedEncode = 3,    // the codec refused; its code in *codec
};

// Encodes `size` bytes of payload: kLumoPSignedOk with the message in `out`
// (`length` bytes), else the reason.
LumoPSignedResult OVRA_EncodeSignedMessage(const uint8_t* payload, uint32_t size,
                                           const LumoPSignedFields& fields, HeapBuffer& out,
                                           uint32_t& length, uint32_t* codec = nullptr);
