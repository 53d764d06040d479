/*
 * The writer's thread queues files and publishes how far each is written; the worker's thread
 * takes them from the front, hashes up to that point and sleeps when it catches up. A file leaves
 * the queue only after the writer has ended it, and its digest is kept only if nobody dropped it
 * meanwhile. The mutex guards the queue, the digests and the end flags, while the written count is
 * atomic so that hashing runs without the lock. Finish lets the queue drain before joining the
 * thread; Stop abandons it.
 */
#include "install/archive/member_digest_worker.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "install/archive/mapped_buffer.h"
#include "install/checks/crypto_support.h"
#include "install/checks/package_hash.h"
#include "platform/read_at.h"

MemberDigestWorker::~MemberDigestWorker() {
    Stop();
}

void MemberDigestWorker::BeginFile(qel::UniqueFd reader, uint64_t size) {
    if (over_) {
        return;
    }
    if (!thread_.joinable()) {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            over_ = true;  // no digests: the hash check reads the files
            return;
        }
    }
    // This must come before the wait below: the worker never removes a file that has not ended, so
    // a full queue could otherwise stay full.
    if (current_ != nullptr) {
        EndCurrent(true, FileIdentity());  // left unfinished: the writer failed
    }
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [this] { return files_.size() < kMaxEnded; });
    File& file = files_.emplace_back();
    file.dropped = !reader.Valid();
    file.reader = std::move(reader);
    file.size = size;
    // A deque keeps references to its elements valid while others are added at the back or removed
    // at the front, so this pointer holds until the file itself is popped.
    current_ = &file;
    wokenAt_ = 0;
    // Not woken yet: it comes for the file once there is enough of it, or its end.
}

void MemberDigestWorker::Written(uint64_t bytes) {
    if (current_ == nullptr) {
        return;
    }
    current_->written.store(bytes, std::memory_order_release);
    // The count is a running total: with 1 MiB as the step, 600 KiB wakes nobody, 1200 KiB does,
    // and the next wake comes at 2224 KiB or more.
    if (bytes - wokenAt_ >= kWakeBytes) {
        wokenAt_ = bytes;
        { std::lock_guard<std::mutex> lock(mutex_); }  // a worker that is about to wait sees it
        work_.notify_one();
    }
}

void MemberDigestWorker::EndFile(const std::optional<FileIdentity>& identity) {
    if (current_ != nullptr) {
        EndCurrent(!identity.has_value(), identity.value_or(FileIdentity()));
    }
}

void MemberDigestWorker::EndCurrent(bool dropped, const FileIdentity& identity) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        current_->ended = true;
        current_->dropped = current_->dropped || dropped;
        current_->identity = identity;
    }
    // Once the lock is released the worker may pop and destroy the file, so the pointer is not
    // used again.
    current_ = nullptr;
    work_.notify_one();
}

void MemberDigestWorker::Forget(const FileIdentity& identity) {
    std::lock_guard<std::mutex> lock(mutex_);
    // An ended file is either still queued or already in digests_, because the worker moves it
    // under one hold of the lock; searching both misses none.
    for (File& file : files_) {
        if (file.ended && file.identity.SameFile(identity)) {
            file.dropped = true;
        }
    }
    digests_.erase(
        std::remove_if(digests_.begin(), digests_.end(),
                       [&](const ExtractedDigest& d) { return d.identity.SameFile(identity); }),
        digests_.end());
}

std::vector<ExtractedDigest> MemberDigestWorker::Finish() {
    over_ = true;
    if (!thread_.joinable()) {
        return {};
    }
    // An unfinished file would keep the worker waiting for its end, and the join below would never
    // return.
    if (current_ != nullptr) {
        EndCurrent(true, FileIdentity());
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The worker looks at this only when the queue is empty, so files already queued are still
        // hashed.
        finishing_ = true;
    }
    work_.notify_one();
    thread_.join();
    files_.clear();
    return std::move(digests_);
}

void MemberDigestWorker::Stop() {
    over_ = true;
    current_ = nullptr;
    if (!thread_.joinable()) {
        return;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    work_.notify_one();
    thread_.join();
    files_.clear();
    digests_.clear();
}

void MemberDigestWorker::Run() {
    (void)::pthread_setname_np(::pthread_self(), "MemberDigest");
    MappedBuffer buffer(kBlock);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        work_.wait(lock, [this] { return stopping_ || finishing_ || !files_.empty(); });
        if (stopping_ || files_.empty()) {
            return;
        }
        // The writer only ever adds behind it, so the file stays where it is.
        File& file = files_.front();
        // Without a buffer the files are still taken off the queue, just not hashed, so the writer
        // does not block in BeginFile.
        const bool wanted = !file.dropped && buffer.Data() != nullptr;
        lock.unlock();
        std::string digest;
        const bool hashed = wanted && Hash(file, buffer.Data(), &digest);
        lock.lock();
        // Even after a failed or skipped hash the file must stay until the writer ends it, since
        // current_ still points to it.
        work_.wait(lock, [&] { return stopping_ || file.ended; });
        if (stopping_) {
            return;
        }
        // The size the writer found after its last write must be the one read.
        if (hashed && !file.dropped && file.identity.size == file.size) {
            digests_.push_back({file.identity, std::move(digest)});
        }
        files_.pop_front();
        room_.notify_one();
    }
}

bool MemberDigestWorker::WaitForBytes(File& file, uint64_t offset) {
    // Callers keep offset below file.size, so the subtraction cannot wrap. For a file of 2.5 MiB
    // at offset 2 MiB, enough is 2.5 MiB, not 3.
    const uint64_t enough = offset + std::min<uint64_t>(kWakeBytes, file.size - offset);
    std::unique_lock<std::mutex> lock(mutex_);
    work_.wait(lock, [&] {
        return stopping_ || file.dropped || file.ended ||
               file.written.load(std::memory_order_acquire) >= enough;
    });
    // A file that ended early can still have bytes past offset; those are hashed before the next
    // wait returns false.
    return !stopping_ && !file.dropped && file.written.load(std::memory_order_acquire) > offset;
}

bool MemberDigestWorker::Hash(File& file, uint8_t* buffer, std::string* digest) {
    ovra_crypto::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        return false;
    }
    uint64_t offset = 0;
    // An empty file skips the loop and gets the digest of no input.
    while (offset < file.size) {
        // Checked once per block, so Stop waits for little more than the block in progress.
        if (stopping_.load(std::memory_order_relaxed)) {
            return false;
        }
        const uint64_t written = std::min(file.written.load(std::memory_order_acquire), file.size);
        if (written <= offset) {
            if (!WaitForBytes(file, offset)) {
                return false;
            }
            continue;
        }
        // Read back from the file: the digest is of what stands in it.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kBlock, written - offset));
        if (!qel::ReadAllAt(file.reader.Get(), buffer, n, offset) ||
            EVP_DigestUpdate(ctx.get(), buffer, n) != 1) {
            return false;
        }
        offset += n;
    }
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(ctx.get(), bytes, &length) != 1) {
        return false;
    }
    *digest = OVRA_DigestText(bytes, length);
    return true;
}
