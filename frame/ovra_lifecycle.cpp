/*
 * Brings the program up under the service framework and starts the manager thread at a normal
 * wake-up. QelOnInitialization loads the persisted records, attaches the message tables, starts
 * the worker threads and asks the power manager for its state. The wake-up can then be seen by
 * PMCurrentState or by QelOnWakeup; both lead to InitializeAtWakeUp, which passes the persisted
 * records to the manager thread. g_wakealreadyrecieved is set once that thread has started and
 * makes both handlers ignore later wake-ups.
 */
#include "frame/ovra_lifecycle.h"

#include <cstring>
#include <new>

#include "consumer_update/wifi_client/wifi_client.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_partitions.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_power.h"
#include "frame/ovra_prov_flags.h"
#include "frame/ovra_sysmgr.h"
#include "frame/ovra_update_check_date.h"
#include "manager/quarv_mgr.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "vehicle_data/checksum/checksum_worker.h"
#include "vehicle_data/dil/dil_request.h"
#include "vehicle_data/interrogation/outbound_router.h"

// Set only after the manager thread was started, so a failed start leaves the next wake-up free to
// try again.
uint8_t g_wakealreadyrecieved = 0;
void* recvMsg_dil = nullptr;
pthread_t gthrdInterrogator{};
pthread_t gthrdBGWorker{};
// Kept when starting the thread fails, so that a retry starts the existing thread and does not
// create a second one.
void* g_hThreadHandle = nullptr;

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr uint32_t kPowerStateWakeup = 1;
constexpr uint32_t kTransportMode = 0x11;
constexpr uint32_t kWakeNormal = 1;
constexpr uint32_t kWakeFromSuspend = 3;
constexpr uint32_t kWakeLowVoltage = 5;

// Creates a plain thread that runs for the life of the process.
void StartPlainThread(pthread_t* id, void* (*body)(void*), void* arg, const char* name) {
    // pthread_create returns its error code directly, and after a failure the id has no defined
    // value, so it must not be used below.
    if (pthread_create(id, nullptr, body, arg) != 0) {
        KXLOG_ERR("Creation of %s failed", name);
        return;
    }
    // Linux allows 16 bytes for a thread name, terminator included, and refuses longer ones; the
    // 23 characters of OvraDILReqHandlerThread would not fit.
    char shortName[16];
    qel::CopyBounded(shortName, name);
    pthread_setname_np(*id, shortName);
    // Nobody joins these threads. The name is set first because the id of a detached thread is no
    // longer valid once the thread has ended.
    pthread_detach(*id);
}

}  // namespace

// Four steps are required and end the initialisation when they fail: the wake-up registration, the
// power manager's table, the persist objects and the main-thread tables. Failures in the other
// steps are logged and the start goes on with what is left.
eQelStatus QelOnInitialization(void* h) {
    KXLOG_ENTER();
    eQelStatus status = PowerRegisterForOnWakeupLevel(h, 4, false);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("PowerRegisterForOnWakeupLevel Failed Status:0x%x", status);
        return status;
    }
    status = OVRA_AttachPowerManagerTable(h);
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR(
            "QelAttachCallbacksToDispatcher to OVRA_PWMProtocolMsgHandlers Failed "
            "Status:0x%x ",
            status);
        return status;
    }
    KXLOG_INFO("QelAttachCallbacksToDispatcher to OVRA_PWMProtocolMsgHandlers is success");

    // The record objects must exist before they are read back here and before a wake-up hands
    // their pointers to the manager thread.
    if (!OVRA_CreatePersistData()) {
        KXLOG_ERR("Can't create persist object");
        return -2;
    }
    if (OVRARegisterImmediatePersistence(h) == 0) {
        KXLOG_INFO("Registration for Immediate Persistence successful");
    } else {
        KXLOG_ERR("Registration for Immediate Persistence failure");
    }
    // Remembers whether a date was read; publishing it has to wait until the notifications are
    // registered further down.
    const bool dateRead = OVRA_ReadBackPersistedRecords();

    // The persistence service can answer a read with data or with a failure, and each answer has
    // its own callback.
    if (QelAttachCallbackToDispatcher(h, "KX_NPPService", NPS_GET_PERS_DATA_FAILED_ACK,
                                      &OVRA_GetPersDataFailedCb) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelAttachCallbackToDispatcher NPS_GET_PERS_DATA_FAILED_ACK Failed");
    }
    if (QelAttachCallbackToDispatcher(h, "KX_NPPService", NPS_GET_PERS_DATA_ACK,
                                      &OVRA_GetPersDataAckCb) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelAttachCallbackToDispatcher NPS_GET_PERS_DATA_ACK Failed");
    }

    status = OVRA_AttachMainThreadTables(h);
    if (status != QEL_STATUS_SUCCESS) {
        return status;  // the published notifications could not be registered
    }
    // The read date becomes the last update check only now that the notification
    // is registered as persisted: published before, it would not be stored, and
    // the read-back below would replace it with the delivery date.
    if (dateRead) {
        OVRA_SendSWCheckdateInfo();
    }

    // The three stored notifications are requested after their registration above. A request that
    // fails is logged, and the values in memory stay as they are.
    if (QelNPReadPersistedData(h, NTFY_OVRA_LAST_UPDATE_CHECK) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to load NTFY_OVRALastUpdateCheck ");
    }
    if (QelNPReadPersistedData(h, NTFY_OVRA_LUMOP_MIDSID) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to load NTFY_OVRA_PERSIST_LumopMIDSID ");
    }
    if (QelNPReadPersistedData(h, NTFY_OVRA_LUMOP_SM_MIDSID) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to load NTFY_OVRA_PERSIST_LumopStatMessgeMIDSID ");
    }

    status = OVRA_SubscribeMainThreadNotifications(h);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Able to register to the notifications from other services Status:0x%x", status);
    } else {
        KXLOG_ERR("Unable to register to the notifications from other services Status:0x%x",
                  status);
    }

    // Announced after the tables are attached and the subscriptions made, so a client that reacts
    // at once finds the message handlers in place.
    const uint32_t available = 1;
    status = QelNPPublishNotification(h, NTFY_OVRA_AVAILABILITY, &available, sizeof(available));
    if (status != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelNPPublish Notification failed:0x%x ", status);
    }

    // The stored flag is copied once here. With 0, an unprovisioned unit, the program also
    // registers with the system manager for the heartbeat.
    provisioningflag = static_cast<uint8_t>(OVRA_Get_ProvFlag());
    if (provisioningflag == 0) {
        KXLOG_INFO("Module is unprovisioned, so registering to heartbeat");
        const int registered = SystemManagerRegistration(h);
        if (registered != 0) {
            KXLOG_ERR("Error: In Registering with the System Manager %d", registered);
        }
    }

    OVRA_StartWorkerThreads();
    // Until this is set, OVRA_Check8GBAutoTrigger returns false without looking at the file
    // system.
    g_is8gbautotrigger = IsLumo8GB() ? 1 : 0;

    status = QelAttachCallbackToDispatcher(h, "VS_OutBoundDiagService", VS_DIAG_OUTBOUND_RESPONSE,
                                           &OVRA_Response_for_Outbound_Data);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Able to register to the notifications from Diagnostic Status:0x%x", status);
    } else {
        KXLOG_ERR("Unable to register to the notifications from Diagnostic Status:0x%x", status);
    }
    // Requested at the end, when the records are loaded and the worker threads were started,
    // because a reply that reports a wake-up may start the manager straight away.
    if (OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, CID_PM_GET_CURRENT_STATE_REQ, 0,
                       nullptr) == 0) {
        KXLOG_INFO("Sent CID_PM_GET_CURRENT_STATE_REQ successfully to the PM");
    } else {
        KXLOG_ERR("Could not send CID_PM_GET_CURRENT_STATE_REQ to PM");
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnStart(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnStop(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnDestroy(void* h) {
    KXLOG_ENTER();
    // The process ends: so do its sessions with other services.
    OVRA_CloseHeartBeatService(h);
    OVRA_CloseCanShadowService(h);
    OVRA_CloseWifiService(h);
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelCreateStateMachine(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelSSFrameworkInterface(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus QelOnDebugDump(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return 13;
}

void OVRA_StartWorkerThreads() {
    KXLOG_ENTER();
    // Zeroed buffer handed to the interrogator thread as its argument. If the allocation fails the
    // thread is still started, with a null argument.
    recvMsg_dil = new (std::nothrow) uint8_t[8]();
    StartPlainThread(&gthrdInterrogator, &OVRA_Handle_ReqstDil, recvMsg_dil,
                     "OvraDILReqHandlerThread");
    // The worker's queue exists before any request can be posted to it.
    StartPlainThread(&gthrdBGWorker, &OVRA_background_worker, OVRA_OpenBackgroundWorkerQueue(),
                     "OVRA Background thread");
    KXLOG_EXIT();
}

// Starts the manager if the power manager reports that the unit is awake and no earlier wake-up
// has done so.
eQelStatus PMCurrentState(void* h) {
    KXLOG_ENTER();
    // Cleared first, so that words a shorter message does not carry read as 0.
    uint32_t words[8] = {};
    // The buffer holds 8 words, 32 bytes. A longer message is refused rather than cut, while a
    // shorter one is accepted.
    if (QelGetMsgLength(h) > sizeof(words)) {
        KXLOG_ERR("Message length is greater than buffer size, so can't proceed !!!");
        return -2;
    }
    if (QelGetMsgData(h, words, sizeof(words)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Unable to get data");
        return -2;
    }
    KXLOG_INFO("Current status from PM = %d", words[0]);
    if (words[0] == kPowerStateWakeup && g_wakealreadyrecieved == 0) {
        // In transport mode the manager is not started and the wake-up is not marked as received,
        // so a later one can still start it.
        if (words[4] == kTransportMode) {
            KXLOG_INFO("LUMO came up with Transport mode");
            return QEL_STATUS_SUCCESS;
        }
        KXLOG_INFO("Status is wakeup, intialize QUARV threads");
        InitializeAtWakeUp(h);
        return QEL_STATUS_SUCCESS;
    }
    KXLOG_INFO("Ignore Wake status message from PM");
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

// Handles the framework's wake-up callback; once the manager runs, further calls return success
// and do nothing.
eQelStatus QelOnWakeup(void* h) {
    KXLOG_ENTER();
    if (g_wakealreadyrecieved != 0) {
        KXLOG_INFO("Wake is already received");
        return QEL_STATUS_SUCCESS;
    }
    // Words 3 and 4 decide what happens and start as 0, which matches none of the known wake-up
    // kinds, so a message too short to hold them does not start the manager.
    uint32_t words[6] = {0, 0xFF, 0xFFFFFFFF, 0, 0, 0};
    if (QelGetMsgLength(h) > sizeof(words)) {
        KXLOG_ERR("Message length is greater than buffer size, so can't proceed !!!");
        return -2;
    }
    if (QelGetMsgData(h, words, sizeof(words)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Unable to get data");
        return -2;
    }
    // Only a normal wake-up starts the manager; any other kind leaves the
    // wake-up open for a later one.
    if (words[3] == kTransportMode) {
        KXLOG_INFO("LUMO came up with Transport mode");
    } else if (words[4] == kWakeNormal) {
        KXLOG_INFO("LUMO came up with normal WakeUp");
        InitializeAtWakeUp(h);
    } else if (words[4] == kWakeFromSuspend) {
        KXLOG_INFO("LUMO - suspend WakeUp");
    } else if (words[4] == kWakeLowVoltage) {
        KXLOG_INFO("LUMO - LVI functionality");
    } else {
        KXLOG_INFO("LUMO wake mode = %d", words[4]);
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

void InitializeAtWakeUp(void* h) {
    KXLOG_ENTER();
    if (Obj_PersistData != nullptr) {
        // Set before the manager thread is started, so the thread finds the flag already raised in
        // the record it is given.
        Obj_PersistData->WakeUp_flag = 1;
    } else {
        KXLOG_ERR("Obj_PersistData = NULL, Obj_PersistData->WakeUp_flag is not set ");
    }
    // The framework copies the start data, so a local record is enough.
    OvraPersistentObjects objects = {Obj_PersistData, ObjTrans_session, ObjInstall_session,
                                     ObjSystem_date};
    // Any nonzero result leaves the wake-up open, and a later wake-up message runs this whole
    // sequence again.
    if (Ovra_Mgr_Initialization(&objects, h) == 0) {
        g_wakealreadyrecieved = 1;
    }
    KXLOG_EXIT();
}

// Returns 0 once the manager thread is started, QEL_STATUS_INVALID_HANDLE without a framework
// handle, and -2 when the thread cannot be created or started.
int Ovra_Mgr_Initialization(OvraPersistentObjects* objects, void* h) {
    KXLOG_ENTER();
    KxLogSetZones(5, 31, 30, 9, 8, 3);
    OVRA_OpenMcHandle();
    // Reported before the thread is created and whatever becomes of it, so a repeated attempt
    // reports it again. A failed send does not hold up the start.
    if (OVRA_SendMcMsg(OVRA_MSGQ_POWER_MANAGER, kSource, WAKEUP_COMPLETE, 0, nullptr) == 0) {
        KXLOG_INFO("WAKEUP_COMPLETE:message sent %x successfully to the PM", WAKEUP_COMPLETE);
    } else {
        KXLOG_ERR("WAKEUP_COMPLETE:Could not send message %x to PM", WAKEUP_COMPLETE);
    }
    // Tested after the report above, so the power manager is told even when no thread can be
    // created.
    if (h == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    // Skipped on a retry after a failed start, when the thread object already exists.
    if (g_hThreadHandle == nullptr) {
        g_hThreadHandle = QelCreateChildThread(h, "OvraMgrThread", &OvraMgrOnStart, &OvraMgrOnStop);
        if (g_hThreadHandle == nullptr) {
            KXLOG_ERR("\nThread Creation failed.\n");
            return -2;
        }
    }
    KXLOG_INFO("\nThread Creation Success.\n");
    if (objects != nullptr) {
        KXLOG_INFO("l_stPersistentData is available in Frame work");
    }
    // The size covers the record of four pointers, not the objects they point to, so the thread
    // works on the same persisted records as the main thread. Without a record the size is 0, to
    // match the null pointer.
    const uint32_t size = objects != nullptr ? sizeof(OvraPersistentObjects) : 0;
    if (QelStartChildThread(h, g_hThreadHandle, size, objects) != 0) {
        KXLOG_ERR("\nThread Start Failed.\n");
        return -2;
    }
    KXLOG_INFO("\nThread started.\n");
    KXLOG_EXIT();
    return 0;
}
