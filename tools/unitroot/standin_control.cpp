#include "tools/unitroot/standin_control.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "platform/unique_fd.h"
#include "platform/unit_control.h"

namespace quarv_unitroot {

ControlLine ParseControlLine(const std::string& line) {
    ControlLine c;
    std::istringstream in(line);
    in >> c.verb;
    std::string n;
    if (in >> n) {
        char* end = nullptr;
        const long v = std::strtol(n.c_str(), &end, 10);
        // Only a whole non-negative number counts: "fail 2x" and "fail -3" keep -1, which
        // ConsumeFailure takes as failing every run.
        if (end != n.c_str() && *end == '\0' && v >= 0) {
            c.number = v;
        }
    }
    return c;
}

bool ConsumeFailure(const std::string& name) {
    const std::string path = qel::ControlPath(name);
    // Runs started one after the other by a caller's retries must count down in order.
    qel::UniqueFd lock(::open((path + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644));
    if (lock.Valid()) {
        while (::flock(lock.Get(), LOCK_EX) != 0 && errno == EINTR) {
        }
    }
    const ControlLine c = ParseControlLine(qel::ReadControl(name));
    if (c.verb != "fail") {
        return false;
    }
    if (c.number < 0) {
        return true;
    }
    if (c.number == 0) {
        ::unlink(path.c_str());
        return false;
    }
    if (c.number == 1) {
        ::unlink(path.c_str());
    } else {
        // "fail 3" becomes "fail 2" and this run fails; the lock spans read and rewrite, so no two
        // holders use up the same count.
        qel::WriteFileAtomic(path, "fail " + std::to_string(c.number - 1) + "\n");
    }
    return true;
}

}  // namespace quarv_unitroot
