/*
 * Accepts a name only when a slot within the clamped file count holds exactly that name and a
 * stored hash.
 */
#include "install/checks/listed_files.h"

#include <algorithm>

bool OVRA_IsListedFile(const OVRA_InfData& record, const std::string& name) {
    const uint32_t count = std::min(record.file_count, kOvraInfMaxFiles);
    for (uint32_t i = 0; i < count; ++i) {
        if (!name.empty() && record.file_name[i] == name && !record.hash_value[i].empty()) {
            return true;
        }
    }
    return false;
}
