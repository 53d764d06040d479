// Stand-in of the unit's "/sbin/update_part <partition device> <archive>": writes
// the application archive onto the passive application partition. The device
// then holds the archive from its first byte on and zeros behind it.
//
// Control file "update_part": "fail" (every run fails), "fail N" (the next N
// runs fail), "block" (write half of the archive, create "update_part.blocked"
// and wait until the control file no longer says "block"; for power-cut tests).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/blockdev.h"
#include "platform/mmcfg.h"
#include "platform/unique_fd.h"
#include "platform/unit_control.h"
#include "tools/unitroot/standin_control.h"

namespace {

int Fail(const char* what, const std::string& arg) {
    std::fprintf(stderr, "update_part: %s: %s\n", what, arg.c_str());
    return 1;
}

bool WriteAll(int fd, const char* data, size_t len, off_t offset) {
    while (len > 0) {
        const ssize_t n = ::pwrite(fd, data, len, offset);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
        offset += n;
    }
    return true;
}

bool ReadFile(const std::string& path, std::vector<char>* data) {
    qel::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (!fd.Valid() || ::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    data->resize(static_cast<size_t>(st.st_size));
    size_t done = 0;
    while (done < data->size()) {
        const ssize_t n = ::read(fd.Get(), data->data() + done, data->size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void BlockHere() {
    const std::string marker = qel::ControlPath("update_part.blocked");
    qel::WriteFileAtomic(marker, std::to_string(::getpid()) + "\n");
    while (quarv_unitroot::ParseControlLine(qel::ReadControl("update_part")).verb == "block") {
        ::usleep(20000);
    }
    ::unlink(marker.c_str());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: update_part <partition device> <archive>\n");
        return 2;
    }
    const std::string device = argv[1];
    const std::string archive = argv[2];
    const char slot = qel::SlotOfDevice(device);
    if (slot == 0) {
        return Fail("not an application partition", device);
    }
    qel::BootState state;
    qel::ReadBootState(&state);
    if (slot == state.active) {
        return Fail("partition is in use (active)", device);
    }
    if (quarv_unitroot::ConsumeFailure("update_part")) {
        return Fail("failing as told by the control file", device);
    }
    std::vector<char> data;
    if (!ReadFile(archive, &data)) {
        return Fail("can't read archive", archive);
    }
    if (data.size() < 2 || static_cast<unsigned char>(data[0]) != 0x1f ||
        static_cast<unsigned char>(data[1]) != 0x8b) {
        return Fail("not a gzip-compressed archive", archive);
    }
    qel::UniqueFd fd(::open(device.c_str(), O_WRONLY | O_CLOEXEC));
    uint64_t size = 0;
    if (!fd.Valid() || qel::DeviceBytes(fd.Get(), &size) != 0) {
        return Fail(std::strerror(errno), device);
    }
    if (data.size() > size) {
        return Fail("archive does not fit onto the partition", archive);
    }
    // Zero the whole partition first (a sparse file again), then write the archive.
    if (::ftruncate(fd.Get(), 0) != 0 || ::ftruncate(fd.Get(), static_cast<off_t>(size)) != 0) {
        return Fail(std::strerror(errno), device);
    }
    const bool block =
        quarv_unitroot::ParseControlLine(qel::ReadControl("update_part")).verb == "block";
    const size_t half = block ? data.size() / 2 : data.size();
    if (!WriteAll(fd.Get(), data.data(), half, 0) || ::fsync(fd.Get()) != 0) {
        return Fail(std::strerror(errno), device);
    }
    if (block) {
        BlockHere();
    }
    if (!WriteAll(fd.Get(), data.data() + half, data.size() - half, static_cast<off_t>(half)) ||
        ::fsync(fd.Get()) != 0 || fd.Close() != 0) {
        return Fail(std::strerror(errno), device);
    }
    std::printf("update_part: %zu bytes of %s written to %s\n", data.size(), archive.c_str(),
                device.c_str());
    return 0;
}
