/*
 * Maps a request's type number to the files its checksum depends on, through one constant table.
 * Callers look up the row first and then ask for the path to be checksummed, which is fixed for
 * images but read at call time for the application partition.
 */
#include "vehicle_data/checksum/checksum_types.h"

#include <cstring>

#include "frame/ovra_globals.h"

namespace {

// Both map types share one part number source, but each has its own image and cache file.
const OVRA_CachedChecksumType kCachedTypes[] = {
    {OVRA_PART_GRACENOTES, "Gracenotes", "/fs/Nuance/gracenotes/Version.inf",
     "/fs/rwdata/.chksum/gracenotes.cksum", "/fs/images/gracenotes.img", true},
    {OVRA_PART_APPS, "Application", "/fs/mp/Version.inf", "/fs/rwdata/.chksum/apps.cksum", nullptr,
     false},
    {OVRA_PART_VOICE, "Voice", "/fs/Nuance/Nuance/Version.inf", "/fs/rwdata/.chksum/voice.cksum",
     "/fs/images/voice.img", true},
    {OVRA_PART_NAV_VOICE, "Nav_Voice", "/fs/Nuance/Nav_Data/Version.inf",
     "/fs/rwdata/.chksum/voice_nav.cksum", "/fs/images/voice_nav.img", true},
    {OVRA_PART_MAP, "Map", "/fs/sd/MAP/Version.inf", "/fs/rwdata/.chksum/map.cksum",
     "/fs/images/map.img", true},
    {OVRA_PART_MAP_EXT, "Map", "/fs/sd/MAP/Version.inf", "/fs/rwdata/.chksum/map_ext.cksum",
     "/fs/images/map_ext.img", true},
};

}  // namespace

const OVRA_CachedChecksumType* OVRA_FindCachedChecksumType(uint32_t type) {
    for (const OVRA_CachedChecksumType& row : kCachedTypes) {
        if (row.type == type) {
            return &row;
        }
    }
    return nullptr;
}

std::string OVRA_ChecksummedPath(const OVRA_CachedChecksumType& row) {
    if (row.file != nullptr) {
        return row.file;
    }
    // The length is bounded by the array, so a device name that fills it without a terminator is
    // still read correctly.
    return std::string(gact_part, strnlen(gact_part, sizeof(gact_part)));
}
