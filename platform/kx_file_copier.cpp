#include "platform/kx_file_copier.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "platform/durable_step.h"
#include "platform/kxlog.h"

namespace {

std::string DirectoryOf(const std::string& path) {
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

bool SyncDirectory(const std::string& dir) {
    qel::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.Valid() && ::fsync(fd.Get()) == 0;
}

}  // namespace

KXFileCopier::KXFileCopier() = default;

KXFileCopier::~KXFileCopier() {
    cleanup();
}

void KXFileCopier::stopRequest() {
    stop_.store(true, std::memory_order_relaxed);
}

void KXFileCopier::cleanup() {
    srcFd_.Reset();
    dstFd_.Reset();
    if (!tmpPath_.empty()) {
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
    }
    buffer_.reset();
    bufferSize_ = 0;
    stop_.store(false, std::memory_order_relaxed);
}

// 1 when the whole file went, 0 on a failure or a stop, -1 when these two files
// cannot be copied inside the kernel (another file system, a pipe): the rest then
// goes through the block buffer from where this copy stopped.
int KXFileCopier::CopyInKernel(size_t blockSize, qel::WritebackPacer& writeback, uint64_t* done) {
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) {
            KXLOG_WARN("copy stopped on request");
            return 0;
        }
        const ssize_t n =
            ::copy_file_range(srcFd_.Get(), nullptr, dstFd_.Get(), nullptr, blockSize, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n == 0) {
            return 1;
        }
        if (n < 0) {
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                return -1;
            }
            KXLOG_ERR("copy failed: %s", std::strerror(errno));
            return 0;
        }
        *done += static_cast<uint64_t>(n);
        writeback.Wrote(*done);
    }
}

bool KXFileCopier::CopyThroughBuffer(size_t blockSize, qel::WritebackPacer& writeback,
                                     uint64_t* done) {
    if (bufferSize_ != blockSize) {
        buffer_.reset(new (std::nothrow) char[blockSize]);
        bufferSize_ = buffer_ ? blockSize : 0;
        if (!buffer_) {
            KXLOG_ERR("no memory for a block of %zu bytes", blockSize);
            return false;
        }
    }
    for (;;) {
        if (stop_.load(std::memory_order_relaxed)) {
            KXLOG_WARN("copy stopped on request");
            return false;
        }
        ssize_t n = ::read(srcFd_.Get(), buffer_.get(), bufferSize_);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            KXLOG_ERR("read failed: %s", std::strerror(errno));
            return false;
        }
        if (n == 0) {
            return true;
        }
        if (!WriteAll(dstFd_.Get(), buffer_.get(), static_cast<size_t>(n))) {
            KXLOG_ERR("write failed: %s", std::strerror(errno));
            return false;
        }
        *done += static_cast<uint64_t>(n);
        writeback.Wrote(*done);
    }
}

bool KXFileCopier::CopyBlocks(size_t blockSize) {
    qel::WritebackPacer writeback(dstFd_.Get());
    uint64_t done = 0;
    const int inKernel = CopyInKernel(blockSize, writeback, &done);
    const bool ok = inKernel < 0 ? CopyThroughBuffer(blockSize, writeback, &done) : inKernel == 1;
    if (ok) {
        writeback.Ended(done);
    }
    return ok;
}

int KXFileCopier::copy(const char* source, const char* destination, size_t blockSize) {
    stop_.store(false, std::memory_order_relaxed);
    if (source == nullptr || destination == nullptr || *source == '\0' || *destination == '\0') {
        return 0;
    }
    srcFd_.Reset(::open(source, O_RDONLY | O_CLOEXEC));
    if (!srcFd_.Valid()) {
        KXLOG_ERR("cannot open %s: %s", source, std::strerror(errno));
        return 0;
    }
    struct stat st;
    if (::fstat(srcFd_.Get(), &st) != 0 || S_ISDIR(st.st_mode)) {
        KXLOG_ERR("%s is not a file to copy", source);
        srcFd_.Reset();
        return 0;
    }

    const std::string dir = DirectoryOf(destination);
    std::string pattern = dir + "/kxcopy-XXXXXX.part";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    dstFd_.Reset(::mkostemps(name.data(), 5, O_CLOEXEC));
    if (!dstFd_.Valid()) {
        KXLOG_ERR("cannot create a file in %s: %s", dir.c_str(), std::strerror(errno));
        srcFd_.Reset();
        return 0;
    }
    tmpPath_ = name.data();

    bool ok = ::fchmod(dstFd_.Get(), st.st_mode & 0777) == 0 &&
              CopyBlocks(blockSize == 0 ? kDefaultBlockSize : std::min(blockSize, kMaxBlockSize));
    if (ok && ::fsync(dstFd_.Get()) != 0) {
        KXLOG_ERR("fsync of %s failed: %s", tmpPath_.c_str(), std::strerror(errno));
        ok = false;
    }
    if (dstFd_.Close() != 0) {
        ok = false;
    }
    srcFd_.Reset();
    if (ok && ::rename(tmpPath_.c_str(), destination) != 0) {
        KXLOG_ERR("cannot rename onto %s: %s", destination, std::strerror(errno));
        ok = false;
    }
    if (!ok) {
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
        return 0;
    }
    tmpPath_.clear();
    const bool synced = SyncDirectory(dir);
    qel::DurableStep("file copied", destination);
    if (!synced) {
        KXLOG_ERR("fsync of directory %s failed", dir.c_str());
        return 0;
    }
    return 1;
}
