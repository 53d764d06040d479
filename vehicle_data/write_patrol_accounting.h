// The write patrol's accounting block: block 5 of "/dev/hd0" (bytes 2560 to
// 3071), so that its budget spans power cycles.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr uint32_t kWritePatrolSignature = 0xDEADBEAFu;
inline constexpr unsigned kWritePatrolAccountingBlock = 5;
inline constexpr size_t kWritePatrolBlockBytes = 512;

#pragma pack(push, 1)
struct WritePatrolAccounting {
    uint32_t signature;       // kWritePatrolSignature: the block holds valid accounting
    uint32_t reserved;        // 0
    uint64_t blocksCopied;    // 512-byte blocks copied since the first start
    uint32_t firstStartTime;  // seconds since 1970-01-01 UTC
    uint8_t zero[492];
};
#pragma pack(pop)
static_assert(sizeof(WritePatrolAccounting) == kWritePatrolBlockBytes, "one 512-byte block");

// Reads block 5; the outputs stay unchanged when the device can't be opened or
// read. 0, or -1.
int ReadAccountingInfo(uint32_t* signature, uint64_t* blocksCopied, uint32_t* firstStartTime);
// Writes block 5 with the signature and flushes it: 0, or -1 when the block
// did not reach the medium.
int WriteAccountingInfo(uint64_t blocksCopied, uint32_t firstStartTime);
// A fresh block (signature, 0 blocks, the current time): 1, or -1 on failure.
int OVRA_SignPart();
