// Stand-in of the unit's umount for its fixed mount points (the image mount
// points and the stick): "umount [-f] <mount point>". In the unit root these are
// plain folders, so the unmount only answers; other paths are refused.
//
// Control file "umount": mount points (one a line) that are busy and refuse.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "platform/unit_control.h"

namespace {

std::string WithoutSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') {
        path.pop_back();
    }
    return path;
}

bool FixedMountPoint(const std::string& path) {
    static const char* const kPoints[] = {"/fs/sd/MAP", "/fs/Nuance", "/fs/Nuance/gracenotes"};
    for (const char* p : kPoints) {
        if (path == p) {
            return true;
        }
    }
    // Sticks: /fs/usb followed by a number.
    if (path.compare(0, 7, "/fs/usb") != 0 || path.size() == 7) {
        return false;
    }
    return path.find_first_not_of("0123456789", 7) == std::string::npos;
}

bool Busy(const std::string& path) {
    std::ifstream in(qel::ControlPath("umount"));
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && WithoutSlash(line) == path) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int first = 1;
    while (first < argc && std::strcmp(argv[first], "-f") == 0) {
        ++first;
    }
    if (first + 1 != argc) {
        std::fprintf(stderr, "usage: umount [-f] <mount point>\n");
        return 2;
    }
    const std::string path = WithoutSlash(argv[first]);
    if (!FixedMountPoint(path) || ::access(path.c_str(), F_OK) != 0) {
        std::fprintf(stderr, "umount: %s: not mounted\n", argv[first]);
        return 1;
    }
    if (Busy(path)) {
        std::fprintf(stderr, "umount: %s: device busy\n", argv[first]);
        return 1;
    }
    return 0;
}
