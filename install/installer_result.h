// Installer result codes of the manifest steps (they travel in 1805 and 1808).
#pragma once

enum OVRA_InstallerResult : int {
    LST_ERR_NO_APPROPRIATE_SECTION = 3,  // no ImageVersion, Build_No or ALL section
    LST_ERR_NO_OPEN1_PARAM = 5,          // the selected section has no usable Open1
    VER_ESN_MISMATCH = 7,
    VER_VIN_MISMATCH = 8,
    PKG_REVOKED = 22,
};
