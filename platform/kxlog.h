// Logging with zones. Every call of the system is guarded by the zone's bit in
// g_QelLogParams, which the program defines (a weak default serves tools and
// tests that link the platform without the program).
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

struct QelLogParams {
    // Bit n enables zone n (0..63); set while other threads log already.
    std::atomic<uint64_t> zoneMask;
    char processName[32];  // shown in every line (written and read under the log's lock)
};

extern QelLogParams g_QelLogParams;

// Common zones.
enum : uint32_t {
    KX_ZONE_ENTRY_EXIT = 11,
    KX_ZONE_PAUSE = 12,  // every pause of delay() and waitfor(): where the time of a run goes
    KX_ZONE_INFO = 29,
    KX_ZONE_WARNING = 30,
    KX_ZONE_ERROR = 31,
};

// Enables `count` zones given as further int arguments.
void KxLogSetZones(int count, ...);
void KxLogSetProcessName(const char* name);
namespace qel {
// Zones on besides the program's own: those the platform settings force, or
// all of them while a test captures the log.
extern std::atomic<uint64_t> g_kxExtraZones;
}  // namespace qel

// Inline: log guards sit on hot paths (manifest parsing) and are mostly off.
inline bool KxLogZoneEnabled(uint32_t zone) {
    if (zone >= 64) {
        return false;
    }
    const uint64_t mask = g_QelLogParams.zoneMask.load(std::memory_order_relaxed) |
                          qel::g_kxExtraZones.load(std::memory_order_relaxed);
    return (mask & (1ULL << zone)) != 0;
}
void KxLog(int line, uint32_t zone, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));
void KxLogV(int line, uint32_t zone, const char* function, const char* format, va_list args);

// Guarded call with the caller's line and function filled in.
#define KXLOG(zone, ...)                                    \
    do {                                                    \
        if (KxLogZoneEnabled(zone)) {                       \
            KxLog(__LINE__, (zone), __func__, __VA_ARGS__); \
        }                                                   \
    } while (0)

#define KXLOG_ENTER() KXLOG(KX_ZONE_ENTRY_EXIT, " + ")
#define KXLOG_EXIT() KXLOG(KX_ZONE_ENTRY_EXIT, " - ")
#define KXLOG_INFO(...) KXLOG(KX_ZONE_INFO, __VA_ARGS__)
#define KXLOG_WARN(...) KXLOG(KX_ZONE_WARNING, __VA_ARGS__)
#define KXLOG_ERR(...) KXLOG(KX_ZONE_ERROR, __VA_ARGS__)

namespace qel {

// Lets a test read back the lines this process logged (the system's own texts).
class LogCapture {
  public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> Lines() const;
    bool Contains(const std::string& text) const;
};

}  // namespace qel
