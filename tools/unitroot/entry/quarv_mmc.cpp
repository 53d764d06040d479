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
#include "tools/unitroot/empty_folder.h"

namespace {

void Print(const qel::BootState& s) {
    std::printf("active=%s\npassive=%s\nnext=%s\nimage_update=%d\n",
                qel::PartitionDevice(s.active).c_str(),
                qel::PartitionDevice(qel::OtherSlot(s.active)).c_str(),
                qel::PartitionDevice(s.next).c_str(), s.imageUpdate);
}

bool ClearTmp() {
    std::string error;
    if (!unitroot::EmptyFolder("/tmp", "", &error)) {
        std::fprintf(stderr, "quarv-mmc: %s\n", error.c_str());
        return false;
    }
    return true;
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
