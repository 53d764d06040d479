// The background map update: a map package installed one image at a time, in
// two parts (map_new.img, then the rest) when a transaction asks for it.
#pragma once

#include <cstdint>
#include <string>

class OVRA_Installer;

// Messages to the voice manager "VCA_MGR_QUEUE" (no payload).
enum : uint32_t {
    OVRA_VCA_RESTART_REQ = 0x7502,          // voice_nav.img was deleted
    OVRA_BG_MAP_UPDATE_COMPLETED = 0x7503,  // the second map part is installed
};

inline constexpr const char* OVRA_MAP_NEW_IMG = "map_new.img";

// Each returns 0 or an installer result code.
int ovra_part1_bgmapupdate_space_available(OVRA_Installer* installer);
// Frees image space (after the navigation and voice managers released it) and
// runs the first part; MEM_NOSPACE_TO_EXTRACT, with nothing deleted, when even
// the space that can be freed is not enough.
int ovra_part1_bgmapupdate_space_not_available(OVRA_Installer* installer);
int ovra_part1_bkgrnd_mapupdate(OVRA_Installer* installer);
int ovra_part2_bkgrnd_mapupdate(OVRA_Installer* installer);
// Installs one ".img" member of the current package into "/fs/images/"; other
// members are passed over.
int ovra_part_bkgrnd_mapupdate_installation(OVRA_Installer* installer, const char* member);
