// Messages between the main thread and the partition checksum worker
// "OVRA Background thread" (queue "OvraBGWorkerThread"), both from the source
// "USBUPDT_MID": packed, native little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kBgWorkerQueue = "OvraBGWorkerThread";
inline constexpr const char* kBgWorkerThreadName = "OVRA Background thread";
inline constexpr const char* kChecksumSource = "USBUPDT_MID";

enum : uint32_t {
    OVRA_PARTITION_CHECKSUM_REQ = 1040,
    OVRA_PARTITION_CHECKSUM_RESP = 1041,
};

inline constexpr size_t kChecksumSourceBytes = 64;

#pragma pack(push, 1)

// What the diagnostic service asked for, and whom to answer.
struct PartitionChecksumRequest {
    char source[kChecksumSourceBytes];  // queue of the request's sender, zero-terminated
    uint32_t transactionId;
    uint32_t partitionType;  // 1 to 8
    uint32_t routineId;      // 31 or 178
};

struct PartitionChecksumResponse {
    char source[kChecksumSourceBytes];
    uint32_t transactionId;
    uint32_t routineId;
    uint32_t checksum;  // 0 on failure
    uint8_t ok;         // 1 success, 0 failure
    uint8_t pad[3];
};

#pragma pack(pop)

static_assert(sizeof(PartitionChecksumRequest) == 76, "payload of 1040");
static_assert(offsetof(PartitionChecksumRequest, transactionId) == 64, "layout");
static_assert(sizeof(PartitionChecksumResponse) == 80, "payload of 1041");
static_assert(offsetof(PartitionChecksumResponse, checksum) == 72, "layout");
static_assert(offsetof(PartitionChecksumResponse, ok) == 76, "layout");
