// Files of the cache directory that the manager tests or rotates.
#pragma once

inline constexpr const char* kOvraMgrCacheDir = "/fs/images/ovra_cache/";
// The consumer-update manifest and its companions (".cache", ".prev", ".old").
inline constexpr const char* kOvraCuBomPath = "/fs/images/ovra_cache/CU_BOM.lst";
// The Wi-Fi provisioning manifest.
inline constexpr const char* kOvraProvBomPath = "/fs/images/ovra_cache/Prov_BOM.lst";
// Deletes every downloaded package of the cache (fixed text only).
inline constexpr const char* kOvraClearCachedPackagesCmd =
    "rm -f /fs/images/ovra_cache/*.tar.gz /fs/images/ovra_cache/*.TAR.GZ";
