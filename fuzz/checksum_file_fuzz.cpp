// Feeds arbitrary bytes to the checksum cache's reader as the text of a
// ".cksum" file (or of the Version.inf it falls back on).
#include <cstddef>
#include <cstdint>
#include <string>

#include "vehicle_data/checksum/checksum_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    OVRA_ChecksumFileFields fields;
    OVRA_ParseChecksumText(text, &fields);
    // Every value comes from one line of at most 1023 characters.
    for (const std::string* v :
         {&fields.partNumber, &fields.checksum, &fields.size, &fields.device}) {
        if (v->size() > 1023 || v->find('\n') != std::string::npos) {
            __builtin_trap();
        }
    }
    uint32_t value = 0;
    if (OVRA_ParseChecksumValue(fields.checksum, &value) && fields.checksum.size() > 10) {
        __builtin_trap();
    }
    return 0;
}
