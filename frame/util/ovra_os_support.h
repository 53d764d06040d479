// Small helpers over the operating system shared by the utility library.
#pragma once

#include <dirent.h>

#include <memory>
#include <string>

namespace ovra_util {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};
// An open directory stream, closed when the owner goes.
using DirHandle = std::unique_ptr<DIR, DirCloser>;

// True for a regular file (a link is not followed).
bool IsRegularFile(const std::string& path);

// The operating system's text for an error number (safe from any thread).
std::string ErrorText(int error);

// A path for the log: "(null)" in place of a null pointer.
inline const char* Shown(const char* path) {
    return path != nullptr ? path : "(null)";
}

}  // namespace ovra_util
