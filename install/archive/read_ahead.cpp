/*
 * Runs a thread that fills a ring of slots from the source while the caller takes them in order
 * through Next. mutex_ guards the counters and flags, and changed_ wakes either side when they
 * change; the read itself runs unlocked. A read of zero bytes takes a slot too, so the end reaches
 * the caller only after the data before it.
 */
#include "install/archive/read_ahead.h"

#include <system_error>

ReadAhead::ReadAhead(ByteSource& source, size_t piece)
    : source_(source), piece_(piece), memory_(kSlots * piece) {}

ReadAhead::~ReadAhead() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

bool ReadAhead::Start() {
    if (memory_.Data() == nullptr) {
        return false;
    }
    try {
        thread_ = std::thread([this] { Work(); });
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

bool ReadAhead::MayFill() const {
    // With kSlots 2, one filled slot and one held slot make 2, so the thread waits; once Next
    // gives the held one back, 1 < 2 and it fills again.
    return !ended_ && filled_ + (held_ ? 1 : 0) < kSlots;
}

void ReadAhead::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stop_ || MayFill(); });
        if (stop_) {
            return;
        }
        // The caller may take filled slots meanwhile: this one stays free, it is
        // neither filled nor the caller's.
        const size_t slot = (oldest_ + filled_) % kSlots;
        reading_ = true;
        lock.unlock();
        const size_t n = source_.Read(memory_.Data() + slot * piece_, piece_);
        lock.lock();
        reading_ = false;
        lengths_[slot] = n;
        ++filled_;
        ended_ = n == 0;
        changed_.notify_all();
    }
}

const uint8_t* ReadAhead::Next(size_t* len) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Asking again ends the caller's use of the last piece, so the thread may refill its slot from
    // here on.
    held_ = false;
    changed_.notify_all();
    changed_.wait(lock, [this] { return filled_ > 0 || (ended_ && !reading_); });
    *len = 0;
    if (filled_ == 0) {
        return nullptr;
    }
    const size_t slot = oldest_;
    if (lengths_[slot] == 0) {
        return nullptr;  // the end stays the oldest slot: asking again ends again
    }
    *len = lengths_[slot];
    oldest_ = (oldest_ + 1) % kSlots;
    --filled_;
    held_ = true;
    return memory_.Data() + slot * piece_;
}

void ReadAhead::Settle() {
    std::unique_lock<std::mutex> lock(mutex_);
    ended_ = true;
    changed_.wait(lock, [this] { return !reading_; });
}
