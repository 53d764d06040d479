// Installer result codes of the application and image installations (they
// travel in 1808 and the manager maps them to HMI error texts).
#pragma once

enum OVRA_InstallStepResult : int {
    MEM_NOSPACE_TO_EXTRACT = 15,
    PKG_UNTAR_FAILURE = 21,
    SCRIPT_INSTALL_ERROR = 25,
    USB_LOST_IN_INSTALL = 33,  // an image of a map package could not be extracted
};
