// The installation sequence's steps that are not part of the program yet. The
// install thread reaches them only through an installer, and no installer is
// available until the USB, Wi-Fi and phone-link installers land; each step
// logs that it is not available and fails with the general failure. The Part
// that builds a step takes its definition out of this file.
#include "install/install_sequence.h"
#include "install/installer_result.h"
#include "platform/kxlog.h"

namespace {
int NotAvailable(const char* step) {
    KXLOG_ERR("SWHOOK:: %s is not available", step);
    return OVRA_ERROR;
}
}  // namespace

int ovra_instlprocess_core_installation(OVRA_Installer*) {
    return NotAvailable(__func__);
}
