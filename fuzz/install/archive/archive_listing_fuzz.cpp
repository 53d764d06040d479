// The member listing of a package archive as tar prints it (the names come from
// outside the unit).
#include <cstddef>
#include <cstdint>
#include <string>

#include "install/archive/archive_members.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string listing(reinterpret_cast<const char*>(data), size);
    std::string refused;
    const bool accepted = OVRA_CheckArchiveListing(listing, &refused);
    if (accepted && !refused.empty()) {
        __builtin_trap();
    }
    return 0;
}
