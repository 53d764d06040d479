// Stored values of the persistence service: one file per notification under
// the platform's state folder, which survives restarts of the process and of
// the unit. A file is replaced atomically (temporary file, fsync, rename, fsync
// of the folder) and carries its length and a checksum, so a reader finds the
// old value, the new value or, for a damaged or missing file, none.
//
// File layout (little-endian): StoredHeader, then `length` data bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/qel_types.h"

namespace qel {

// Folder of the stored values.
inline constexpr const char* kPersistDir = "/var/lib/qel/persist";

// What a stored value was published as.
enum : uint32_t {
    kStoredRecord = 1,        // immediately persisted record
    kStoredNotification = 2,  // persisted published notification
};

constexpr uint32_t kStoredMagic = 0x31504e51;  // "QNP1" in memory order

#pragma pack(push, 1)
struct StoredHeader {
    uint32_t magic;
    uint32_t kind;                           // kStoredRecord or kStoredNotification
    uint32_t category;                       // persistence category given at registration
    uint32_t length;                         // data bytes after the header
    uint32_t crc;                            // CRC-32 of the header (this field 0) and the data
    char name[kQelMaxNotificationName + 1];  // the notification, NUL-padded
};
#pragma pack(pop)
static_assert(sizeof(StoredHeader) == 148, "stored on the unit");

struct StoredValue {
    uint32_t kind = 0;
    uint32_t category = 0;
    std::vector<uint8_t> data;
};

// Path of the file of `name`.
std::string StoredPath(const std::string& name);

// Replaces the stored value of `name`; the caller holds its NotificationLock.
eQelStatus StoreValue(const std::string& name, uint32_t kind, uint32_t category, const void* data,
                      uint32_t length);

// The stored value of `name`; false when there is none or the file is damaged.
bool LoadValue(const std::string& name, StoredValue* out);

// CRC-32 (the zlib polynomial) of `length` bytes, continuing from `crc`.
uint32_t Crc32(uint32_t crc, const void* data, size_t length);

}  // namespace qel
