#include "manager/child_threads.h"
#include "manager/neighbour_services.h"
#include "platform/kxlog.h"

uint32_t OvraAppID = 0;

// The phone-link consumer-update thread: its queue exists from the manager's
// start, its body comes with its subsystem.
namespace {
eQelStatus BodyNotAvailable(const char* thread) {
    KXLOG_ERR("%s: thread body not available yet, its queue is kept", thread);
    return 0;
}
}  // namespace

eQelStatus Ovra_TethraUpdateOnStart(void*) {
    return BodyNotAvailable("OvraAppConsUpdatThread");
}
eQelStatus Ovra_TethraUpdateOnStop(void*) {
    return 0;
}
