// Files of the cache through which a consumer update passes its results.
#pragma once

inline constexpr const char* kCuReplyFile = "/fs/images/ovra_cache/ODL";
inline constexpr const char* kCuOdlFile = "/fs/images/ovra_cache/Decoded_ODL.xml";
inline constexpr const char* kCuOdlNewFile = "/fs/images/ovra_cache/Decoded_ODL_bk.xml";
inline constexpr const char* kCuManifestFile = "/fs/images/ovra_cache/CU_BOM.lst";
inline constexpr const char* kCuManifestTempFile = "/fs/images/ovra_cache/CU_BOM_tmp.lst";
inline constexpr const char* kCuSessionStatusFile = "/fs/images/ovra_cache/wcu_session_status.txt";
inline constexpr const char* kCuServiceType1File =
    "/fs/images/ovra_cache/ovra_base64_srvtype1_msgs.txt";
// The cloud's address: server and path, without scheme, on the first line.
inline constexpr const char* kCuAddressFile = "/fs/mp/etc/system/config/DefaultWCU.cfg";

// A reply larger than this is none the cloud sent.
inline constexpr unsigned long kCuMaxReplyBytes = 64ul << 20;
