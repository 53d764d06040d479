// Defaults for the lifecycle callbacks and the version record a program may
// leave out (tools and tests that run a dispatcher); the program's own
// definitions take their place at link time.
#include "platform/qel_lifecycle.h"

#define QEL_WEAK __attribute__((weak))

QEL_WEAK CQelVersion g_QelVersion(kQelInterfaceMajor, kQelInterfaceMinor, 0);

QEL_WEAK eQelStatus QelOnInitialization(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelCreateStateMachine(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelSSFrameworkInterface(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelOnStart(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelOnStop(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelOnDestroy(void*) {
    return QEL_STATUS_SUCCESS;
}
QEL_WEAK eQelStatus QelOnDebugDump(void*) {
    return QEL_STATUS_SUCCESS;
}
