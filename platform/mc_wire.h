// Byte layout of one queued message as it travels between processes: this
// header followed by `length` payload bytes, all in one datagram.
#pragma once

#include <cstdint>

#include "platform/qel_types.h"

namespace qel {

constexpr uint32_t kMcWireMagic = 0x31434d51;  // "QMC1" in memory order

#pragma pack(push, 1)
struct McWireHeader {
    uint32_t magic;
    uint32_t command;
    uint32_t length;                     // payload bytes after the header
    char source[kQelMaxNameLength + 1];  // sender's source name, NUL-terminated
};
#pragma pack(pop)
static_assert(sizeof(McWireHeader) == 76, "wire header is shared with other processes");

}  // namespace qel
