// "OvraMgrThread": its start and stop callbacks and the manager's handler tables.
#include <cstring>

#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// Calls member M of the thread's manager; 0 when the thread has none.
template <class T, eQelStatus (T::*M)(void*)>
eQelStatus OvraMgrCallback(void* handle) {
    // The object is the pointer OvraMgrOnStart stored for this thread. The cast from void* is
    // unchecked, so whatever is stored there must be exactly a T*; a pointer to a base class would
    // be misread here.
    T* object = static_cast<T*>(QelGetThreadSpecificData(handle));
    if (object == nullptr) {
        return 0;
    }
    return (object->*M)(handle);
}

// Builds one callback row. The member is a template argument, so each use yields its own plain
// function whose address fits the C-style handler field, with no object to carry along.
// Entry<&QUARV_Mgr::OnMediumConnected>(id) gives {id, &OvraMgrCallback<QUARV_Mgr,
// &QUARV_Mgr::OnMediumConnected>}.
template <eQelStatus (QUARV_Mgr::*M)(void*)>
_QelProtocolCallbackHandler Entry(uint32_t command) {
    return {command, &OvraMgrCallback<QUARV_Mgr, M>};
}

const _QelProtocolCallbackHandler quarv_usb_insert_protocol_handlers[] = {
    Entry<&QUARV_Mgr::OnMediumConnected>(EOVRA_Manager_MediumConnected),
};
const _QelProtocolCallbackHandler quarv_usb_remove_protocol_handlers[] = {
    Entry<&QUARV_Mgr::OnMediumDisConnected>(EOVRA_Manager_MediumDisconnected),
};
// These commands become machine events without passing through a manager method, so a reaction
// that needs the payload has to read it from the application handle itself.
const _QelProtocolEvent quarv_install_protocol_handlers[] = {
    {EOVRA_Manager_DownloadSuccess, evCpyedPackages},
    {EOVRA_Manager_InstallFail, evFail},
    {EOVRA_Manager_LSTAlreadyProcessed, evLSTalreadyProcessed},
    {EOVRA_Manager_ResourceReleaseResponse_Go_to_Download, evReceivedResrcReleaseRes},
};
// The two medium commands are bound here as well as for the USB threads, so a medium change ends
// in the same methods whichever source reports it.
const _QelProtocolCallbackHandler quarv_framework_protocol_handlers[] = {
    Entry<&QUARV_Mgr::OnMediumConnected>(EOVRA_Manager_MediumConnected),
    Entry<&QUARV_Mgr::OnMediumDisConnected>(EOVRA_Manager_MediumDisconnected),
    Entry<&QUARV_Mgr::OnReceiveResourceReleaseResponseMap>(
        EOVRA_Manager_ResourceReleaseResponse_Map),
    Entry<&QUARV_Mgr::OnCUTriggeredInfo>(EOVRA_ManagerCU_Triggered),
    Entry<&QUARV_Mgr::OnUserSelCUTriggeredInfo>(EOVRA_ManagerUserSelCU_Triggered),
    Entry<&QUARV_Mgr::OnReceiveResourceReleaseResponseNavVoice>(
        EOVRA_Manager_ResourceReleaseResponse_NavVoice),
    Entry<&QUARV_Mgr::OnEnteredVHMMode>(EOVRA_Manager_EnteredVHMMode),
};
// The consumer-update threads need two tables each, because a table row carries either events or
// callbacks: "no update" goes straight to the machine, while a found manifest goes through
// ValidateBrelManifestFile first.
const _QelProtocolEvent quarv_wifi_event_handlers[] = {
    {EOVRA_Manager_NoSWUpdateAvailable, evOdl},
};
const _QelProtocolCallbackHandler quarv_wifi_protocol_handlers[] = {
    Entry<&QUARV_Mgr::ValidateBrelManifestFile>(EOVRA_Manager_Found_BOM),
};
// In provisioning a found manifest raises evValidDire directly, without the
// ValidateBrelManifestFile call that the consumer-update tables make.
const _QelProtocolEvent quarv_wifi_prov_protocol_handlers[] = {
    {EOVRA_Manager_NoSWUpdateAvailable, evOdl},
    {EOVRA_Manager_Found_BOM, evValidDire},
};
const _QelProtocolEvent quarv_tethra_event_handlers[] = {
    {EOVRA_Manager_NoSWUpdateAvailable, evOdl},
};
const _QelProtocolCallbackHandler quarv_tethra_protocol_handlers[] = {
    Entry<&QUARV_Mgr::ValidateBrelManifestFile>(EOVRA_Manager_Found_BOM),
};
// OVRA_DIL_RESP raises the same evCuTriggertd that COnPriortiseMediumFoundInInitiation posts by
// itself, so states see one event for both origins.
const _QelProtocolEvent quarv_DIL_protocol_handlers[] = {
    {OVRA_DIL_RESP, evCuTriggertd},
    {OVRA_DIL_POST_RESP, evDilRespForPostDil},
};
// Second table for "InstallThread". Its commands need work in the manager, unlike those of
// quarv_install_protocol_handlers; no command name stands in both, so keep a new one in just one
// of them.
const _QelProtocolCallbackHandler quarv_Download_Err_protocol_handlers[] = {
    Entry<&QUARV_Mgr::OnErrorInDownload>(EOVRA_Manager_DownloadFail),
    Entry<&QUARV_Mgr::OnwaitforResourceReleaseResponse>(
        EOVRA_Manager_WaitforResourceReleaseResponse),
    Entry<&QUARV_Mgr::OnInstallationSuccess>(EOVRA_Manager_InstallSuccess),
    Entry<&QUARV_Mgr::OnMapTypeFound>(EOVRA_Manager_MapPackageFound),
    Entry<&QUARV_Mgr::OnInVHMModePopup_Utility>(EOVRA_Manager_InVHMModePopup_Utility),
    Entry<&QUARV_Mgr::OnStartVHMMode>(EOVRA_Manager_StartVHM),
};
const _QelProtocolEvent quarv_frame_work_thread_event_handlers[] = {
    {EOVRA_Manager_eCALL_Activated, evECallActivated},
    {EOVRA_Manager_AutoUpdateTurnedOFF, evAutoSWUpdateTurnedOFF},
};

// Takes the array by reference so that N is deduced; a plain pointer doesn't compile. For
// quarv_install_protocol_handlers the result is 4.
template <class T, size_t N>
constexpr uint32_t Count(const T (&)[N]) {
    return static_cast<uint32_t>(N);
}

// Exactly one of callbacks and events is set in a row, and count is the length of that one.
// AttachTables tests callbacks first, so a row with both would never attach its events.
struct TableRow {
    // The worker thread names in kTables repeat the initial values of the manager's thread name
    // strings, such as m_installThreadName. Renaming a thread means changing both, or its messages
    // no longer match the source given here.
    const char* source;
    const _QelProtocolCallbackHandler* callbacks;
    const _QelProtocolEvent* events;
    uint32_t count;
};

// Attached in this order; the first failure stops the sequence.
const TableRow kTables[] = {
    {"USBInsertThread", quarv_usb_insert_protocol_handlers, nullptr,
     Count(quarv_usb_insert_protocol_handlers)},
    {"USBRemoveThread", quarv_usb_remove_protocol_handlers, nullptr,
     Count(quarv_usb_remove_protocol_handlers)},
    {"InstallThread", nullptr, quarv_install_protocol_handlers,
     Count(quarv_install_protocol_handlers)},
    {kOvraMainQueue, quarv_framework_protocol_handlers, nullptr,
     Count(quarv_framework_protocol_handlers)},
    {"OvraWifiConsUpdatThread", nullptr, quarv_wifi_event_handlers,
     Count(quarv_wifi_event_handlers)},
    {"OvraWifiConsUpdatThread", quarv_wifi_protocol_handlers, nullptr,
     Count(quarv_wifi_protocol_handlers)},
    {"OvraWifiProvThread", nullptr, quarv_wifi_prov_protocol_handlers,
     Count(quarv_wifi_prov_protocol_handlers)},
    {"OvraAppConsUpdatThread", nullptr, quarv_tethra_event_handlers,
     Count(quarv_tethra_event_handlers)},
    {"OvraAppConsUpdatThread", quarv_tethra_protocol_handlers, nullptr,
     Count(quarv_tethra_protocol_handlers)},
    {kOvraDilThreadName, nullptr, quarv_DIL_protocol_handlers, Count(quarv_DIL_protocol_handlers)},
    {"InstallThread", quarv_Download_Err_protocol_handlers, nullptr,
     Count(quarv_Download_Err_protocol_handlers)},
    {kOvraMainQueue, nullptr, quarv_frame_work_thread_event_handlers,
     Count(quarv_frame_work_thread_event_handlers)},
};

}  // namespace

// Walks kTables and picks the attach call by which pointer is set. On failure the framework's
// status is returned and the rows attached before it stay attached; nothing is rolled back here.
int QUARV_Mgr::AttachTables(void* handle) {
    for (const TableRow& t : kTables) {
        const eQelStatus st =
            t.callbacks != nullptr
                ? QelAttachCallbacksToDispatcher(handle, t.source, t.callbacks, t.count, 0)
                : QelAttachHSMEventsToDispatcher(handle, t.source, t.events, t.count, 0);
        if (st != QEL_STATUS_SUCCESS) {
            return st;
        }
    }
    return 0;
}

// Brings the thread up in a fixed order: store the manager, hand over the persistent objects, run
// Init, build the state tree, register the machine and only then start it. Each step relies on the
// ones before it, and a nonzero result reports a failed start.
eQelStatus OvraMgrOnStart(void* handle) {
    KXLOG_ENTER();
    if (handle == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    QUARV_Mgr* manager = QUARV_Mgr::GetInstance(handle);
    if (manager == nullptr) {
        KXLOG_ERR("Manager object is NULL");
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    // Has to come before messages are dispatched, since OvraMgrCallback finds the manager through
    // this slot and otherwise returns 0 without doing anything.
    eQelStatus st = QelSetThreadSpecificData(handle, manager);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // The start message must carry exactly one OvraPersistentObjects. With another length or a
    // failed read, the error is logged and the start goes on without calling
    // SetPersistentObjsInMgr.
    OvraPersistentObjects objects = {};
    if (QelGetMsgLength(handle) == sizeof(objects) &&
        QelGetMsgData(handle, &objects, sizeof(objects)) == QEL_STATUS_SUCCESS) {
        manager->SetPersistentObjsInMgr(&objects);
    } else {
        KXLOG_ERR("\n QelGetMsgData Failed...\n");
    }
    KXLOG(KX_ZONE_MGR, "Manager thread starting");
    // DeInit runs after an Init that may have stopped halfway, so it must cope with parts that
    // were never set up.
    if (manager->Init(handle) != 0) {
        KXLOG_ERR("Manager Initialization failed");
        manager->DeInit(handle);
        return -2;
    }
    if (manager->BuildStateTree() != 0) {
        KXLOG_ERR("State Machine failed to create");
        return -2;
    }
    // Registration precedes QelStart because OvraMgrOf fetches the manager from the handle's state
    // machine; a reaction run before this line would find none and return null.
    QelSetStateMachine(handle, manager);
    st = manager->QelStart(boost::make_shared<CEventData>(evStart));
    KXLOG(KX_ZONE_MGR, "State Machine started");
    KXLOG_EXIT();
    return st == QEL_STATUS_SUCCESS ? 0 : st;
}

// A missing manager or a failed clearing of the slot is logged but doesn't end the stop, so the
// detach is still tried. The value returned at the end is the status of the detach alone.
eQelStatus OvraMgrOnStop(void* handle) {
    KXLOG_ENTER();
    if (handle == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    auto* manager = static_cast<QUARV_Mgr*>(QelGetThreadSpecificData(handle));
    if (manager == nullptr) {
        KXLOG_ERR("Manager Object Null");
    } else {
        manager->OnStop();
    }
    // Cleared after OnStop, so the manager can still be found through the handle during its own
    // shutdown. From here on OvraMgrCallback gets null and returns 0.
    eQelStatus st = QelSetThreadSpecificData(handle, nullptr);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelSetThreadSpecificData error, status=%d", st);
    }
    // The detach is keyed by the application's name, so without a name there is nothing to detach
    // by.
    const char* name = QelGetAppName(handle);
    if (name == nullptr) {
        KXLOG_ERR("QelGetAppName returned NULL");
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    st = QelDetachServiceFromDispatcher(handle, name);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error detaching service %s from dispatcher, status=%d", name, st);
    }
    KXLOG_EXIT();
    return st;
}
