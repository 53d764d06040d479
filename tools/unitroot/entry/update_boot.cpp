// Stand-in of the unit's "update_boot -i <QNX-IFS> -m <MLO>": writes the boot
// loader and the operating-system image of the passive slot, then prints its
// result as a decimal number (0 success) on standard output.
//
// Control file "update_boot": "fail" / "fail N" (every / the next N runs print
// 1 and write nothing), "print TEXT" (write the files, print TEXT instead of 0;
// "print" alone prints nothing).
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/mmcfg.h"
#include "platform/unit_control.h"
#include "tools/unitroot/standin_control.h"

namespace {

int Result(int value, const char* why) {
    if (why != nullptr) {
        std::fprintf(stderr, "update_boot: %s\n", why);
    }
    std::printf("%d\n", value);
    return value == 0 ? 0 : 1;
}

bool CopyAtomic(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream data;
    data << in.rdbuf();
    return qel::WriteFileAtomic(to, data.str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string ifs, mlo;
    int opt;
    while ((opt = ::getopt(argc, argv, "i:m:")) != -1) {
        if (opt == 'i') {
            ifs = optarg;
        } else if (opt == 'm') {
            mlo = optarg;
        } else {
            return Result(2, "usage: update_boot -i <QNX-IFS> -m <MLO>");
        }
    }
    if (ifs.empty() || mlo.empty() || optind != argc) {
        return Result(2, "usage: update_boot -i <QNX-IFS> -m <MLO>");
    }
    if (quarv_unitroot::ConsumeFailure("update_boot")) {
        return Result(1, "failing as told by the control file");
    }
    qel::BootState state;
    qel::ReadBootState(&state);
    const std::string ifsTarget = qel::IfsImagePath(qel::OtherSlot(state.active));
    if (!CopyAtomic(ifs, ifsTarget)) {
        return Result(3, "can't write the operating-system image");
    }
    if (!CopyAtomic(mlo, qel::kMloPath)) {
        return Result(4, "can't write the boot loader");
    }
    const quarv_unitroot::ControlLine c =
        quarv_unitroot::ParseControlLine(qel::ReadControl("update_boot"));
    if (c.verb == "print") {
        const std::string line = qel::ReadControl("update_boot");
        const std::string text = line.size() > 6 ? line.substr(6) : std::string();
        std::fputs(text.c_str(), stdout);
        return 0;
    }
    return Result(0, nullptr);
}
