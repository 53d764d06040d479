// Starts the device's write of a file's new pages while the file is still being
// written, a stride at a time, so the flush that must follow a large write waits
// for its tail only instead of for the whole file.
#pragma once

#include <cstdint>

namespace qel {

class WritebackPacer {
  public:
    static constexpr uint64_t kStride = 8u << 20;

    // `fd` stays the caller's; the pacer only asks the kernel to write its pages.
    explicit WritebackPacer(int fd) : fd_(fd) {}

    // The file now holds new bytes up to offset `end`.
    void Wrote(uint64_t end);
    // The file is complete at `end`: the rest goes to the device too, however short.
    void Ended(uint64_t end);

  private:
    void Start(uint64_t end);

    int fd_;
    uint64_t started_ = 0;  // pages below this offset are on their way to the device
};

}  // namespace qel
