// Vehicle values the other subsystems read: VIN, emergency call, clock and
// ignition count, and the power manager's VHM mode.
#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "vehicle_data/dil/dil_request.h"
#include "manager/quarv_cu_trigger.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/blob/blob_values.h"
#include "vehicle_data/write_patrol.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kManager = "OvraMgrThread";

// The shared end of the date and ignition triggers.
void ActOnTrigger(int32_t verdict, const char* triggeredText) {
    // A verdict of 0 means that the trigger matched; any other value ends here.
    if (verdict != 0) {
        KXLOG_INFO("Consumer update is not triggered");
        return;
    }
    // A non-zero trigger_CU holds back a trigger that has matched: no mark is set and no log is
    // requested.
    if (trigger_CU != 0) {
        KXLOG_INFO("Trigger matches. however, Automatic update not yet turned on");
        return;
    }
    KXLOG_INFO("%s", triggeredText);
    // Marked before the request, so the mark stands even when the request can't be sent.
    // OVRA_BRELK_to_USB_ClearCache removes it on a switch to USB.
    ovra_set_cu_notcomplete();
    if (OVRA_SendDILRequst(0) == 0) {
        KXLOG_INFO(
            "SWHOOK:: Success in Sending request for DIL creation from "
            "[eovra_cu_trigger_dil_req]");
    } else {
        KXLOG_ERR(
            "SWHOOK:: Error in Sending request for DIL creation from "
            "[eovra_cu_trigger_dil_req]");
    }
}

}  // namespace

// Passes the notice on to the manager thread without data. A failed send is logged, and the power
// module's notification still counts as handled.
eQelStatus ovra_entered_VHM_mode(void*) {
    KXLOG(KX_ZONE_ENTRY_EXIT,
          " Received the notification from Power module for entering into VHM mode");
    if (OVRA_SendMessageToQueue(kManager, kSource, EOVRA_Manager_EnteredVHMMode, 0, nullptr) == 0) {
        KXLOG_INFO("OVRA_SendMessageToQueue Success of EOVRA_Manager_EnteredVHMMode msg");
    } else {
        KXLOG_INFO("OVRA_SendMessageToQueue fail of EOVRA_Manager_EnteredVHMMode msg");
    }
    return QEL_STATUS_SUCCESS;
}

// Sets g_eCallActive and wakes the manager thread when the message carries a non-zero byte. A zero
// byte changes nothing here, so the flag keeps its value. The returned status is that of reading
// the message, not of the send to the manager.
eQelStatus OVRAeCallon(void* h) {
    uint8_t active = 0;
    const eQelStatus status = QelGetMsgData(h, &active, sizeof(active));
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("eCall is Active");
    } else {
        KXLOG_ERR("eCall is not Active");
        return status;
    }
    if (active != 0) {
        // Raised before the message goes out, so the manager thread finds it set when it handles
        // the activation.
        g_eCallActive = 1;
        if (OVRA_SendMessageToQueue(kManager, kSource, EOVRA_Manager_eCALL_Activated, 0, nullptr) ==
            0) {
            KXLOG_INFO(
                "Success: Send that eCall activated [EOVRA_Manager_eCALL_Activated] to "
                "OVRA manager Thread");
        } else {
            KXLOG_ERR(
                "Error: Send that eCall activated [EOVRA_Manager_eCALL_Activated] to OVRA "
                "manager Thread");
        }
    } else {
        KXLOG_ERR("eCall callback hit but eCallActive is false");
    }
    return status;
}

eQelStatus OVRAGetVin(void* h) {
    // Zero-filled and larger than a VIN, so after a 17-byte message the buffer still holds a
    // terminator.
    char buffer[20] = {};
    const uint32_t length = QelGetMsgLength(h);
    const eQelStatus status = QelGetMsgData(h, buffer, sizeof(buffer));
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData failed - Status(%d)", status);
        return status;
    }
    // An empty VIN leaves vindata as it is and counts as handled.
    if (buffer[0] == '\0') {
        KXLOG_INFO("Setting default value");
        return QEL_STATUS_SUCCESS;
    }
    // The VIN names files and is sent to the cloud: only a well-formed one is kept.
    const uint32_t read = length < sizeof(buffer) ? length : static_cast<uint32_t>(sizeof(buffer));
    if (!OVRA_IsValidVin(buffer, read)) {
        KXLOG_ERR("VIN from GGC refused: not 17 VIN characters");
        return QEL_STATUS_SUCCESS;
    }
    // Needs kOvraVinLen + 1 bytes in vindata. The check above has passed, so a refused VIN leaves
    // the earlier one in place.
    std::memcpy(vindata, buffer, kOvraVinLen);
    vindata[kOvraVinLen] = '\0';
    KXLOG_INFO("VIN got from GGC = %s", vindata);
    return QEL_STATUS_SUCCESS;
}

// Each complete notice refreshes the shared date. The first one also counts the elapsed day,
// starts the write patrol and tests the date trigger, in that order; a failed count ends the
// sequence before the other two.
eQelStatus OVRA_Get_System_Date(void* h) {
    OVRA_ClockDate clock;
    // The length is tested first, because a shorter message would fill only part of the
    // uninitialised clock.
    if (QelGetMsgLength(h) < sizeof(clock) ||
        QelGetMsgData(h, &clock, sizeof(clock)) != QEL_STATUS_SUCCESS) {
        KXLOG_INFO("System time not got through notification");
        KXLOG_INFO("Didn't hit call back System date");
        return QEL_STATUS_SUCCESS;
    }
    // Stored before the first-time test, so later notices still update the date although they
    // return right after it.
    date = clock;
    if (date_call_back != 0) {
        return QEL_STATUS_SUCCESS;
    }
    KXLOG_INFO("Receiving the date value for the first time");
    // Set before the work below, so a later notice does not repeat it, whatever its outcome.
    date_call_back = 1;
    if (OVRA_Increment_Elapsed_Days_Count() != 0) {
        KXLOG_ERR("Unable to Increment Elapsed days count");
        return QEL_STATUS_SUCCESS;
    }
    KXLOG_INFO("Incremented Elapsed days count successfully");
    StartWritePatrolThread();
    ActOnTrigger(OVRA_Trigger_Wifi_con_update_using_date(), "Consumer update is triggered\n");
    return QEL_STATUS_SUCCESS;
}

// Stores the power manager's count and tests the ignition trigger. A message that is too short,
// unreadable or negative returns -2 and leaves boot_count alone.
eQelStatus OVRA_GetIgnitionCount(void* h) {
    int32_t count = 0;
    if (QelGetMsgLength(h) < sizeof(count) ||
        QelGetMsgData(h, &count, sizeof(count)) != QEL_STATUS_SUCCESS) {
        // An unknown count must not look like a new ignition cycle.
        KXLOG_ERR("Didn't hit the back ignition count");
        return -2;
    }
    KXLOG_INFO("Hit call back for Ignition count");
    KXLOG_INFO("Ignition count value from PM is %d", count);
    // boot_count is unsigned and 64 bits wide: -1 would turn into 18446744073709551615.
    if (count < 0) {
        KXLOG_ERR("Ignition count %d refused", count);
        return -2;
    }
    // Set before the trigger test, which gets no argument and so can't be handed the new count
    // directly.
    boot_count = static_cast<uint64_t>(count);
    ActOnTrigger(OVRA_Trigger_Wifi_con_update_using_ignition_count(),
                 "Consumer update is triggered");
    return QEL_STATUS_SUCCESS;
}

eQelStatus OVRA_BTModuelAvailableCB(void*) {
    OVRA_RequestBtMac();
    return QEL_STATUS_SUCCESS;
}
