// Directories of the update data and of the version records.
#pragma once

inline constexpr const char* OVRA_CACHE_DIR = "/fs/images/ovra_cache/";
inline constexpr const char* OVRA_INSTALL_CACHE_DIR = "/fs/images/ovra_installcache/";
inline constexpr const char* OVRA_VERSION_DIR = "/fs/rwdata/.Version/";
inline constexpr const char* OVRA_PENDING_DIR = "/fs/rwdata/.Pending/";
// Version record of the software delivered with the unit.
inline constexpr const char* OVRA_FACTORY_VERSION_INF = "/fs/mp/Version.inf";
// Every version record file is named by its part number followed by this.
inline constexpr const char* OVRA_VERSION_INF_SUFFIX = "_Version.inf";
// Mode of every directory the system creates and of the scripts it runs.
inline constexpr unsigned int OVRA_DIR_MODE = 0755;
