// The SHA-256 of each regular file the member writer writes, computed on a
// thread of its own beside the writer. It reads every file back behind the
// writer (from the page cache), never from the writer's buffer, so a digest is
// of what stands in the file, in blocks of one buffer. The writer wakes it only
// when a good deal more is written or a file ended, and waits for it only when
// several ended files are still to be hashed: memory stays flat.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "install/archive/extracted_digests.h"
#include "install/archive/file_identity.h"
#include "platform/unique_fd.h"

class MemberDigestWorker {
  public:
    static constexpr size_t kBlock = 64 * 1024;
    // How much more of a file must be written before the writer wakes the worker.
    static constexpr uint64_t kWakeBytes = 1024 * 1024;
    // Ended files still to be hashed beyond which the writer waits for the worker.
    static constexpr size_t kMaxEnded = 4;

    MemberDigestWorker() = default;
    ~MemberDigestWorker();
    MemberDigestWorker(const MemberDigestWorker&) = delete;
    MemberDigestWorker& operator=(const MemberDigestWorker&) = delete;

    // The writer begins a regular file of `size` bytes, which `reader` reads (the
    // worker closes it once the file is hashed; an invalid one gives no digest).
    // The first file starts the thread.
    void BeginFile(qel::UniqueFd reader, uint64_t size);
    // `bytes` of the current file are written in all.
    void Written(uint64_t bytes);
    // The current file is written whole; its identity as the writer left it, or
    // none when it is unknown (no digest then).
    void EndFile(const std::optional<FileIdentity>& identity);
    // The file of `identity` is about to be replaced: it gets no digest.
    void Forget(const FileIdentity& identity);
    // Waits until every ended file is hashed and stops the thread: the digests of
    // the files read whole, each of the file in the state the writer left it in.
    std::vector<ExtractedDigest> Finish();
    // Stops the thread at once; nothing more is hashed and no digest is given.
    void Stop();

  private:
    struct File {
        qel::UniqueFd reader;
        uint64_t size = 0;
        std::atomic<uint64_t> written{0};
        // Under mutex_: the writer is done with it; it gets no digest; what the writer left.
        bool ended = false;
        bool dropped = false;
        FileIdentity identity;
    };

    void Run();
    // The digest text of the whole file; false when it cannot be read whole.
    bool Hash(File& file, uint8_t* buffer, std::string* digest);
    // Waits until more than `offset` bytes of the file are written; false when
    // none will come or the worker stops.
    bool WaitForBytes(File& file, uint64_t offset);
    void EndCurrent(bool dropped, const FileIdentity& identity);

    std::mutex mutex_;
    std::condition_variable work_;  // the worker waits for bytes, files, the end
    std::condition_variable room_;  // the writer waits until few ended files are left
    std::deque<File> files_;        // the worker's first, the writer's current last
    bool finishing_ = false;
    // Set under mutex_ too; read while hashing, so a stopped worker reads no more.
    std::atomic<bool> stopping_{false};
    std::vector<ExtractedDigest> digests_;
    // The writer's own.
    File* current_ = nullptr;
    uint64_t wokenAt_ = 0;
    bool over_ = false;  // finished, stopped, or the thread could not start
    std::thread thread_;
};
