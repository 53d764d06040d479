/*
 * Answers two separate questions about the flash. The partition query gets the active and passive
 * names from the library and keeps them in the globals gact_part and gpass_part, which are empty
 * after a failure. The size check reads the geometry of the raw device and compares the computed
 * size with one fixed value.
 */
#include "frame/ovra_partitions.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "frame/ovra_globals.h"
#include "platform/blockdev.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unique_fd.h"

namespace {
// Sectors x heads x cylinders / 2 of the 8 GB flash, in KiB for 512-byte sectors.
constexpr uint32_t kLumo8GBSizeKiB = 0x748000;
}  // namespace

int OVRA_Get_Active_Part_ProdHW(char* active, char* passive) {
    KXLOG_ENTER();
    if (mmc_get_active_part(active, passive) == 0) {
        KXLOG(KX_ZONE_ENTRY_EXIT, "Success in getting active partition");
        KXLOG_EXIT();
        return 0;
    }
    KXLOG_ERR("Error in getting active partition");
    KXLOG_EXIT();
    return -2;
}

void ovra_get_app_active_passive_partiotions() {
    KXLOG_ENTER();
    // Cleared first so that no characters of an earlier, longer name remain.
    std::memset(gact_part, 0, sizeof(gact_part));
    std::memset(gpass_part, 0, sizeof(gpass_part));
    if (OVRA_Get_Active_Part_ProdHW(gact_part, gpass_part) == 0) {
        KXLOG_INFO("Active App Partition %s", gact_part);
        KXLOG_INFO("Passive App Partition %s", gpass_part);
    } else {
        // A failed query may have left part of a name behind.
        std::memset(gact_part, 0, sizeof(gact_part));
        std::memset(gpass_part, 0, sizeof(gpass_part));
        KXLOG_ERR("Unable to get App active and passive partition");
    }
    KXLOG_EXIT();
}

bool IsLumo8GB() {
    KXLOG_ENTER();
    // A size query needs no write access to the raw flash.
    qel::UniqueFd fd(::open("/dev/hd0", O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        KXLOG_INFO("ERROR: Unable to open /dev/hd0 - %s", std::strerror(errno));
        KXLOG_EXIT();
        return false;
    }
    QelDriveGeometry geometry;
    // Zeroed because the code goes on after a failed query: if nothing was filled in, the size is
    // 0 and the answer is false.
    std::memset(&geometry, 0, sizeof(geometry));
    // The call returns the error number itself, which is why rc and not errno is turned into text.
    const int rc = devctl(fd.Get(), QEL_DCMD_BLK_GEOMETRY, &geometry, sizeof(geometry), nullptr);
    if (rc != 0) {
        KXLOG_INFO("ERROR: Unable to get drive geometry of /dev/hd0 - %s", std::strerror(rc));
    }
    if (geometry.bytesPerSector != 512) {
        KXLOG_INFO("ERROR: Invalid sector size /dev/hd0 - %d",
                   static_cast<int>(geometry.bytesPerSector));
    }
    // Two 512-byte sectors make one KiB, hence the shift: 0xE90000 sectors give 0x748000 KiB.
    const uint32_t size = (geometry.sectorsPerTrack * geometry.cylinders * geometry.heads) >> 1;
    KXLOG_INFO("Size of /dev/hd0 = %u KiB", size);
    // Only an exact match counts, so a device of nearly the same size is reported as not 8 GB.
    const bool is8gb = (size == kLumo8GBSizeKiB);
    if (is8gb) {
        KXLOG_INFO("This is a 8GB module");
    } else {
        KXLOG_INFO("This is an Non 8GB module");
    }
    KXLOG_EXIT();
    return is8gb;
}
