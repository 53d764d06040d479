#include "platform/settings.h"

#include <cstdlib>
#include <cstring>

namespace qel {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

constexpr char kStepLogVar[] = "QEL_STEP_LOG";
constexpr char kCrashAtVar[] = "QEL_CRASH_AT";

}  // namespace

const std::string& RuntimeDir() {
    static const std::string dir = EnvOr("QEL_RUNTIME_DIR", "/run/qel");
    return dir;
}

const std::string& LogFile() {
    static const std::string file = EnvOr("QEL_LOG_FILE", "");
    return file;
}

double TimeScale() {
    static const double scale = [] {
        const std::string s = EnvOr("QEL_TIME_SCALE", "1");
        char* end = nullptr;
        double v = std::strtod(s.c_str(), &end);
        return (end != s.c_str() && v > 0.0 && v <= 1.0) ? v : 1.0;
    }();
    return scale;
}

unsigned long long ForcedLogZones() {
    static const unsigned long long zones = [] {
        const std::string s = EnvOr("QEL_LOG_ZONES", "");
        if (s == "all") {
            return ~0ULL;
        }
        return std::strtoull(s.c_str(), nullptr, 0);
    }();
    return zones;
}

const std::string& StepLogFile() {
    static const std::string file = EnvOr(kStepLogVar, "");
    return file;
}

unsigned long long CrashAtStep() {
    static const unsigned long long step = [] {
        const std::string s = EnvOr(kCrashAtVar, "0");
        char* end = nullptr;
        const unsigned long long v = std::strtoull(s.c_str(), &end, 10);
        return (end != s.c_str() && *end == '\0') ? v : 0ULL;
    }();
    return step;
}

namespace {

// The step settings belong to the process they were given to: they are read as it
// starts and taken out of its environment, so the programs it runs neither count
// steps of their own into the same log nor end themselves at its crash point.
const bool g_stepSettingsTaken = [] {
    StepLogFile();
    CrashAtStep();
    ::unsetenv(kStepLogVar);
    ::unsetenv(kCrashAtVar);
    return true;
}();

}  // namespace

}  // namespace qel
