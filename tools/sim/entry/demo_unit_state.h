// What the demonstration shows of the unit before and after an update: the
// application partitions and the image-update flag, the version records and
// the image store, read from the unit's own files.
#pragma once

#include <string>
#include <vector>

#include "platform/mmcfg.h"

namespace demo {

// One filed version record ("/fs/rwdata/.Version/<part number>_Version.inf").
struct VersionRecord {
    std::string file;
    std::string partNumber;
    std::string version;
    std::string type;
};

struct UnitState {
    qel::BootState boot;
    std::vector<VersionRecord> versions;                             // by file name
    std::vector<std::pair<std::string, unsigned long long>> images;  // image store files, sizes
};

UnitState ReadUnitState();
// Prints the state under the heading `title`, indented.
void ShowUnitState(const std::string& title, const UnitState& state);
// The image-update flag in words.
std::string ImageFlagText(int flag);

}  // namespace demo
