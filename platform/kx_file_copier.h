// Block copier for large files, stoppable from another thread. The blocks are
// copied inside the kernel where the two files allow it, and the device starts
// writing them while the copy goes on.
//
// The copy is written to a temporary file "kxcopy-XXXXXX.part" beside the destination,
// flushed to the device (fsync), renamed over the destination and the directory entry is
// flushed as well; only then is success reported. A stopped or failed copy removes its
// temporary file and leaves the destination as it was, so no partial file ever carries
// the destination's name. The copy keeps the source's permission bits.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/unique_fd.h"
#include "platform/writeback.h"

class KXFileCopier {
  public:
    static constexpr size_t kDefaultBlockSize = 256 * 1024;
    static constexpr size_t kMaxBlockSize = 16 * 1024 * 1024;  // larger asks are cut to it

    KXFileCopier();
    ~KXFileCopier();
    KXFileCopier(const KXFileCopier&) = delete;
    KXFileCopier& operator=(const KXFileCopier&) = delete;

    // Copies source to destination in blocks of blockSize bytes (0: the default size).
    // Non-zero when the destination holds the whole source and is on the device; 0 when
    // the copy failed or was stopped. A stop that arrives while no copy runs is dropped:
    // it is meant for the copy in progress only.
    int copy(const char* source, const char* destination, size_t blockSize);
    // Asks the running copy to end before its next block; safe from any thread.
    void stopRequest();
    // Closes what the last copy left open and frees the block buffer.
    void cleanup();

  private:
    bool CopyBlocks(size_t blockSize);
    int CopyInKernel(size_t blockSize, qel::WritebackPacer& writeback, uint64_t* done);
    bool CopyThroughBuffer(size_t blockSize, qel::WritebackPacer& writeback, uint64_t* done);

    qel::UniqueFd srcFd_;
    qel::UniqueFd dstFd_;
    std::unique_ptr<char[]> buffer_;
    size_t bufferSize_ = 0;
    std::string tmpPath_;  // temporary file of the running copy; removed unless renamed
    std::atomic<bool> stop_{false};
};
