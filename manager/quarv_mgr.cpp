/*
 * Holds the manager's single instance, runs its child threads and answers questions the state
 * machine asks about the last session and the media. Init attaches the message tables and then
 * creates and starts the threads row by row from a table; DeInit stops and destroys them in a
 * separate order. SetPersistentObjsInMgr should come before Init, because the install thread
 * receives those objects when it starts. The session queries read the same objects and answer
 * false while a needed one is missing. Message handlers set member flags, and Post hands events to
 * the state machine.
 */
#include "manager/quarv_mgr.h"

#include <cstring>

#include "frame/ovra_config.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_records.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/update_types.h"
#include "manager/child_threads.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_paths.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

// Set by GetInstance and cleared by the destructor. IsMediumAvailable reads it too, so it must not
// point to a destroyed manager.
QUARV_Mgr* QUARV_Mgr::m_quarvMgr = nullptr;

namespace {

// Name and handle are pointers to members, so one constant table serves without an object;
// `this->*row.handle` picks the field at run time.
struct ChildRow {
    const char* creationLog;
    std::string QUARV_Mgr::*name;
    void* QUARV_Mgr::*handle;
    QelThreadCallback onStart;
    QelThreadCallback onStop;
    // True only for the install thread, which gets the persistent objects as start data. The
    // others start with none.
    bool persistentStartData;
};

// Creation and start order of the child threads.
const ChildRow kChildren[] = {
    {"creating USB Insert Thread", &QUARV_Mgr::m_usbInsertThreadName,
     &QUARV_Mgr::m_hUsbInsertThread, &InsertUsbThreadOnStart, &InsertUsbThreadOnStop, false},
    {"creating USB Remove Thread", &QUARV_Mgr::m_usbRemoveThreadName,
     &QUARV_Mgr::m_hUsbRemoveThread, &RemoveUsbThreadOnStart, &RemoveUsbThreadOnStop, false},
    {"creating software Install Thread", &QUARV_Mgr::m_installThreadName,
     &QUARV_Mgr::m_hInstallThread, &Ovra_InstallOnStart, &Ovra_InstallOnStop, true},
    {"creating WIFI Consumer update Thread", &QUARV_Mgr::m_wifiConsUpdateThreadName,
     &QUARV_Mgr::m_hWifiConsUpdateThread, &Ovra_WifiConUpdateOnStart, &Ovra_WifiConUpdateOnStop,
     false},
    {"creating Tethra Consumer Update Thread", &QUARV_Mgr::m_tethraConsUpdateThreadName,
     &QUARV_Mgr::m_hTethraConsUpdateThread, &Ovra_TethraUpdateOnStart, &Ovra_TethraUpdateOnStop,
     false},
    {"creating WIFI Provisioning update Thread", &QUARV_Mgr::m_wifiProvThreadName,
     &QUARV_Mgr::m_hWifiProvThread, &Ovra_WifiProvisioningOnStart, &Ovra_WifiProvisioningOnStop,
     false},
};
// Taken from the table, so a new row is created and started without further change. Its handle
// must also be added to kTeardown, the only list DeInit walks.
constexpr size_t kChildCount = sizeof(kChildren) / sizeof(kChildren[0]);

// Teardown order of the child threads.
void* QUARV_Mgr::*const kTeardown[] = {
    &QUARV_Mgr::m_hUsbInsertThread, &QUARV_Mgr::m_hUsbRemoveThread,
    &QUARV_Mgr::m_hInstallThread,   &QUARV_Mgr::m_hWifiConsUpdateThread,
    &QUARV_Mgr::m_hWifiProvThread,  &QUARV_Mgr::m_hTethraConsUpdateThread,
};

}  // namespace

QUARV_Mgr::QUARV_Mgr(void* handle) : CQelHSM(handle) {}

QUARV_Mgr::~QUARV_Mgr() {
    // Only the registered instance clears the pointer, so destroying another object would not hide
    // the one in use.
    if (m_quarvMgr == this) {
        m_quarvMgr = nullptr;
    }
}

QUARV_Mgr* QUARV_Mgr::GetInstance(void* handle) {
    // `handle` matters on the first call only; later calls return the existing object whatever
    // they pass.
    if (m_quarvMgr == nullptr) {
        m_quarvMgr = new QUARV_Mgr(handle);
    }
    return m_quarvMgr;
}

int QUARV_Mgr::Init(void* handle) {
    KXLOG_ENTER();
    // The tables come first, so the handlers are bound before a child thread can send its first
    // message. If attaching fails, no thread is created.
    if (AttachTables(handle) != 0) {
        KXLOG_ERR("Attaching callbacks and events failed ");
        KXLOG_EXIT();
        return -2;
    }
    KXLOG(KX_ZONE_MGR, "Attaching callbacks and events Success ");
    if (CreateAndStartAllChildThreads(handle) != 0) {
        KXLOG_ERR("\nThread creation failed.\n");
        KXLOG_EXIT();
        return -2;
    }
    KXLOG_EXIT();
    return 0;
}

// A thread that cannot be created is skipped, but one that cannot be started ends the whole
// sequence with an error. Threads started before that keep running until DeInit.
int QUARV_Mgr::CreateAndStartAllChildThreads(void* handle) {
    KXLOG_ENTER();
    if (handle == nullptr) {
        KXLOG_EXIT();
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    for (size_t i = 0; i < kChildCount; ++i) {
        const ChildRow& row = kChildren[i];
        KXLOG(KX_ZONE_MGR, "%s", row.creationLog);
        void* thread =
            QelCreateChildThread(handle, (this->*row.name).c_str(), row.onStart, row.onStop);
        // Stored before the test, so a failed creation leaves null in the field and DeInit passes
        // over it.
        this->*row.handle = thread;
        if (thread == nullptr) {
            // The thread is missing for this run; the manager goes on without it.
            KXLOG_ERR("Child thread %s could not be created", (this->*row.name).c_str());
            continue;
        }
        OvraPersistentObjects objects = {};
        eQelStatus st;
        if (row.persistentStartData) {
            GetPersistentObjsInMgr(&objects);
            st = QelStartChildThread(handle, thread, sizeof(objects), &objects);
        } else {
            st = QelStartChildThread(handle, thread, 0, nullptr);
        }
        if (st != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("\nThread Start Failed.\n");
            // One line is logged for each thread that will no longer be created. If the third of
            // the six rows fails to start, i is 2 and three lines follow.
            for (size_t j = i + 1; j < kChildCount; ++j) {
                KXLOG_ERR("\nThread Creation failed.\n");
            }
            KXLOG_EXIT();
            // The last row gives -2 and an earlier one QEL_STATUS_INVALID_ARGUMENT. Init treats
            // both alike, as it only tests for non-zero.
            return i + 1 == kChildCount ? -2 : QEL_STATUS_INVALID_ARGUMENT;
        }
    }
    KXLOG_EXIT();
    return 0;
}

int QUARV_Mgr::DeInit(void* handle) {
    KXLOG_ENTER();
    // Without a handle the threads cannot be stopped and their fields stay set, while the timer
    // handles below are still dropped.
    if (handle != nullptr) {
        for (void* QUARV_Mgr::*field : kTeardown) {
            void* thread = this->*field;
            if (thread == nullptr) {
                continue;
            }
            // Each thread is stopped before it is destroyed. Clearing the field afterwards makes a
            // second DeInit skip it.
            QelStopChildThread(handle, thread, 0, nullptr);
            QelDestroyChildThread(handle, thread);
            this->*field = nullptr;
        }
    }
    // Neither is closed: both are kept for the life of the process.
    m_hPauseTimerSender = nullptr;
    m_hPauseTimer = nullptr;
    KXLOG_EXIT();
    return 0;
}

int QUARV_Mgr::OnStop() {
    KXLOG(KX_ZONE_MGR, "Manager stopping");
    return 0;
}

void QUARV_Mgr::SetPersistentObjsInMgr(const OvraPersistentObjects* data) {
    // A null argument leaves the objects set earlier in place.
    if (data == nullptr) {
        KXLOG_ERR("Obj_PersistData is not available l_stPersistentData is NULL");
        return;
    }
    // The records are held by pointer and not copied, so changes made elsewhere are seen here, and
    // the records must outlive the manager.
    m_persistData = data->persistData;
    m_transSession = data->transSession;
    m_installSession = data->installSession;
    m_systemDate = data->systemDate;
}

void QUARV_Mgr::GetPersistentObjsInMgr(OvraPersistentObjects* out) const {
    if (out == nullptr) {
        KXLOG_ERR("l_stPersistentData is NULL");
        return;
    }
    out->persistData = m_persistData;
    out->transSession = m_transSession;
    out->installSession = m_installSession;
    out->systemDate = m_systemDate;
}

bool QUARV_Mgr::IsPOstDilToCloud() const {
    if (m_persistData == nullptr) {
        KXLOG_ERR("m_Obj_PersistData is NULL");
        return false;
    }
    if (m_persistData->ObjSessionStatus.WCU_Success_Post_DIL != 0) {
        KXLOG_INFO("DIL need to be posted");
        return true;
    }
    KXLOG_INFO("No need to post DIL");
    return false;
}

// True when an interrupted update should go on from the cache: the last installation has no status
// set and the copy to the cache was flagged. It applies only while m_firstIdleEntry is set, so a
// later return to idle does not start it again.
bool QUARV_Mgr::IsResumeUpdate() const {
    if (m_installSession == nullptr || m_persistData == nullptr) {
        return false;
    }
    if (!m_firstIdleEntry) {
        KXLOG_INFO("Update not resumed\n");
        return false;
    }
    if (m_installSession->install_status_flag == 0 && m_persistData->Copy_to_cache_flag != 0) {
        KXLOG_INFO("OVRA Manager Update to be resumed so Need to move to Install state\n");
        return true;
    }
    return false;
}

bool QUARV_Mgr::IsResume_WifiProv() const {
    if (m_installSession == nullptr || m_persistData == nullptr || !m_firstIdleEntry) {
        return false;
    }
    // The last session's mode is translated to its medium and kind. Only Wifi provisioning with a
    // recorded download failure qualifies, and the manifest must still exist. That test comes
    // last, so the file system is asked only when the rest fits.
    const OVRA_UpdateTypeRow& last = OVRA_UpdateTypeRowOfMode(m_installSession->update_mode);
    if (last.medium == MEDIUM_WIFI && last.kind == OVRA_MEDIUM_KIND_PROVISIONING &&
        m_persistData->ObjSessionStatus.Binary_Download_Failure != 0 &&
        OVRA_IsFilePresent(kOvraProvBomPath) == 0) {
        KXLOG_INFO("SWHOOK:: OVRA Manager Need to resume / reconnect wifi provisioning");
        return true;
    }
    return false;
}

bool QUARV_Mgr::IsMediumAvailable(uint32_t medium) {
    // Works on the registered instance and does not create one. Before GetInstance, or after the
    // manager is destroyed, each medium counts as unavailable.
    const QUARV_Mgr* m = m_quarvMgr;
    if (m == nullptr) {
        return false;
    }
    switch (medium) {
        case MEDIUM_USB:
            return m->m_usbAvailable;
        case MEDIUM_WIFI:
            return m->m_wifiAvailable;
        case MEDIUM_TETHRA:
            return m->m_tethraAvailable;
        default:
            return false;
    }
}

uint32_t QUARV_Mgr::Get_lastSession_UpdateType() const {
    // A missing session reads as OVRA_MODE_NONE, so callers need no null test of their own.
    return m_installSession != nullptr ? m_installSession->update_mode
                                       : static_cast<uint32_t>(OVRA_MODE_NONE);
}

eQelStatus QUARV_Mgr::OnCUTriggeredInfo(void*) {
    KXLOG_ENTER();
    // Stays set until ValidateBrelManifestFile has dealt with the manifest of this check.
    m_cuTriggered = true;
    // A new check waits for the log it asked for, not the answer of an earlier one.
    m_isRecvDILResponse = false;
    KXLOG(KX_ZONE_MGR_FIELDS, "m_cuTriggered set, m_isRecvDILResponse cleared");
    KXLOG_EXIT();
    return 0;
}

eQelStatus QUARV_Mgr::OnMapTypeFound(void*) {
    KXLOG_ENTER();
    m_mapTypeUpdate = true;
    KXLOG(KX_ZONE_MGR_FIELDS, "m_mapTypeUpdate set");
    KXLOG_EXIT();
    return 0;
}

// Takes ownership of `event`: the caller passes a freshly allocated object and must not delete or
// reuse it. A null `what` posts without a log line.
void QUARV_Mgr::Post(CEventData* event, const char* what) {
    boost::shared_ptr<CEventData> ev(event);
    if (what != nullptr) {
        KXLOG_INFO("%s", what);
    }
    QelPostEvent(ev);
}
