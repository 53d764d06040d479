// Feeds arbitrary bytes to the Version.inf parser as the text of a version file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/checks/version_inf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    OVRA_InfData record;
    const int result = OVRA_Parse_INF_Text(record, text, "fuzz");
    if (result != 0 && result != VER_ERR_PARSE_VER_INF && result != VER_FILENAME_EMPTY) {
        __builtin_trap();
    }
    if (record.file_count > kOvraInfMaxFiles || record.image_index >= kOvraInfMaxFiles ||
        record.map_file_index >= kOvraInfMaxFiles) {
        __builtin_trap();
    }
    return 0;
}
