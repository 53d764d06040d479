/*
 * Connects the process to the power manager. PowerRegisterForOnWakeupLevel subscribes the level
 * notifications and attaches the matching resend commands; the dispatcher then calls the
 * OnPowerLevel handlers. Wakeup and suspend records must pass a filter before they reach the QelOn
 * functions, while shutdown records go straight through. For a shutdown or a known suspend type,
 * the work on the record or the cache comes first and a completion message to the power manager
 * last. A failed send is logged and does not change the returned status.
 */
#include "frame/ovra_power.h"

#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_cache_paths.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr uint32_t kWakeupRecordBytes = 24;
constexpr uint32_t kSuspendRecordBytes = 4;
constexpr uint32_t kSuspendNormal = 0;
constexpr uint32_t kSuspendMasterReset = 1;

// A wakeup counts only when the record is exactly 24 bytes long and its leading 32-bit word is 1.
// A 24-byte record with state 0 is turned down, and so is one whose data can't be read.
bool IsWakeupRecord(void* h) {
    if (QelGetMsgLength(h) != kWakeupRecordBytes) {
        return false;
    }
    uint32_t state = 0;
    return QelGetMsgData(h, &state, sizeof(state)) == QEL_STATUS_SUCCESS && state == 1;
}

// A record that fails the test is ignored with success, so the dispatcher sees no error for it.
eQelStatus WakeupIf(void* h) {
    return IsWakeupRecord(h) ? QelOnWakeup(h) : QEL_STATUS_SUCCESS;
}

// The 4 bytes are the size of the suspend type that QelOnSuspend reads. A record of another length
// is dropped with success and gets no answer.
eQelStatus SuspendIf(void* h) {
    return QelGetMsgLength(h) == kSuspendRecordBytes ? QelOnSuspend(h) : QEL_STATUS_SUCCESS;
}

bool SendToPowerManager(uint32_t command) {
    return OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, command, 0, nullptr) == 0;
}

// Each argument is a printf format that must hold exactly one integer conversion, since it is
// passed on with a single flag.
void LogProgressFlags(const char* copy, const char* validation, const char* parsing) {
    if (Obj_PersistData != nullptr) {
        KXLOG_INFO(copy, Obj_PersistData->Copy_to_cache_flag);
        KXLOG_INFO(validation, Obj_PersistData->LST_Validation);
        KXLOG_INFO(parsing, Obj_PersistData->LST_Parse);
    }
}

}  // namespace

eQelStatus OnPowerLevelWakeup(void* h) {
    return WakeupIf(h);
}
eQelStatus OnPowerLevelResume(void* h) {
    return WakeupIf(h);
}
eQelStatus OnPowerLevelResendWakeup(void* h) {
    return WakeupIf(h);
}
eQelStatus OnPowerLevelShutdown(void* h) {
    return QelOnShutdown(h);
}
eQelStatus OnPowerLevelResendShutdown(void* h) {
    return QelOnShutdown(h);
}
eQelStatus OnPowerLevelSuspend(void* h) {
    return SuspendIf(h);
}
eQelStatus OnPowerLevelResendSuspend(void* h) {
    return SuspendIf(h);
}
eQelStatus OnPowerLevelEShutdown(void* h) {
    return QelOnEShutdown(h);
}
eQelStatus OnPowerLevelResendEShutdown(void* h) {
    return QelOnEShutdown(h);
}

eQelStatus PowerRegisterForOnWakeupLevel(void* h, uint32_t level, bool eshutdown) {
    KXLOG_ENTER();
    // The level is only checked, before anything is registered: 3 or 7 returns 9 with no
    // subscription made, while 4, 5 and 6 lead to the same set.
    if (level < 4 || level > 6) {
        KXLOG_ERR("Invalid  Wake-up Power Level Entered Status:0x%x ", 9);
        return 9;
    }
    struct Level {
        const char* name;
        QelCallbackFn handler;
        const char* failure;
    };
    const Level levels[] = {
        {"PwrMgr/Power/Level3", &OnPowerLevelWakeup,
         "QelSubscribeNotificationWithCallback Failed Status:0x%x "},
        {"PwrMgr/Power/LevelS", &OnPowerLevelShutdown,
         "QelSubscribeNotificationWithCallback Failed Status:0x%x "},
        {"PwrMgr/Power/LevelSP", &OnPowerLevelSuspend,
         "QelSubscribeNotificationWithCallback Failed Status:0x%x "},
        {"PwrMgr/Power/LevelRE", &OnPowerLevelResume,
         "QelAttachNotificationCallbacksToDispatcher Failed Status:0x%x "},
        {"PwrMgr/Power/LevelE", &OnPowerLevelEShutdown,
         "QelSubscribeNotificationWithCallback Failed Status:0x%x "},
    };
    // The emergency entry stands last in both tables, so a smaller count leaves it out: without
    // eshutdown the loops cover indices 0 to 3 here and 0 to 2 for the resends. A new entry must
    // go before it, and the counts must grow too.
    const size_t count = eshutdown ? 5 : 4;
    for (size_t i = 0; i < count; ++i) {
        const eQelStatus status =
            QelSubscribeNotificationWithCallback(h, levels[i].name, levels[i].handler);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR(levels[i].failure, status);
            return status;
        }
    }
    struct Resend {
        uint32_t command;
        QelCallbackFn handler;
    };
    const Resend resends[] = {
        {CID_PM_RESEND_WAKEUP, &OnPowerLevelResendWakeup},
        {CID_PM_RESEND_SUSPEND, &OnPowerLevelResendSuspend},
        {CID_PM_RESEND_SHUTDOWN, &OnPowerLevelResendShutdown},
        {CID_PM_RESEND_ESHUTDOWN, &OnPowerLevelResendEShutdown},
    };
    eQelStatus status = QEL_STATUS_SUCCESS;
    // Unlike a failed subscription, a failed attach does not end the loop; the status returned is
    // that of the last attach tried.
    for (size_t i = 0; i < (eshutdown ? 4u : 3u); ++i) {
        status = QelAttachCallbackToDispatcher(h, "PowerManager", resends[i].command,
                                               resends[i].handler);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("QelAttachCallbackToDispatcher Failed Status:0x%x ", status);
        }
    }
    KXLOG_EXIT();
    return status;
}

eQelStatus QelOnShutdown(void*) {
    KXLOG_ENTER();
    // The records stay alive: the manager and install threads keep using
    // them until the process ends.
    if (Obj_PersistData != nullptr) {
        Obj_PersistData->reserved152 = 0;
    }
    LogProgressFlags("\nThe COPY FLAG %d\n", "\nThe LST_validation FLAG %d",
                     "\nThe LST_parsing FLAG %d");
    if (SendToPowerManager(SHUTDOWN_COMPLETE)) {
        KXLOG_INFO("SHUTDOWN_COMPLETE:message sent %x successfully to the PM", SHUTDOWN_COMPLETE);
    } else {
        KXLOG_ERR("SHUTDOWN_COMPLETE:Could not send the message %x to PM", SHUTDOWN_COMPLETE);
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnEShutdown(void*) {
    KXLOG_ENTER();
    if (SendToPowerManager(EMERGENCY_SHUTDOWN_COMPLETE)) {
        KXLOG_INFO("EMERGENCY_SHUTDOWN_COMPLETE:message %x sent successfully to PM",
                   EMERGENCY_SHUTDOWN_COMPLETE);
    } else {
        KXLOG_ERR("EMERGENCY_SHUTDOWN_COMPLETE:Could not send message %x to PM",
                  EMERGENCY_SHUTDOWN_COMPLETE);
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnSuspend(void* h) {
    KXLOG_ENTER();
    // Starts as a value that matches neither known type. A message that can't be read ends with -2
    // and an unknown type with -1, both without a completion message.
    uint32_t type = 0xFFFFFFFF;
    if (QelGetMsgData(h, &type, sizeof(type)) != QEL_STATUS_SUCCESS) {
        return -2;
    }
    if (type == kSuspendNormal) {
        KXLOG_INFO("Normal suspend mode\n");
        LogProgressFlags("COPY FLAG %d", "LST_validation FLAG %d", "LST_parsing FLAG %d");
        if (SendToPowerManager(SUSPEND_COMPLETE)) {
            KXLOG_INFO("SUSPEND_COMPLETE:message sent %x successfully to the PM", SUSPEND_COMPLETE);
        } else {
            KXLOG_ERR("SUSPEND_COMPLETE:Could not send the message %x to PM", SUSPEND_COMPLETE);
        }
        return QEL_STATUS_SUCCESS;
    }
    if (type == kSuspendMasterReset) {
        // Clearing is attempted before the answer goes out, so the power manager hears
        // MASTER_RESET_COMPLETE only after the cache work has ended.
        if (OVRA_MasterReset_ClearCache() == 0) {
            KXLOG_INFO("Cleared contens @ %s", OVRA_CACHE_DIR);
        } else {
            KXLOG_INFO("Cann't clear contens @ %s", OVRA_CACHE_DIR);
        }
        if (SendToPowerManager(MASTER_RESET_COMPLETE)) {
            KXLOG_INFO("MASTER_RESET_COMPLETE: message sent %x successfully to the PM",
                       MASTER_RESET_COMPLETE);
        } else {
            KXLOG_ERR("MASTER_RESET_COMPLETE: Could not send the message %x to PM",
                      MASTER_RESET_COMPLETE);
        }
        return QEL_STATUS_SUCCESS;
    }
    KXLOG_ERR("Invalid suspend type");
    KXLOG_EXIT();
    return -1;
}
