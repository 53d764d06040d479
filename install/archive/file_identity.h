// What tells one state of a file from another without reading it: the file
// (device and inode) and its size and times of last change, to the nanosecond.
// Writing, truncating, touching, renaming or changing its mode gives a new one.
#pragma once

#include <sys/stat.h>

#include <cstdint>

struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    uint64_t size = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;

    bool SameFile(const FileIdentity& other) const {
        return device == other.device && inode == other.inode;
    }
    bool operator==(const FileIdentity& other) const {
        return SameFile(other) && size == other.size && modifiedNs == other.modifiedNs &&
               changedNs == other.changedNs;
    }
};

// The identity of the file that `st` describes.
FileIdentity OVRA_FileIdentity(const struct stat& st);
