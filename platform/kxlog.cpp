#include "platform/kxlog.h"

#include <fcntl.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "platform/settings.h"

__attribute__((weak)) QelLogParams g_QelLogParams = {0, "QEL"};

namespace {

std::mutex& LogMutex() {
    static std::mutex m;
    return m;
}

std::vector<std::string>* g_capture = nullptr;  // guarded by LogMutex()

int LogFd() {
    static const int fd = [] {
        const std::string& path = qel::LogFile();
        if (path.empty()) {
            return -1;
        }
        return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    }();
    return fd;
}

void WriteAll(int fd, const char* data, size_t len) {
    while (len > 0) {
        ssize_t n = ::write(fd, data, len);
        if (n <= 0) {
            return;  // logging must never stop the caller
        }
        data += n;
        len -= static_cast<size_t>(n);
    }
}

}  // namespace

void KxLogSetZones(int count, ...) {
    va_list ap;
    va_start(ap, count);
    for (int i = 0; i < count; ++i) {
        int zone = va_arg(ap, int);
        if (zone >= 0 && zone < 64) {
            g_QelLogParams.zoneMask.fetch_or(1ULL << zone, std::memory_order_relaxed);
        }
    }
    va_end(ap);
}

void KxLogSetProcessName(const char* name) {
    std::lock_guard<std::mutex> lock(LogMutex());
    std::snprintf(g_QelLogParams.processName, sizeof(g_QelLogParams.processName), "%s",
                  name != nullptr ? name : "");
}

void KxLogV(int line, uint32_t zone, const char* function, const char* format, va_list args) {
    char body[2048];
    std::vsnprintf(body, sizeof(body), format, args);

    struct timeval tv;
    ::gettimeofday(&tv, nullptr);
    struct tm tmv;
    ::localtime_r(&tv.tv_sec, &tmv);

    std::lock_guard<std::mutex> lock(LogMutex());
    char text[2400];
    int n = std::snprintf(text, sizeof(text), "%02d:%02d:%02d.%06ld %s [%u] %s:%d %s\n",
                          tmv.tm_hour, tmv.tm_min, tmv.tm_sec, static_cast<long>(tv.tv_usec),
                          g_QelLogParams.processName, zone, function != nullptr ? function : "?",
                          line, body);
    if (n < 0) {
        return;
    }
    size_t len = static_cast<size_t>(n) < sizeof(text) ? static_cast<size_t>(n) : sizeof(text) - 1;
    WriteAll(STDERR_FILENO, text, len);
    int fd = LogFd();
    if (fd >= 0) {
        WriteAll(fd, text, len);
    }
    if (g_capture != nullptr) {
        g_capture->emplace_back(body);
    }
}

void KxLog(int line, uint32_t zone, const char* function, const char* format, ...) {
    va_list ap;
    va_start(ap, format);
    KxLogV(line, zone, function, format, ap);
    va_end(ap);
}

namespace qel {

std::atomic<uint64_t> g_kxExtraZones{ForcedLogZones()};

LogCapture::LogCapture() {
    std::lock_guard<std::mutex> lock(LogMutex());
    delete g_capture;
    g_capture = new std::vector<std::string>();
    // While a capture runs every zone is on, so tests see the information texts too.
    qel::g_kxExtraZones = ~0ULL;
}

LogCapture::~LogCapture() {
    std::lock_guard<std::mutex> lock(LogMutex());
    delete g_capture;
    g_capture = nullptr;
    qel::g_kxExtraZones = qel::ForcedLogZones();
}

std::vector<std::string> LogCapture::Lines() const {
    std::lock_guard<std::mutex> lock(LogMutex());
    return g_capture != nullptr ? *g_capture : std::vector<std::string>();
}

bool LogCapture::Contains(const std::string& text) const {
    for (const std::string& l : Lines()) {
        if (l.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace qel
