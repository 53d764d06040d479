// Feeds arbitrary bytes through the LST manifest reader as the content of a file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "install/installer_result.h"
#include "install/manifest/lst_model.h"

namespace {

// One scratch file for all inputs, refilled for each of them.
std::FILE* Scratch() {
    static std::FILE* file = std::tmpfile();
    return file;
}

void Require(bool condition) {
    if (!condition) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::FILE* file = Scratch();
    Require(file != nullptr);
    std::rewind(file);
    Require(::ftruncate(::fileno(file), 0) == 0);
    Require(std::fwrite(data, 1, size, file) == size);
    Require(std::fflush(file) == 0);

    OVRA_Lst lst;
    const int result = lst.OVRA_ParseAllSections(file, "fuzz.lst");
    Require(result == LST_OK || result == LST_ERR_NO_SECTION || result == LST_ERR_MALICIOUS_CHAR ||
            result == OVRA_ERROR);
    for (int type = 0; type < kLstSectionSlots; ++type) {
        const OVRA_Section_tag* s = lst.get_ObjSection(type);
        if (s == nullptr) {
            continue;
        }
        Require(type < LST_SECTION_NONE);
        Require(s->open_count >= 0 && s->open_count <= kLstMaxPackages);
        // A manifest the reader accepts holds only package paths that stay in their folder.
        if (result == LST_OK) {
            Require(s->b_malicious_open == 0);
        }
    }
    lst.Reset_Lst_Sections();
    for (int type = 0; type < kLstSectionSlots; ++type) {
        Require(lst.get_ObjSection(type) == nullptr);
    }
    return 0;
}
