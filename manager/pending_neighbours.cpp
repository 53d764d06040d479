#include "manager/child_threads.h"
#include "manager/neighbour_services.h"
#include "platform/kxlog.h"

// The Wi-Fi provisioning thread: its queue exists from the manager's start,
// its body comes with its subsystem.
namespace {
eQelStatus BodyNotAvailable(const char* thread) {
    KXLOG_ERR("%s: thread body not available yet, its queue is kept", thread);
    return 0;
}
}  // namespace

eQelStatus Ovra_WifiProvisioningOnStart(void*) {
    return BodyNotAvailable("OvraWifiProvThread");
}
eQelStatus Ovra_WifiProvisioningOnStop(void*) {
    return 0;
}
