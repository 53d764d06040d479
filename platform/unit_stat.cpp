#include "platform/unit_stat.h"

#include <sys/sysinfo.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/unit_control.h"

namespace {

// A 32-bit unit never reports more than it can address.
constexpr uint64_t kUnitMaxBytes = 0xFFFFFFFFull;

// Free memory as the unit reports it: the control file's count, else the
// host's free memory; false with errno for a failing call.
bool FreeMemory(uint64_t* bytes) {
    const std::string control = qel::ReadControl("proc_free_memory");
    if (control == "fail") {
        errno = EIO;
        return false;
    }
    if (!control.empty()) {
        char* end = nullptr;
        errno = 0;
        const unsigned long long value = std::strtoull(control.c_str(), &end, 10);
        if (errno == 0 && end != control.c_str() && *end == '\0') {
            *bytes = value < kUnitMaxBytes ? value : kUnitMaxBytes;
            return true;
        }
    }
    struct sysinfo info;
    if (::sysinfo(&info) != 0) {
        return false;
    }
    const uint64_t free = static_cast<uint64_t>(info.freeram) * info.mem_unit;
    *bytes = free < kUnitMaxBytes ? free : kUnitMaxBytes;
    return true;
}

}  // namespace

int unit_stat(const char* path, struct stat* st) {
    if (path == nullptr || st == nullptr) {
        errno = EFAULT;
        return -1;
    }
    if (::stat(path, st) != 0) {
        return -1;
    }
    if (std::strcmp(path, kUnitProcFolder) == 0) {
        uint64_t bytes = 0;
        if (!FreeMemory(&bytes)) {
            return -1;
        }
        st->st_size = static_cast<off_t>(bytes);
    }
    return 0;
}
