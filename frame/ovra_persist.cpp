/*
 * Keeps the updater's state across restarts by pairing in-memory records with named persistent
 * notifications. The records are first created and registered, then filled by the synchronous
 * read-back, changed in memory while running, and published again through OVRA_Write_ImmPersist.
 * Changing a field stores nothing until its record is published. The module and server id pairs
 * take another path: their stored values arrive later as messages, handled by the two
 * OVRA_GetPersData callbacks. One mutex keeps the record and id publications apart.
 */
#include "frame/ovra_persist.h"

#include <cstring>
#include <mutex>
#include <new>

#include "consumer_update/lumop_ids.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_update_check_date.h"
#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"

// Null until created: this one by OVRA_CreatePersistData, the other three by
// OVRARegisterImmediatePersistence. Once created they are kept and reused, and each user checks
// for null because an allocation can fail.
OVRA_PersistData* Obj_PersistData = nullptr;
OVRA_TransSession* ObjTrans_session = nullptr;
OVRA_InstallSession* ObjInstall_session = nullptr;
OVRA_SystemDate* ObjSystem_date = nullptr;

namespace {

constexpr const char* kSource = "USBUPDT_MID";

// Records are published from several threads; a publication copies what the
// record holds at that moment, one at a time.
std::mutex g_publishMutex;

// Publishes through the persistence service; 0 when it took the data.
int Publish(const char* name, const void* data, uint32_t size) {
    // The sender is opened for this one publication and closed on the way out, so the service may
    // come and go between publications.
    McHandle sender = McOpenSender("KX_NPPService");
    if (sender == nullptr) {
        KXLOG_ERR("%s: persistence service not reachable", name);
        // A service that can't be reached yields a non-zero status, so callers treat it like a
        // refused publication.
        return QEL_STATUS_NOT_FOUND;
    }
    const eQelStatus status = NPPublishNotification(sender, kSource, name, data, size);
    KXLOG_INFO("NPPublishNotification %s status %d", name, status);
    McClose(sender);
    return status;
}

// The sizes come from the structures that are published later, so registration and data stay in
// step. Changing OVRA_LumoPIds also changes the length that OVRA_GetPersDataAckCb accepts.
const _QelNPNotification OVRA_PublishedNotifications[] = {
    {"OVRA/Availability", 4, QEL_NP_TYPE_PLAIN},
    {"OVRA/OVRA_LastUpdateCheck", sizeof(OVRA_LastUpdateCheck), QEL_NP_TYPE_PERSISTED},
    {"OVRA/OVRA_NTFY_LumoPMIDSID", sizeof(OVRA_LumoPIds), QEL_NP_TYPE_PERSISTED},
    {"OVRA/OVRA_NTFY_LumoP_SM_MIDSID", sizeof(OVRA_LumoPIds), QEL_NP_TYPE_PERSISTED},
};

void LogFlag(const char* name, unsigned value) {
    KXLOG_INFO("Obj_PersistData->%s\t\t= %d", name, value);
}

// Takes a reference, so the caller has to rule out a null record first.
void LogUpdateState(const OVRA_PersistData& d) {
    LogFlag("LST_Validation", d.LST_Validation);
    LogFlag("LST_Parse", d.LST_Parse);
    LogFlag("Install_flag", d.Install_flag);
    LogFlag("Copy_to_cache_flag", d.Copy_to_cache_flag);
    LogFlag("Version_Validation_Flag", d.Version_Validation_Flag);
    LogFlag("Wifi_Conn_Timeout_Flag", d.Wifi_Conn_Timeout_Flag);
    LogFlag("Wifi_IP_Timeout_Flag", d.Wifi_IP_Timeout_Flag);
    LogFlag("Wifi_Rx_Error_Limit_Flag", d.Wifi_Rx_Error_Limit_Flag);
    LogFlag("ObjSessionStatus.WiFi_connected", d.ObjSessionStatus.WiFi_connected);
    LogFlag("ObjSessionStatus.ODL_Manifest_Downld_Failure",
            d.ObjSessionStatus.ODL_Manifest_Downld_Failure);
    LogFlag("ObjSessionStatus.Pckg_No_Resume_Download", d.ObjSessionStatus.Pckg_No_Resume_Download);
    LogFlag("ObjSessionStatus.Binary_Download_Failure", d.ObjSessionStatus.Binary_Download_Failure);
    LogFlag("ObjSessionStatus.Post_DIL_Failure", d.ObjSessionStatus.Post_DIL_Failure);
    LogFlag("ObjSessionStatus.WCU_Success_Post_DIL", d.ObjSessionStatus.WCU_Success_Post_DIL);
    LogFlag("automatic_update_flag", d.automatic_update_flag);
    LogFlag("WakeUp_flag", d.WakeUp_flag);
}

// One registration with its log lines, named like the record.
eQelStatus Register(void* h, const char* name, const char* logName, uint32_t size) {
    // The size given here is fixed by the record's type; the later publication and read-back use
    // the same sizeof.
    const eQelStatus status = QelNPRegisterImmediatePersistNotification(h, name, size, 1);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s nor persistent notification registered.", logName);
    } else {
        KXLOG_INFO("%s nor persistent notification registration failed.", logName);
    }
    return status;
}

// The category set here has to agree with the one used for reading: the transaction and install
// records are read back with kOvraPersistFactory, the others with kOvraPersistDefault.
eQelStatus SetFactory(void* h, const char* name, const char* logName) {
    const eQelStatus status = QelNPSetPersistentNotfnType(h, name, kOvraPersistFactory);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s nor persistent notification Persistence Category set to Factory.", logName);
    } else {
        KXLOG_INFO("%s nor persistent notification Category setting failed.", logName);
    }
    return status;
}

// The read is synchronous, so on true the caller can use the record at once. The record must have
// room for size bytes.
bool ReadBack(const char* name, void* record, uint32_t size, uint32_t category) {
    return NPSynchronousReadPersistentData(kSource, name, record, size, category) ==
           QEL_STATUS_SUCCESS;
}

}  // namespace

// Calling it again keeps the existing object and its contents. When memory runs out it returns
// false instead of throwing.
bool OVRA_CreatePersistData() {
    if (Obj_PersistData != nullptr) {
        KXLOG_INFO("Persisted object is already created");
        return true;
    }
    Obj_PersistData = new (std::nothrow) OVRA_PersistData();
    return Obj_PersistData != nullptr;
}

// The result speaks for the install record alone: -2 when its registration fails, otherwise the
// status of setting its category. Failures of the other records show only in the log.
// OVRA_CreatePersistData makes the software update record; here it is only registered.
int OVRARegisterImmediatePersistence(void* h) {
    KXLOG_ENTER();
    Register(h, NTFY_OVRA_PERSIST_SW_UPDATE, "NTFY_OVRANotification_ImmediatePersistent01",
             sizeof(OVRA_PersistData));

    // The check lets this run again without losing the object and its state. If the allocation
    // fails, registration still goes on, as it needs only the size.
    if (ObjTrans_session == nullptr) {
        ObjTrans_session = new (std::nothrow) OVRA_TransSession();
    }
    // The category is set only for a notification that was registered successfully.
    if (Register(h, NTFY_OVRA_PERSIST_TRANSACTION, "NTFY_OVRANotification_ImmediatePersistent03",
                 sizeof(OVRA_TransSession)) == QEL_STATUS_SUCCESS) {
        SetFactory(h, NTFY_OVRA_PERSIST_TRANSACTION, "NTFY_OVRANotification_ImmediatePersistent03");
    }

    if (ObjSystem_date == nullptr) {
        ObjSystem_date = new (std::nothrow) OVRA_SystemDate();
    }
    Register(h, NTFY_OVRA_PERSIST_SYSTEM_DATE, "NTFY_OVRANotification_ImmediatePersistent06",
             sizeof(OVRA_SystemDate));

    Register(h, NTFY_OVRA_PERSIST_IGNITION, "NTFY_OVRANotification_IgnitionCountAtUpdateCheck",
             sizeof(g_IgnitionCountAtUpdtChecked));

    if (ObjInstall_session == nullptr) {
        ObjInstall_session = new (std::nothrow) OVRA_InstallSession();
    }
    // Stays -2 unless the install record gets registered.
    int result = -2;
    if (Register(h, NTFY_OVRA_PERSIST_INSTALL, "NTFY_OVRANotification_ImmediatePersistent04",
                 sizeof(OVRA_InstallSession)) == QEL_STATUS_SUCCESS) {
        result =
            SetFactory(h, NTFY_OVRA_PERSIST_INSTALL, "NTFY_OVRANotification_ImmediatePersistent04");
    }
    KXLOG_EXIT();
    return result;
}

// Each record is read independently, so one failure doesn't keep the others from being restored. A
// record that was never created counts as a failed read. The return value tells only whether the
// system date record was read.
bool OVRA_ReadBackPersistedRecords() {
    KXLOG_ENTER();
    bool dateRead = false;
    // The null test comes first in the condition, so the service is never asked to write into a
    // record that doesn't exist.
    if (Obj_PersistData != nullptr && ReadBack(NTFY_OVRA_PERSIST_SW_UPDATE, Obj_PersistData,
                                               sizeof(OVRA_PersistData), kOvraPersistDefault)) {
        KXLOG_INFO(
            "NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Success with retrieved "
            "data = %d.",
            Obj_PersistData->pkg_installed[0]);
        // Whatever the stored record held in this field is dropped and doesn't carry over into
        // this run.
        Obj_PersistData->reserved152 = 0;
    } else {
        KXLOG_ERR("NPSynchronousReadPersistentData[PERSIST_SW_UPDATE] Failed");
    }

    if (ObjTrans_session != nullptr && ReadBack(NTFY_OVRA_PERSIST_TRANSACTION, ObjTrans_session,
                                                sizeof(OVRA_TransSession), kOvraPersistFactory)) {
        KXLOG_INFO(
            "NPSynchronousReadPersistentData[PERSIST_TRANSACTION_SESSION] Success with "
            "retrieved data is = %d",
            ObjTrans_session->Transaction_flag);
    } else {
        KXLOG_ERR("NPSynchronousReadPersistentData[PERSIST_TRANSACTION_SESSION] Failed");
    }

    if (ObjSystem_date != nullptr && ReadBack(NTFY_OVRA_PERSIST_SYSTEM_DATE, ObjSystem_date,
                                              sizeof(OVRA_SystemDate), kOvraPersistDefault)) {
        KXLOG_INFO("NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Success");
        KXLOG_INFO("The retrieved data for system date %d-%d-%d", ObjSystem_date->year,
                   ObjSystem_date->month, ObjSystem_date->day);
        KXLOG_INFO("The retrieved data for triggering consumer update in next cycle is = %d",
                   ObjSystem_date->trigger_cons_updt_next_cycle);
        dateRead = true;
    } else {
        KXLOG_ERR("NPSynchronousReadPersistentData[PERSIST_SYSTEM_DATE] Failed.");
    }

    // This value is a plain global, so there is no object to check.
    if (ReadBack(NTFY_OVRA_PERSIST_IGNITION, &g_IgnitionCountAtUpdtChecked,
                 sizeof(g_IgnitionCountAtUpdtChecked), kOvraPersistDefault)) {
        KXLOG_INFO(
            "NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Success Last Update "
            "checked at Ignition %llu.",
            static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
    } else {
        KXLOG_ERR("NPSynchronousReadPersistentData[PERSIST_IGNITION_COUNT] Failed");
    }

    if (ObjInstall_session != nullptr &&
        ReadBack(NTFY_OVRA_PERSIST_INSTALL, ObjInstall_session, sizeof(OVRA_InstallSession),
                 kOvraPersistFactory)) {
        KXLOG_INFO("NPSynchronousReadPersistentData[PERSIST_INSTALL_SESSION] Success");
        KXLOG_INFO("The retrieved data(Install Status Flag) is = %d",
                   ObjInstall_session->install_status_flag);
    } else {
        KXLOG_ERR("NPSynchronousReadPersistentData[PERSIST_INSTALL_SESSION] Failed");
    }
    KXLOG_EXIT();
    return dateRead;
}

eQelStatus OVRA_RegisterPublishedNotifications(void* h) {
    return QelNPRegisterNotifications(
        h, OVRA_PublishedNotifications,
        sizeof(OVRA_PublishedNotifications) / sizeof(OVRA_PublishedNotifications[0]));
}

// The switch selects name, record and size, and some cases refresh the record first; the
// publication at the end is common to them. It returns -2 for an unknown index or a record that
// doesn't exist, otherwise the status of the publication.
int OVRA_Write_ImmPersist(int index) {
    KXLOG_ENTER();
    // Held until return, including the call of OVRA_SendSWCheckdateInfo below. The mutex is not
    // recursive, so nothing called from here may enter this function or
    // OVRA_PublishNotification_LumoPModIDServerID on the same thread.
    std::lock_guard<std::mutex> lock(g_publishMutex);
    const char* name = nullptr;
    const void* record = nullptr;
    uint32_t size = 0;
    switch (index) {
        case PERSIST_SW_UPDATE:
            name = NTFY_OVRA_PERSIST_SW_UPDATE;
            // May be null; the common check after the switch catches that.
            record = Obj_PersistData;
            size = sizeof(OVRA_PersistData);
            if (Obj_PersistData != nullptr) {
                LogUpdateState(*Obj_PersistData);
            }
            break;
        case PERSIST_TRANSACTION_SESSION:
            name = NTFY_OVRA_PERSIST_TRANSACTION;
            record = ObjTrans_session;
            size = sizeof(OVRA_TransSession);
            if (ObjTrans_session != nullptr) {
                KXLOG_INFO("ObjTrans_session->Transaction_flag = %d",
                           ObjTrans_session->Transaction_flag);
            }
            break;
        case PERSIST_INSTALL_SESSION:
            name = NTFY_OVRA_PERSIST_INSTALL;
            record = ObjInstall_session;
            size = sizeof(OVRA_InstallSession);
            break;
        case PERSIST_SYSTEM_DATE:
            name = NTFY_OVRA_PERSIST_SYSTEM_DATE;
            record = ObjSystem_date;
            size = sizeof(OVRA_SystemDate);
            if (ObjSystem_date != nullptr) {
                // The date of this update check is the clock's current one.
                ObjSystem_date->year = date.year;
                ObjSystem_date->month = date.month;
                ObjSystem_date->day = date.day;
                ObjSystem_date->hour = date.hour;
                ObjSystem_date->minute = date.minute;
                ObjSystem_date->second = date.second;
                // Called once the new date is in the record and before the record itself is
                // published.
                OVRA_SendSWCheckdateInfo();
            }
            break;
        case PERSIST_IGNITION_COUNT:
            name = NTFY_OVRA_PERSIST_IGNITION;
            // The current count is copied first, so memory and storage agree: with boot_count at
            // 120, both hold 120 afterwards, and the next read-back restores 120.
            g_IgnitionCountAtUpdtChecked = boot_count;
            record = &g_IgnitionCountAtUpdtChecked;
            size = sizeof(g_IgnitionCountAtUpdtChecked);
            KXLOG_INFO("Ignition count Value persisting is %llu",
                       static_cast<unsigned long long>(g_IgnitionCountAtUpdtChecked));
            break;
        default:
            KXLOG_ERR("Invalid Notification");
            KXLOG_EXIT();
            return -2;
    }
    // Reached when the record was not created or its allocation failed; without this check a null
    // pointer would go to the service with a non-zero size.
    if (record == nullptr) {
        KXLOG_ERR("Data to be persisted is NULL");
        KXLOG_EXIT();
        return -2;
    }
    const int status = Publish(name, record, size);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("%s Immediate persistent notification published.", name);
    } else {
        KXLOG_ERR("%s Immediate persistent notification publication failed", name);
    }
    KXLOG_EXIT();
    return status;
}

// Clears the progress of a software update: its step flags and the three package arrays. The
// session status, the Wi-Fi timeout flags, automatic_update_flag and WakeUp_flag are left as they
// are.
void OVRA_ResetPersistData() {
    KXLOG_ENTER();
    if (Obj_PersistData != nullptr) {
        OVRA_PersistData& d = *Obj_PersistData;
        d.LST_Validation = 0;
        d.LST_Parse = 0;
        d.Copy_to_cache_flag = 0;
        d.Version_Validation_Flag = 0;
        d.Install_flag = 0;
        std::memset(d.pkg_copied, 0, sizeof(d.pkg_copied));
        std::memset(d.pkg_validated, 0, sizeof(d.pkg_validated));
        std::memset(d.pkg_installed, 0, sizeof(d.pkg_installed));
    }
    // Published at once, so a restart doesn't bring the old progress back. Without a record this
    // only logs and returns -2 inside, and nothing is stored.
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    KXLOG_EXIT();
}

// The counterpart of OVRA_ResetPersistData: it resets the session status and leaves the update
// progress alone.
void OVRA_ResetCUPersistData() {
    KXLOG_ENTER();
    if (Obj_PersistData != nullptr) {
        // Assigning a fresh object resets the whole session status, so a field added to the
        // structure later is covered too.
        Obj_PersistData->ObjSessionStatus = OVRA_SessionStatus();
    }
    OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
    if (Obj_PersistData != nullptr) {
        const OVRA_SessionStatus& s = Obj_PersistData->ObjSessionStatus;
        KXLOG_INFO(
            "Cleared session: WiFi_connected = %d ODL_Manifest_Downld_Failure = %d "
            "Pckg_No_Resume_Download = %d Binary_Download_Failure = %d "
            "Post_DIL_Failure = %d WCU_Success_Post_DIL = %d",
            s.WiFi_connected, s.ODL_Manifest_Downld_Failure, s.Pckg_No_Resume_Download,
            s.Binary_Download_Failure, s.Post_DIL_Failure, s.WCU_Success_Post_DIL);
    }
    KXLOG_EXIT();
}

namespace {
// Acts only on a change: with the flag at 0, the first call with 1 stores it and sends the date
// information, and a second call with 1 just logs. Without a date record the request is dropped.
void SetCuNotComplete(uint8_t value) {
    if (ObjSystem_date == nullptr) {
        KXLOG_ERR(" object ObjSystem_date = NULL, so can't clear CU flag");
        return;
    }
    if (ObjSystem_date->trigger_cons_updt_next_cycle == value) {
        if (value != 0) {
            KXLOG_INFO("ObjSystem_date->trigger_cons_updt_next_cycle is already set");
        } else {
            KXLOG_INFO("ObjSystem_date->trigger_cons_updt_next_cycle is already cleared");
        }
        return;
    }
    // Stored before the send, so OVRA_SendSWCheckdateInfo runs with the new value in place. The
    // assignment itself changes only memory.
    ObjSystem_date->trigger_cons_updt_next_cycle = value;
    OVRA_SendSWCheckdateInfo();
}
}  // namespace

// The flag lives in the date record, so OVRA_ReadBackPersistedRecords restores it after a restart
// if that record was published with it.
void ovra_set_cu_notcomplete() {
    SetCuNotComplete(1);
}

void ovra_clear_cu_notcomplete() {
    SetCuNotComplete(0);
}

// A null session gives 0, which the caller can't tell from a cleared flag.
uint8_t get_Transaction_flag(const OVRA_TransSession* session) {
    return session != nullptr ? session->Transaction_flag : 0;
}

uint8_t get_bstart_2ndPartofMap_flag(const OVRA_PersistData* data) {
    const uint8_t value = data != nullptr ? data->bstart_2ndPartofMap : 0;
    KXLOG(KX_ZONE_ENTRY_EXIT, "bstart_2ndPartofMap flag is %d", value);
    return value;
}

// Changes memory only; to survive a restart the record must be published with
// OVRA_Write_ImmPersist(PERSIST_SW_UPDATE). A null record is left alone.
void set_bstart_2ndPartofMap_flag(OVRA_PersistData* data, uint8_t value) {
    if (data != nullptr) {
        data->bstart_2ndPartofMap = value;
    }
    KXLOG(KX_ZONE_ENTRY_EXIT, "bstart_2ndPartofMap flag is set to  %d", value);
}

// 0 publishes g_LumpIDs, and any other value publishes g_LumpStatusIDs. Takes the publish lock, so
// it must not be called by code that already holds it.
void OVRA_PublishNotification_LumoPModIDServerID(int which) {
    std::lock_guard<std::mutex> lock(g_publishMutex);
    if (which == 0) {
        Publish(NTFY_OVRA_LUMOP_MIDSID, &g_LumpIDs, sizeof(g_LumpIDs));
    } else {
        Publish(NTFY_OVRA_LUMOP_SM_MIDSID, &g_LumpStatusIDs, sizeof(g_LumpStatusIDs));
    }
}

// Takes no lock, unlike the other publishers, so it can also run while OVRA_Write_ImmPersist holds
// the mutex.
void OVRA_PublishNotification_LastUpdateCheckData() {
    Publish(NTFY_OVRA_LAST_UPDATE_CHECK, &g_LastUpdateCheckData, sizeof(g_LastUpdateCheckData));
}

// Receives a stored record from the persistence service. Only the two id pairs are taken over
// here; the name of the notification decides which one is meant.
eQelStatus OVRA_GetPersDataAckCb(void* h) {
    KXLOG_ENTER();
    const char* name = QelGetLastNotification(h);
    // strcmp and the log need a real string, so a null name is replaced first.
    const char* shown = name != nullptr ? name : "";
    KXLOG_INFO("Ack :: NPS_GET_PERS_DATA_ACK RECEIVED for %s", shown);
    // -1 stands for a notification that is not one of the id pairs.
    int which = -1;
    if (std::strcmp(shown, NTFY_OVRA_LUMOP_MIDSID) == 0) {
        which = kLumoPIdsVehicleLog;
    } else if (std::strcmp(shown, NTFY_OVRA_LUMOP_SM_MIDSID) == 0) {
        which = kLumoPIdsStatus;
    }
    if (which < 0) {
        return QEL_STATUS_SUCCESS;  // rebuilt from the date record at initialisation
    }
    const uint32_t length = QelGetMsgLength(h);
    // The length must match exactly, so data stored with another layout of OVRA_LumoPIds is
    // refused instead of being partly copied.
    if (length != sizeof(OVRA_LumoPIds)) {
        KXLOG_ERR("Error: Mismatch in size of persisted data [%d bytes] [required data = %d bytes]",
                  static_cast<int>(length), static_cast<int>(sizeof(OVRA_LumoPIds)));
        return -2;
    }
    // Read into a local first: if the read fails, the counters in use keep their values.
    OVRA_LumoPIds read;
    if (QelGetMsgData(h, &read, sizeof(read)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error: Receiving data");
        return -2;
    }
    OVRA_Set_LumoP_IDs(which, read);  // the counters may already be in use on other threads
    KXLOG_INFO("Persistence: Module ID = %d\t Server ID = %d", read.module_id, read.server_id);
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

// Handles the answer that a stored record could not be delivered, by giving each known record its
// own fallback. Here the notification's name is the message data itself, whereas
// OVRA_GetPersDataAckCb asks the dispatcher for it.
eQelStatus OVRA_GetPersDataFailedCb(void* h) {
    KXLOG_ENTER();
    // One byte longer than the longest name and zeroed, and the read below leaves out the last
    // byte, so the text stays terminated even when the name fills the buffer.
    char name[kQelMaxNotificationName + 1] = {};
    if (QelGetMsgData(h, name, sizeof(name) - 1) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Failed to get message data");
        return QEL_STATUS_SUCCESS;
    }
    if (std::strcmp(name, NTFY_OVRA_LAST_UPDATE_CHECK) == 0) {
        KXLOG_INFO("Notification matched");
        // The date is worked out by correction, while the id pairs fall back to defaults.
        OVRA_CorrectLastUpdateCheckedDate();
    } else if (std::strcmp(name, NTFY_OVRA_LUMOP_MIDSID) == 0) {
        KXLOG_INFO("Failed ack [Persistency] = %s", name);
        // 0 and 1 select the pair as in OVRA_PublishNotification_LumoPModIDServerID: 0 belongs to
        // NTFY_OVRA_LUMOP_MIDSID, 1 to NTFY_OVRA_LUMOP_SM_MIDSID.
        OVRA_SetDefaultLumoPMIDSID(0);
    } else if (std::strcmp(name, NTFY_OVRA_LUMOP_SM_MIDSID) == 0) {
        KXLOG_INFO("Failed ack [Persistency] = %s", name);
        OVRA_SetDefaultLumoPMIDSID(1);
    } else {
        // Other records need no fallback here, so the failure is only logged.
        KXLOG_INFO("Failed ack [Persistency] = %s", name);
    }
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}
