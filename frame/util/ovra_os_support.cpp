#include "frame/util/ovra_os_support.h"

#include <sys/stat.h>

#include <cstring>

namespace ovra_util {

bool IsRegularFile(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string ErrorText(int error) {
    char buf[256];
    // The GNU form returns the text, which may or may not be in buf.
    const char* text = ::strerror_r(error, buf, sizeof(buf));
    return text != nullptr ? text : "unknown error";
}

}  // namespace ovra_util
