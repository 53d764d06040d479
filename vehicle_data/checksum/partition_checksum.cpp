/*
 * Chooses where a partition's checksum comes from. The boot loader and the OS image are asked of
 * the image library each time; the other known types try the cache first and read the whole file
 * or device only when the cache gives nothing valid, then store the result for the next request.
 */
#include "vehicle_data/checksum/partition_checksum.h"

#include <string>

#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "vehicle_data/checksum/checksum_cache.h"
#include "vehicle_data/checksum/checksum_types.h"
#include "vehicle_data/checksum/partition_crc.h"

namespace {

// The library's getters have no separate error result, so a value of 0 is taken as failure.
int FromLibrary(uint32_t (*get)(), const char* what, uint32_t* checksum) {
    *checksum = get();
    if (*checksum == 0) {
        KXLOG_ERR("SWHOOK::CRC for %s read FAILED", what);
        return -2;
    }
    KXLOG_INFO("SWHOOK::CRC for %s is 0x%x", what, *checksum);
    return 0;
}

}  // namespace

int OVRA_GetPartitionChecksum(uint32_t type, uint32_t* checksum) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK::Received Get Partition Checksum request of type = %d", type);
    if (checksum == nullptr) {
        return -2;
    }
    if (type == OVRA_PART_MLO) {
        return FromLibrary(&mmc_get_mlo_checksum, "MLO", checksum);
    }
    if (type == OVRA_PART_IFS) {
        return FromLibrary(&mmc_get_ifs_checksum, "IFS", checksum);
    }
    const OVRA_CachedChecksumType* row = OVRA_FindCachedChecksumType(type);
    if (row == nullptr) {
        KXLOG_ERR("unknown partition type  %d", type);
        return -2;
    }
    if (OVRA_ReadChecSumfrmFile(checksum, type) == 0) {
        KXLOG_INFO("SWHOOK::CRC for partition type %d is 0x%x", type, *checksum);
        return 0;
    }
    const std::string path = OVRA_ChecksummedPath(*row);
    // An empty path means that no active application device is known. After a failure *checksum
    // may hold a partial value, so callers may use it only when the result is 0.
    if (path.empty() || getPartitionCksum(path.c_str(), checksum) != 0) {
        KXLOG_ERR("getPartitionCksum Failed, Didn't get checksum value for %s", path.c_str());
        return -2;
    }
    KXLOG_INFO("SWHOOK::CRC for %s is 0x%x", path.c_str(), *checksum);
    // The answer stands whether or not the cache could be written.
    Write_Checksum_File(type, *checksum);
    KXLOG_EXIT();
    return 0;
}
