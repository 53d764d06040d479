/*
 * Runs a detached background thread that copies the active partition onto the passive one, chunk
 * by chunk, until the budget is used up, a step fails or a stop is requested.
 * StartWritePatrolThread marks the patrol as running; copyPartitionThread does the work through
 * CopyWithinBudget and then clears the mark, which releases the waiters in StopWritePatrolThread.
 * Progress lives in the accounting block on the flash device, so a later run goes on where the
 * last one ended.
 */
#include "vehicle_data/write_patrol.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/blockdev.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/unique_fd.h"
#include "platform/unit_time.h"
#include "vehicle_data/frame_services.h"
#include "vehicle_data/write_patrol_accounting.h"
#include "vehicle_data/write_patrol_budget.h"

// Polled before each chunk. A patrol started after a stop still goes through its checks and may
// sign the accounting block, but copies nothing.
std::atomic<uint8_t> g_CancelEnabled{0};

namespace {

constexpr unsigned kPauseMs = 50;
constexpr size_t kPartNameLen = MMC_PART_NAME_LEN;

// The thread is detached, so its end is told by this flag and condition
// rather than by a join. Both outlive the thread, which may end during the
// process's exit, after the exit-time destructors would have run.
std::mutex& PatrolMutex() {
    static auto* m = new std::mutex();
    return *m;
}
std::condition_variable& PatrolEndedCv() {
    static auto* cv = new std::condition_variable();
    return *cv;
}
// Guarded by PatrolMutex(). The starter sets it, not the new thread, so a stop that directly
// follows a start already waits.
bool g_patrolRunning = false;
pthread_t g_copyPartition;

bool Cancelled() {
    return g_CancelEnabled.load() != 0;
}

// Copying onto the passive partition would destroy what an installation put
// there or is about to resume.
bool PassivePartitionInUse(const char* active, const char* passive) {
    if (active[0] == '\0' || passive[0] == '\0') {
        KXLOG_ERR("Partition name missing, no write patrol");
        return true;
    }
    if (std::strcmp(active, passive) == 0) {
        KXLOG_ERR("Active and passive partition are the same, no write patrol");
        return true;
    }
    int imageUpdate = IMG_UPDATE_NOT_PENDING;
    // A failed query counts like a pending activation: without a known state the passive partition
    // is left alone.
    if (mmc_get_image_update(&imageUpdate) != 0 || imageUpdate == IMG_UPDATE_PENDING) {
        KXLOG_INFO("Activation pending, no write patrol");
        return true;
    }
    if (OVRA_IsInstallResumePending()) {
        KXLOG_INFO("Interrupted installation to resume, no write patrol");
        return true;
    }
    return false;
}

// A device of 512-byte blocks, the unit of the accounting; false otherwise.
bool BlockCount(int fd, const char* name, uint32_t* blocks) {
    QelDriveGeometry geometry;
    std::memset(&geometry, 0, sizeof(geometry));
    uint64_t bytes = 0;
    if (devctl(fd, QEL_DCMD_BLK_GEOMETRY, &geometry, sizeof(geometry), nullptr) != 0 ||
        qel::DeviceBytes(fd, &bytes) != 0) {
        KXLOG_ERR("Can't examine %s", name);
        return false;
    }
    // Other block sizes would leave bytes of the destination unset or count
    // wrongly against the budget.
    if (geometry.bytesPerSector != kWritePatrolBlockBytes) {
        KXLOG_ERR("Block size %u of %s is not %zu", geometry.bytesPerSector, name,
                  kWritePatrolBlockBytes);
        return false;
    }
    // A trailing partial block is dropped. Block indices are 32 bits wide, so the count is capped
    // instead of being cut to its low bits.
    const uint64_t count = bytes / kWritePatrolBlockBytes;
    *blocks = count > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(count);
    return true;
}

// Order matters here: the quotas must be set before the budget is computed from them, and the
// partitions are opened only once blocks are known to be due. Each early return leaves the passive
// partition untouched.
void CopyWithinBudget(uint32_t now) {
    if (SetWritePatrolQuotas() != 0) {
        return;
    }
    uint32_t signature = 0;
    uint64_t blocksCopied = 0;
    uint32_t firstStartTime = 0;
    ReadAccountingInfo(&signature, &blocksCopied, &firstStartTime);
    KXLOG_INFO("l_blocksCopied = %llu\n", static_cast<unsigned long long>(blocksCopied));
    // Signature also stays 0 when the block could not be read. A run that finds no signature only
    // signs the block and copies nothing; the first copy comes in a run at least 30 days later.
    // With an unset clock nothing is written, and the next run tries again.
    if (signature != kWritePatrolSignature) {
        KXLOG_INFO(
            "Incorrect Signature on Entry, It indicates that we are copying for first time\n");
        if (now > kWritePatrolClockThreshold && OVRA_SignPart() != 1) {
            KXLOG_ERR("Failed to write the sign of the /dev/hd0\n");
        }
        return;
    }
    // A start time from an unset clock would inflate the budget. With now = 1451606400, a start of
    // 0 gives 560 months, while the threshold gives 12. The corrected start is stored before
    // anything is copied.
    if (firstStartTime < kWritePatrolClockThreshold) {
        if (WriteAccountingInfo(blocksCopied, kWritePatrolClockThreshold) != 0) {
            KXLOG_ERR("Failed to write the accounting block, write patrol stopped");
            return;
        }
        firstStartTime = kWritePatrolClockThreshold;
    }
    // Zero or negative when the clock is behind the stored start, which includes the 0 of a failed
    // date conversion; the check below then ends the run.
    const int32_t months = ovra_months_between(now, firstStartTime);
    if (blocksCopied >= ovra_kb_to_blocks(g_lifetimequota) || months <= 0) {
        return;
    }
    const int64_t remaining = GetRemainingBlocksToBeCopied(months, blocksCopied);
    if (remaining <= 0) {
        return;
    }
    char active[kPartNameLen] = {};
    char passive[kPartNameLen] = {};
    if (OVRA_Get_Active_Part_ProdHW(active, passive) != 0) {
        return;
    }
    // The names are used as C strings from here on, so they are terminated whatever the call wrote
    // into the last byte.
    active[kPartNameLen - 1] = '\0';
    passive[kPartNameLen - 1] = '\0';
    KXLOG_INFO("remainingBlocks: %lld\n", static_cast<long long>(remaining));
    KXLOG_INFO("noOfMonths after = %d\n", months);
    KXLOG_INFO("Active Partiton: %s\n", active);
    KXLOG_INFO("Passive Partiton: %s\n", passive);
    if (PassivePartitionInUse(active, passive)) {
        return;
    }

    qel::UniqueFd source(::open(active, O_RDONLY | O_CLOEXEC));
    qel::UniqueFd destination(::open(passive, O_WRONLY | O_CLOEXEC));
    uint32_t sourceBlocks = 0;
    uint32_t destinationBlocks = 0;
    if (!source.Valid() || !destination.Valid() ||
        !BlockCount(source.Get(), active, &sourceBlocks) ||
        !BlockCount(destination.Get(), passive, &destinationBlocks) || sourceBlocks == 0) {
        return;
    }
    // 32 KB are 64 blocks, hence a buffer of 32768 bytes. With only 10 blocks remaining the chunk
    // shrinks to 10; it is at least 1, because remaining is positive here.
    const int64_t granularity = static_cast<int64_t>(ovra_kb_to_blocks(g_writegranularity));
    const int64_t chunk = granularity < remaining ? granularity : remaining;
    std::vector<uint8_t> buffer(static_cast<size_t>(chunk) * kWritePatrolBlockBytes);
    // blocksCopied is below the lifetime quota in blocks, which fits 32 bits.
    uint32_t start = ovra_wrap_block_index(static_cast<uint32_t>(blocksCopied), sourceBlocks);
    // Blocks copied in this run only; the accounting gets the stored total plus this.
    int64_t done = 0;
    while (done < remaining && !Cancelled()) {
        // Never past the budget nor past the end of the partition.
        int64_t count = remaining - done < chunk ? remaining - done : chunk;
        // With 1000 source blocks and start at 960, count drops from 64 to 40, and the next chunk
        // begins at block 0.
        if (count > static_cast<int64_t>(sourceBlocks - start)) {
            count = sourceBlocks - start;
        }
        const int n = static_cast<int>(count);
        std::memset(buffer.data(), 0, buffer.size());
        // A short transfer counts as a failure too. The flush must come before the accounting, or
        // a power cut could leave blocks counted that never reached the medium.
        if (readblock(source.Get(), kWritePatrolBlockBytes, start, n, buffer.data()) != n ||
            writeblock(destination.Get(), kWritePatrolBlockBytes, start, n, buffer.data()) != n ||
            ::fsync(destination.Get()) != 0) {
            KXLOG_ERR("Transfer at block %u failed, write patrol stopped", start);
            return;
        }
        // Reached only after the flush, so a chunk that failed or was interrupted is not counted
        // and the next run copies it again.
        done += count;
        // Without its accounting every later run would copy the same budget again.
        if (WriteAccountingInfo(blocksCopied + static_cast<uint64_t>(done), firstStartTime) != 0) {
            KXLOG_ERR("Failed to write the accounting block, write patrol stopped");
            return;
        }
        // Limits the load on the device to at most 20 chunks of 32 KB, or 640 KB, per second. A
        // stop request waits out this pause as well.
        delay(kPauseMs);
        // Keeps start equal to the copied total modulo sourceBlocks, the same position the next
        // run derives from the accounting.
        start = start + n >= sourceBlocks ? 0 : start + n;
    }
}

// Clearing the flag under the mutex keeps a waiter from missing the wake-up between its check and
// its sleep. All waiters are notified, since several stops may be pending.
void PatrolEnded() {
    std::lock_guard<std::mutex> lock(PatrolMutex());
    g_patrolRunning = false;
    PatrolEndedCv().notify_all();
}

}  // namespace

void* copyPartitionThread(void* /*arg*/) {
    // pthread functions return the error number instead of setting errno. A missing name does not
    // keep the patrol from running.
    const int named = pthread_setname_np(pthread_self(), "OVRAWritePatrol");
    if (named != 0) {
        KXLOG_ERR("Can't set thread name for OVRAWritePatrol - Error[%s]", std::strerror(named));
    }
    // Read once, so the month count stays fixed however long the copying takes.
    const uint32_t now = ConvertCurrentTimeTo_time_t();
    KXLOG_INFO("copyPartitionThread() +\n");
    CopyWithinBudget(now);
    KXLOG_INFO("copyPartitionThread() -\n");
    // Has to be reached however the copying ended, or StopWritePatrolThread would wait forever.
    PatrolEnded();
    return nullptr;
}

int StartWritePatrolThread() {
    // Held until g_patrolRunning is set below. A thread that finishes at once blocks in
    // PatrolEnded until then, so its clearing of the flag can't be overwritten by the late set.
    std::lock_guard<std::mutex> lock(PatrolMutex());
    // Two patrols would copy the same budget twice.
    if (g_patrolRunning) {
        KXLOG_ERR("Can't create OVRAWritePatrol Thread - Error[%s]", "already running");
        return 1;
    }
    pthread_attr_t attr;
    int rc = pthread_attr_init(&attr);
    if (rc == 0) {
        rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
        if (rc == 0) {
            rc = pthread_create(&g_copyPartition, &attr, copyPartitionThread, nullptr);
        }
        pthread_attr_destroy(&attr);
    }
    if (rc != 0) {
        KXLOG_ERR("Can't create OVRAWritePatrol Thread - Error[%s]", std::strerror(rc));
        return 1;
    }
    g_patrolRunning = true;
    return 0;
}

int StopWritePatrolThread() {
    // Set before waiting, or the wait would last until the whole budget is copied. Must not be
    // called from the patrol thread itself, which would wait for its own end.
    g_CancelEnabled.store(1);
    std::unique_lock<std::mutex> lock(PatrolMutex());
    PatrolEndedCv().wait(lock, [] { return !g_patrolRunning; });
    return 0;
}
