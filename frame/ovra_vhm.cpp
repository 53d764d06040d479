/*
 * Sends the power manager the requests to start VHM mode, to complete it and to reboot, and sends
 * the HMI the update progress. Start_VHM and Stop_VHM share the caller's byte pair: byte 0 is set
 * after a start message was sent and cleared after a completion message was sent. A second start
 * without a stop between, or a stop without a start, therefore sends nothing.
 */
#include "frame/ovra_vhm.h"

#include "frame/ovra_globals.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/unit_time.h"

namespace {
constexpr uint32_t kZoneFields = 53;
constexpr const char* kSource = "USBUPDT_MID";
constexpr unsigned kRebootNoticeMs = 10000;
}  // namespace

void set_vhm_mode_flag(uint8_t* pair, uint8_t value) {
    pair[0] = value;
    KXLOG(kZoneFields, "bvhm_enabled flag is set to %d", value);
}

uint8_t get_vhm_mode_flag(uint8_t* pair) {
    KXLOG(kZoneFields, "bvhm_enabled flag is %d", pair[0]);
    return pair[0];
}

// Start_VHM and Stop_VHM neither read nor change byte 1, so the caller has to keep it up to date
// through this pair of accessors.
void set_vhm_entered_flag(uint8_t* pair, uint8_t value) {
    pair[1] = value;
    KXLOG(kZoneFields, "binvhm_mode flag is set to  %d", value);
}

uint8_t get_vhm_entered_flag(uint8_t* pair) {
    KXLOG(kZoneFields, "binvhm_mode flag is %d", pair[1]);
    return pair[1];
}

void Start_VHM(uint8_t* pair) {
    KXLOG_ENTER();
    if (get_vhm_mode_flag(pair) == 0) {
        if (OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, VHMMODE_CMD, 0, nullptr) == 0) {
            KXLOG_INFO("VHMMODE_CMD:message  %x to start VHM sent successfully to the PM",
                       VHMMODE_CMD);
            // Set only after the message was sent, so a failed start can be tried again with the
            // next call.
            set_vhm_mode_flag(pair, 1);
        } else {
            KXLOG_ERR("VHMMODE_CMD:Could not send the message %x to start VHM to PM", VHMMODE_CMD);
        }
    }
    KXLOG_EXIT();
}

void Stop_VHM(uint8_t* pair, uint32_t value) {
    KXLOG_ENTER();
    if (get_vhm_mode_flag(pair) != 0) {
        if (OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, VHMMODE_COMPLETE_CMD, sizeof(value),
                           &value) == 0) {
            KXLOG_INFO("VHMMODE_COMPLETE_CMD:message %x to stop VHM sent successfully to the PM",
                       VHMMODE_COMPLETE_CMD);
            // A failed send leaves the flag set, and a later Stop_VHM sends the completion again.
            set_vhm_mode_flag(pair, 0);
        } else {
            KXLOG_ERR("VHMMODE_COMPLETE_CMD:Could not send the message %x to stop VHM to PM",
                      VHMMODE_COMPLETE_CMD);
        }
    }
    KXLOG_EXIT();
}

int OVRA_RequestPMReboot(int popup) {
    KXLOG_ENTER();
    // Opened before the HMI is told, so with no power manager to reach there is neither a reboot
    // notice nor a wait.
    McHandle sender = McOpenSender("PowerManager");
    if (sender == nullptr) {
        KXLOG_ERR("error in sending cold reboot msg ");
        KXLOG_EXIT();
        return -2;
    }
    // Values other than 1 reboot without notice. A notice that can't be sent does not stop the
    // reboot, and the wait of 10 s, which blocks the calling thread, still takes place.
    if (popup == 1) {
        KXLOG_INFO("Sending Rebooting message %x to HMI_AL", CID_PM_COLD_REBOOT_REQ);
        if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, kSource, OVRA_MSG_REBOOTING, 0, nullptr) == 0) {
            KXLOG_ERR("Sent the message %x successfully to the HMI_AL progress",
                      OVRA_MSG_REBOOTING);
        } else {
            KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_REBOOTING);
        }
        delay(kRebootNoticeMs);  // lets the HMI show the reboot notice
    } else {
        KXLOG_INFO("Rebooting %x without popup", CID_PM_COLD_REBOOT_REQ);
    }
    KXLOG_INFO("Sending %x msg to power module", CID_PM_COLD_REBOOT_REQ);
    const uint32_t kind = 0;
    // The status covers the sending of the request; 0 does not mean that the reboot has begun.
    const int status =
        OVRA_SendInternalMessage(sender, kSource, CID_PM_COLD_REBOOT_REQ, sizeof(kind), &kind);
    if (status == 0) {
        KXLOG_INFO("cold reboot msg sent eStatus %d", status);
    } else {
        KXLOG_INFO("eStatus %d", status);
    }
    McClose(sender);
    KXLOG_EXIT();
    return status;
}

void ovra_show_cuprogressbar(uint8_t percent) {
    KXLOG(kZoneFields, "Sent progress of %d to HMI", percent);
    // Recorded before the send, so the shared status is current even when the HMI can't be
    // reached. The percentage is taken as given, without a range check.
    t_ConsCurrentStatus = percent;
    if (OVRA_SendMcMsg(OVRA_MSGQ_HMI, kSource, OVRA_MSG_CU_PROGRESS, sizeof(percent), &percent) ==
        0) {
        KXLOG_INFO("Sent the message %x successfully to the HMI_AL progress = %d %%",
                   OVRA_MSG_CU_PROGRESS, percent);
    } else {
        KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_CU_PROGRESS);
    }
}
