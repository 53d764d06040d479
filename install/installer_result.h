// Installer result codes: the one list of every code the installation produces.
// They travel in 1805 and 1808 and the manager maps them to HMI error texts.
#pragma once

enum OVRA_InstallerResult : int {
    LST_OK = 0,
    LST_DIRECTIVE_ALREADY_PROCESSED = 1,  // answered with 1810
    LST_ERR_NO_SECTION = 2,               // the file is not an LST manifest
    LST_ERR_NO_APPROPRIATE_SECTION = 3,   // no ImageVersion, Build_No or ALL section
    LST_ERR_MALICIOUS_CHAR = 4,  // a hostile entry: illegal character, path escape, line too long
    LST_ERR_NO_OPEN1_PARAM = 5,  // the selected section has no usable Open1
    LST_PKG_FILE_NOT_FOUND = 6,
    VER_ESN_MISMATCH = 7,
    VER_VIN_MISMATCH = 8,
    VER_TIME_LIMIT_EXCEED = 9,
    VER_UNABLE_TO_FIND_VER_FILE = 10,
    VER_ERR_PARSE_VER_INF = 11,
    VER_QPN_EMPTY = 12,
    VER_FILENAME_EMPTY = 13,
    MEM_NOSPACE_TO_COPY = 14,
    MEM_NOSPACE_TO_EXTRACT = 15,
    TETHRA_APP_LOST = 16,       // the phone-link application went away during a download
    WIFI_DOWNLOAD_FAILED = 16,  // a Wi-Fi download failed
    UNSIGN_ERROR = 17,
    SIGN_HASH_VALUE_MISMATCH = 18,
    SIGN_CERTS_NOT_PRESENT_ON_LUMO = 19,
    USB_COPY_INTERRUPTED = 20,
    PKG_UNTAR_FAILURE = 21,
    PKG_REVOKED = 22,
    PKG_DWNLD_PKG_NOT_FOUND = 23,
    INSTALL_ERROR = 24,
    SCRIPT_INSTALL_ERROR = 25,
    BGMAP_ERROR = 27,
    NAV_VOICE_NO_SPACE = 28,      // no room for navigation voice, even without "voice_nav.img"
    POPUP_UTILITY_IN_VHM = 29,    // answered with 1822, no 1807 or 1808
    TETHRA_DOWNLOAD_PAUSED = 30,  // a paused phone-link download
    WIFI_DOWNLOAD_PAUSED = 30,    // a Wi-Fi download stopped by the manager's pause
    DOWNLOAD_IN_BACKGROUND = 31,  // internal: the download goes on in callbacks
    MAP_RESOURCE_RELEASE = 32,    // navigation and voice control must release (1817)
    USB_LOST_IN_INSTALL = 33,
    NAV_VOICE_RESOURCE_RELEASE = 34,  // voice control must release (1817)
    OVRA_ERROR = 35,                  // the general failure of an installation step
};
