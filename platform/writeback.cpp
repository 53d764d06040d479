#include "platform/writeback.h"

#include <fcntl.h>

namespace qel {

void WritebackPacer::Wrote(uint64_t end) {
    if (end >= started_ + kStride) {
        Start(end);
    }
}

void WritebackPacer::Ended(uint64_t end) {
    if (end > started_) {
        Start(end);
    }
}

void WritebackPacer::Start(uint64_t end) {
    if (fd_ < 0) {
        return;
    }
    // Only a head start: the caller's flush still decides whether the data is on
    // the device, so a file system that cannot start it early loses nothing.
    if (::sync_file_range(fd_, static_cast<off64_t>(started_), static_cast<off64_t>(end - started_),
                          SYNC_FILE_RANGE_WRITE) != 0) {
        fd_ = -1;  // not again for this file
        return;
    }
    started_ = end;
}

}  // namespace qel
