// The partitions and images whose checksum the diagnostic service asks for,
// by the request's type number, and where each one's checksum comes from.
#pragma once

#include <cstdint>
#include <string>

enum OVRA_PartitionType : uint32_t {
    OVRA_PART_MLO = 1,  // boot loader: from the image library
    OVRA_PART_GRACENOTES = 2,
    OVRA_PART_APPS = 3,  // the active application partition
    OVRA_PART_VOICE = 4,
    OVRA_PART_NAV_VOICE = 5,
    OVRA_PART_MAP = 6,
    OVRA_PART_MAP_EXT = 7,
    OVRA_PART_IFS = 8,  // operating-system image: from the image library
};

inline constexpr const char* kChecksumCacheDir = "/fs/rwdata/.chksum/";

// A type whose checksum is kept in a cache file and otherwise computed.
struct OVRA_CachedChecksumType {
    uint32_t type;
    const char* recordType;   // Type of the installed record whose part number keys the cache
    const char* fallbackInf;  // Version.inf read when that record is missing or differs
    const char* cacheFile;
    const char* file;  // what is checksummed; null: the active application partition
    bool sizeCheck;    // the cached size must be the file's
};

// The row of types 2 to 7; null for any other type.
const OVRA_CachedChecksumType* OVRA_FindCachedChecksumType(uint32_t type);
// The file or device the row checksums (the active partition's device for type 3).
std::string OVRA_ChecksummedPath(const OVRA_CachedChecksumType& row);
