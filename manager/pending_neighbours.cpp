#include <atomic>

#include "manager/neighbour_services.h"
#include "platform/kxlog.h"

namespace {
void NotAvailable(const char* service) {
    KXLOG_ERR("%s: service not available yet", service);
}
std::atomic<bool> g_inVhmInstaller{false};
}  // namespace

uint32_t OvraAppID = 0;
KXFileCopier g_Copy_Cache_KXFileCopier;

int StopWritePatrolThread() {
    NotAvailable(__func__);
    return -2;
}

int StopDownload() {
    NotAvailable(__func__);
    return -2;
}

bool OVRA_Installer_InVHMMode() {
    return g_inVhmInstaller.load();
}

void OVRA_Installer_SetInVHMMode() {
    g_inVhmInstaller.store(true);
}

bool OVRA_Installer_IsSilent() {
    NotAvailable(__func__);
    return false;
}
