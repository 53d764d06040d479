// The manager's two ways of sending: to the system's own threads (source
// "OvraMgrThread") and to the HMI (destination row 1, source "USBUPDT_MID").
#pragma once

#include <cstdint>

#include "frame/ovra_msgq.h"
#include "manager/quarv_mgr_ids.h"

inline int OvraMgrSendToThread(const char* queue, uint32_t command, uint32_t length = 0,
                               const void* data = nullptr) {
    return OVRA_SendMessageToQueue(queue, kOvraMgrThreadName, command, length, data);
}

inline int OvraMgrSendToHmi(uint32_t command, uint32_t length = 0, const void* data = nullptr) {
    return OVRA_SendMcMsg(OVRA_MSGQ_HMI, kOvraMainQueue, command, length, data);
}
