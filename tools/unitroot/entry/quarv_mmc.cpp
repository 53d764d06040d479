// Boot-state tool of the unit root for the head-unit simulator:
//   quarv-mmc status              prints the boot state
//   quarv-mmc boot [--clear-tmp]  the unit's boot: starts the partitions chosen
//                                 for it, moves a pending image update to
//                                 activated; --clear-tmp empties /tmp as a
//                                 power cycle does
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "platform/mmcfg.h"

namespace {

void Print(const qel::BootState& s) {
    std::printf("active=%s\npassive=%s\nnext=%s\nimage_update=%d\n",
                qel::PartitionDevice(s.active).c_str(),
                qel::PartitionDevice(qel::OtherSlot(s.active)).c_str(),
                qel::PartitionDevice(s.next).c_str(), s.imageUpdate);
}

// Mount points at or below `dir` (from /proc/self/mountinfo; octal escapes decoded).
std::set<std::string> MountsBelow(const std::string& dir) {
    std::set<std::string> mounts;
    std::ifstream in("/proc/self/mountinfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string id, parent, devno, root, point;
        if (!(fields >> id >> parent >> devno >> root >> point)) {
            continue;
        }
        std::string decoded;
        for (size_t i = 0; i < point.size(); ++i) {
            if (point[i] == '\\' && i + 3 < point.size()) {
                decoded += static_cast<char>(std::stoi(point.substr(i + 1, 3), nullptr, 8));
                i += 3;
            } else {
                decoded += point[i];
            }
        }
        if (decoded.compare(0, dir.size() + 1, dir + "/") == 0) {
            mounts.insert(decoded);
        }
    }
    return mounts;
}

// Empties `dir` as a power cycle empties the RAM file system. Host folders bound
// into the root (the source and build trees may live under the host's /tmp) are
// left alone, and so are the folders holding them.
bool ClearTree(const std::string& dir, const std::set<std::string>& mounts) {
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return false;
    }
    bool ok = true;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") {
            continue;
        }
        const std::string path = dir + "/" + name;
        if (mounts.count(path) != 0) {
            continue;
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            ok = false;
            continue;
        }
        if (S_ISDIR(st.st_mode)) {
            ok = ClearTree(path, mounts) && ok;
            if (::rmdir(path.c_str()) != 0 && errno != ENOTEMPTY && errno != EBUSY) {
                ok = false;
            }
        } else if (::unlink(path.c_str()) != 0) {
            ok = false;
        }
    }
    ::closedir(d);
    return ok;
}

bool ClearTmp() {
    return ClearTree("/tmp", MountsBelow("/tmp"));
}

int Usage() {
    std::fprintf(stderr, "usage: quarv-mmc status | boot [--clear-tmp]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        return Usage();
    }
    if (std::strcmp(argv[1], "status") == 0 && argc == 2) {
        qel::BootState s;
        qel::ReadBootState(&s);
        Print(s);
        return 0;
    }
    if (std::strcmp(argv[1], "boot") == 0) {
        bool clearTmp = false;
        for (int i = 2; i < argc; ++i) {
            if (std::strcmp(argv[i], "--clear-tmp") != 0) {
                return Usage();
            }
            clearTmp = true;
        }
        if (clearTmp && !ClearTmp()) {
            std::fprintf(stderr, "quarv-mmc: can't empty /tmp\n");
            return 1;
        }
        qel::BootState s;
        if (qel::ApplyBoot(&s) != 0) {
            std::fprintf(stderr, "quarv-mmc: can't write the boot state\n");
            return 1;
        }
        Print(s);
        return 0;
    }
    return Usage();
}
