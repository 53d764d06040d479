/*
 * Posts the install thread's answers to the manager's queue through one function, which logs a
 * failed send and returns its status without a retry; error answers are first packed into a record
 * of three values.
 */
#include "install/sequence/manager_messages.h"

#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"

int OVRA_SendToManager(uint32_t command, uint32_t length, const void* data) {
    const int st =
        OVRA_SendMessageToQueue(OVRA_MANAGER_THREAD, OVRA_INSTALL_THREAD, command, length, data);
    if (st != 0) {
        KXLOG_ERR("Message couldn't send: %u from InstallThread to OvraMgrThread", command);
    }
    return st;
}

int OVRA_SendErrorToManager(uint32_t command, uint32_t result, uint32_t phase, uint32_t thirdWord) {
    const OvraErrorInfo info = {result, phase, thirdWord};
    KXLOG_INFO("Sending %u with error %u in phase %u", command, result, phase);
    return OVRA_SendToManager(command, sizeof(info), &info);
}
