#include "platform/settings.h"

#include <cstdlib>
#include <cstring>

namespace qel {
namespace {

std::string EnvOr(const char* name, const char* fallback) {
    const char* v = std::getenv(name);
    return (v != nullptr && *v != '\0') ? std::string(v) : std::string(fallback);
}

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

}  // namespace qel
