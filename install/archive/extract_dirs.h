// Extraction areas of the installations, inside the install cache on the image
// store's file system (the one every extraction space check is made against).
#pragma once

#include <cstdint>

inline constexpr const char* OVRA_IMAGE_STORE_DIR = "/fs/images/";
inline constexpr const char* OVRA_EXTRACT_APPS_DIR = "/fs/images/ovra_installcache/.extract_apps/";
inline constexpr const char* OVRA_EXTRACT_IMAGES_DIR =
    "/fs/images/ovra_installcache/.extract_images/";

// True when `needed` bytes fit into `free` bytes: a package needs strictly less
// than what is free, so a store is never filled to its last byte.
inline bool OVRA_HasRoomFor(uint64_t needed, uint64_t free) {
    return needed < free;
}
