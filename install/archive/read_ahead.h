// Inflates the next pieces of an archive on a second thread while the extraction
// checks and writes the current one, so the inflater and the file system work
// at the same time. A ring of a few buffers of one piece each: the thread runs
// ahead by at most the ring's size, and a piece stays valid until the next one
// is asked for, as with a single buffer.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

#include "install/archive/byte_source.h"
#include "install/archive/mapped_buffer.h"

class ReadAhead {
  public:
    static constexpr size_t kSlots = 2;

    ReadAhead(ByteSource& source, size_t piece);
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;

    // False when no memory or no thread could be had: the caller reads on its own.
    bool Start();
    // The next piece (*len bytes), or null at the stream's end or when it cannot
    // be read on; the thread then rests, and the source is the caller's again.
    const uint8_t* Next(size_t* len);
    // Stops the reading ahead and waits until the thread rests, so the caller may
    // use the source itself.
    void Settle();

  private:
    void Work();
    bool MayFill() const;

    ByteSource& source_;
    const size_t piece_;
    MappedBuffer memory_;  // kSlots buffers of one piece
    std::mutex mutex_;
    std::condition_variable changed_;
    size_t lengths_[kSlots] = {};
    size_t oldest_ = 0;     // the oldest filled slot
    size_t filled_ = 0;     // slots filled and not yet handed out
    bool held_ = false;     // the slot before oldest_ is the caller's
    bool reading_ = false;  // the thread fills a slot
    bool ended_ = false;    // the source gave its last piece
    bool stop_ = false;
    std::thread thread_;
};
