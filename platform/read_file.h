// Reads a whole regular file of bounded size: configuration and version files come
// from media and partitions, so a folder, a device or a huge file is refused.
#pragma once

#include <cstddef>
#include <string>

namespace qel {

// True with the content in `out` when `path` is a regular file of at most
// `maxBytes`; false for anything else (missing, unreadable, not a file, too big).
bool ReadRegularFile(const char* path, size_t maxBytes, std::string& out);

}  // namespace qel
