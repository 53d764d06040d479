/*
 * Copies stat fields into a FileIdentity, folding each pair of seconds and nanoseconds into one
 * integer.
 */
#include "install/archive/file_identity.h"

namespace {

int64_t Nanoseconds(const struct timespec& ts) {
    // Widened before multiplying; 2 s and 5 ns give 2000000005.
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

FileIdentity OVRA_FileIdentity(const struct stat& st) {
    FileIdentity id;
    id.device = static_cast<uint64_t>(st.st_dev);
    id.inode = static_cast<uint64_t>(st.st_ino);
    id.size = static_cast<uint64_t>(st.st_size);
    id.modifiedNs = Nanoseconds(st.st_mtim);
    id.changedNs = Nanoseconds(st.st_ctim);
    return id;
}
