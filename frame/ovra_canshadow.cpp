// Session on the CAN-shadow service while it is available; the VIN itself
// arrives as a notification.
#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_service.h"

namespace {
constexpr const char* kCanShadow = "VS_CANShadow";
constexpr uint32_t kSessionOpened = 1;
constexpr uint32_t kSessionClosed = 3;
}  // namespace

eQelStatus CbOVRAOpen(void*) {
    KXLOG_INFO("CAN SHADOW session opened");
    return QEL_STATUS_SUCCESS;
}

eQelStatus CbOVRAlose(void*) {
    KXLOG_INFO("CAN SHADOW session closed");
    return QEL_STATUS_SUCCESS;
}

void SetupOVRACallbacks(void* h) {
    KXLOG_ENTER();
    // A failed open is logged and the two callbacks are attached all the same.
    const eQelStatus status = QelOpenSession(vs_g_hCANShadow);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("CAN SHADOW QelOpenSession failed - Status(%d)", status);
    }
    QelAttachCallbackToDispatcher(h, kCanShadow, kSessionOpened, &CbOVRAOpen);
    QelAttachCallbackToDispatcher(h, kCanShadow, kSessionClosed, &CbOVRAlose);
    KXLOG_EXIT();
}

void DetachOVRACallbacks(void* h) {
    QelDetachCallbackFromDispatcher(h, kCanShadow, kSessionOpened);
    QelDetachCallbackFromDispatcher(h, kCanShadow, kSessionClosed);
}

// Follows the service's availability, with vs_g_hCANShadow as the state: 1 opens the service if
// the handle is null, any other value closes it if the handle is set. A repeated notification of
// the same kind therefore changes nothing.
eQelStatus OVRA_OnCanShadowAvailability(void* h) {
    KXLOG_ENTER();
    uint32_t available = 0;
    const eQelStatus status = QelGetMsgData(h, &available, sizeof(available));
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to read data");
        // Returns before the handle is looked at, so an unreadable notification leaves an open
        // service open.
        return status;
    }
    if (available == 1) {
        if (vs_g_hCANShadow == nullptr) {
            vs_g_hCANShadow = QelOpenService(h, kCanShadow);
            // The handle stays null after a failed open, so the next notification with 1 tries
            // again.
            if (vs_g_hCANShadow == nullptr) {
                KXLOG_ERR("CAN SHADOW QelOpenService failed");
                return QEL_STATUS_INVALID_HANDLE;
            }
            KXLOG_INFO("CAN SHADOW QelOpenService is done");
            SetupOVRACallbacks(h);
        }
    } else if (vs_g_hCANShadow != nullptr) {
        // The callbacks go before the service they belong to, and the cleared handle lets a later
        // 1 open the service afresh.
        DetachOVRACallbacks(h);
        QelCloseService(h, vs_g_hCANShadow);
        vs_g_hCANShadow = nullptr;
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}
