// Installer result codes produced by the package checks (Version.inf parsing,
// version check against the unit, hashes, signed version files); the
// installation passes them on unchanged.
#pragma once

enum OVRA_PackageCheckResult : int {
    VER_ESN_MISMATCH = 7,
    VER_VIN_MISMATCH = 8,
    VER_TIME_LIMIT_EXCEED = 9,
    VER_UNABLE_TO_FIND_VER_FILE = 10,
    VER_ERR_PARSE_VER_INF = 11,
    VER_QPN_EMPTY = 12,
    VER_FILENAME_EMPTY = 13,
    UNSIGN_ERROR = 17,
    SIGN_HASH_VALUE_MISMATCH = 18,
    SIGN_CERTS_NOT_PRESENT_ON_LUMO = 19,
};
