// Positioned reads of an exact length: a short read that is not the end of the
// file is read on, an interrupted one is retried.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel {

// Reads exactly `length` bytes at `offset` of `fd` into `buffer`; false on an
// error or when the file ends before them.
bool ReadAllAt(int fd, void* buffer, size_t length, uint64_t offset);

}  // namespace qel
