/*
 * A file is replaced by filling a temporary file beside it, syncing that, renaming it over the
 * target and then syncing the directory. Each step runs only if the one before succeeded, and a
 * failure up to the rename removes the temporary file and leaves the target alone. The buffer is
 * taken over only once its length has been checked.
 */
#include "consumer_update/buffer_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/kxlog.h"

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Reports the close error that the destructor would swallow. fd_ is cleared first so that the
    // destructor doesn't close the same number again, which another thread may have been given by
    // then.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0;
    }

  private:
    int fd_;
};

// Appending to the full path keeps the file in the target's directory, as rename can't cross file
// systems. Process id and counter keep concurrent writers apart: the third call in process 412 for
// "/a/b" gives "/a/b.tmp.412.2".
std::string TempNameFor(const std::string& path) {
    static std::atomic<unsigned> counter{0};
    return path + ".tmp." + std::to_string(::getpid()) + "." + std::to_string(counter++);
}

std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // "/a/b" gives "/a"; for "/b" the part before the slash would be empty, so the root is named
    // explicitly.
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t n = ::write(fd, data, length);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // write may take fewer bytes than asked, hence the loop; a result of 0 counts as failure
        // so that it can't spin forever.
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

// Writes, syncs and closes the temporary file; false leaves it for the caller to remove.
bool FillTemp(int raw_fd, const uint8_t* data, size_t length) {
    Fd fd(raw_fd);
    // The sync must come before the caller's rename, or a power cut could leave the new name on
    // content that never reached the disk.
    return WriteAll(fd.get(), data, length) && ::fsync(fd.get()) == 0 && fd.Close();
}

// Makes the rename itself durable; the new content is already whole either way.
void SyncDirectory(const std::string& dir) {
    Fd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0 || ::fsync(fd.get()) != 0) {
        KXLOG_WARN("Directory %s could not be synced", dir.c_str());
    }
}

bool ReplaceFile(const char* path, const uint8_t* data, size_t length) {
    // Comes before the std::string is built, which must not be given a null pointer.
    if (path == nullptr || *path == '\0') {
        return false;
    }
    const std::string target(path);
    const std::string temp = TempNameFor(target);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
        return false;
    }
    if (!FillTemp(fd, data, length) || ::rename(temp.c_str(), target.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    SyncDirectory(DirectoryOf(target));
    return true;
}

}  // namespace

int writeBufferToFile(HeapBuffer&& buffer, int length, const char* path) {
    KXLOG_ENTER();
    if (buffer.empty() || length <= 0) {
        KXLOG_ERR("Buffer is NULL");
        KXLOG_EXIT();
        return -2;
    }
    // The cast relies on length being positive by now; a negative one would become a huge size_t.
    if (static_cast<size_t>(length) > buffer.size()) {
        KXLOG_ERR("Buffer holds %zu bytes, not %d", buffer.size(), length);
        KXLOG_EXIT();
        return -2;
    }
    const HeapBuffer owned(std::move(buffer));
    int result = 0;
    if (!ReplaceFile(path, owned.data(), static_cast<size_t>(length))) {
        KXLOG_ERR("Writing File = FAILED");
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}
