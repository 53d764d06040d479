// Linked into every test program that uses the unit's absolute paths: such a
// program must never run on the host, where it would write to the real /fs or /dev.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <unistd.h>

namespace {

const bool g_insideUnitRoot = [] {
    const char* inside = std::getenv("QUARV_UNITROOT");
    if (inside == nullptr || std::strcmp(inside, "1") != 0) {
        std::fprintf(stderr,
                     "this test program uses the unit's paths: run it through ctest or "
                     "tools/unitroot/quarv-unitroot, never on the host\n");
        ::_exit(2);
    }
    return true;
}();

}  // namespace
