/*
 * Keeps the patrol's progress in a single raw block of the flash device. Nothing is cached: each
 * call opens the device anew, and a write replaces the whole block, so callers pass the full total
 * and the start time every time. OVRA_SignPart begins a new count through the same write path.
 */
#include "vehicle_data/write_patrol_accounting.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>

#include "platform/blockdev.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"
#include "vehicle_data/write_patrol_budget.h"

namespace {

constexpr const char* kFlashDevice = "/dev/hd0";
constexpr uint32_t kZoneAccounting = 54;

}  // namespace

int ReadAccountingInfo(uint32_t* signature, uint64_t* blocksCopied, uint32_t* firstStartTime) {
    qel::UniqueFd fd(::open(kFlashDevice, O_RDONLY | O_CLOEXEC));
    WritePatrolAccounting block;
    std::memset(&block, 0, sizeof(block));
    if (!fd.Valid() ||
        readblock(fd.Get(), kWritePatrolBlockBytes, kWritePatrolAccountingBlock, 1, &block) != 1) {
        return -1;
    }
    *signature = block.signature;
    *blocksCopied = block.blocksCopied;
    *firstStartTime = block.firstStartTime;
    KXLOG_INFO("partSign = 0x%x blocksCopied = %llu firstStartedTime = %lu \n", block.signature,
               static_cast<unsigned long long>(block.blocksCopied),
               static_cast<unsigned long>(block.firstStartTime));
    return 0;
}

int WriteAccountingInfo(uint64_t blocksCopied, uint32_t firstStartTime) {
    WritePatrolAccounting block;
    // Clears reserved and the tail as well, so no leftover stack bytes reach the device.
    std::memset(&block, 0, sizeof(block));
    block.signature = kWritePatrolSignature;
    block.blocksCopied = blocksCopied;
    block.firstStartTime = firstStartTime;
    KXLOG(kZoneAccounting, "writing part->no_of_blocks_copied = %llu\n",
          static_cast<unsigned long long>(blocksCopied));
    qel::UniqueFd fd(::open(kFlashDevice, O_WRONLY | O_CLOEXEC));
    // The budget must survive a power cut, or the next run would copy again.
    if (!fd.Valid() ||
        writeblock(fd.Get(), kWritePatrolBlockBytes, kWritePatrolAccountingBlock, 1, &block) != 1 ||
        ::fsync(fd.Get()) != 0) {
        return -1;
    }
    // An error reported only on closing also counts as a failed write.
    return fd.Close() == 0 ? 0 : -1;
}

int OVRA_SignPart() {
    // The clock is read again here. If that yields 0, the block is signed with start time 0, which
    // CopyWithinBudget later raises to its threshold.
    if (WriteAccountingInfo(0, ConvertCurrentTimeTo_time_t()) != 0) {
        return -1;
    }
    KXLOG_INFO("OVRA_SignPart() successful \n");
    return 1;
}
