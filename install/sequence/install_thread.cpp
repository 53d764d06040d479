/*
 * Ties the install thread's message queue to one InstallerManager. Start creates the manager,
 * stores it as the thread's specific data and then attaches a handler table for each message
 * source. Each message then goes through a small static callback, which fetches the manager from
 * the thread data and calls the member bound to that command. Stop deletes the manager, clears the
 * stored pointer and detaches the thread from the dispatcher.
 */
#include "install/sequence/install_thread.h"

#include "frame/ovra_records.h"
#include "install/log_scope.h"
#include "install/sequence/installer_manager.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// Calls member M of the thread's object; 0 when the thread has none.
template <class T, eQelStatus (T::*M)(void*)>
eQelStatus InstallManagerCallback(void* handle) {
    // The handler tables hold plain function pointers, so the member is fixed as a template
    // argument and the object is looked up at each message. The cast is valid only while the
    // stored pointer is a T, as Ovra_InstallOnStart arranges.
    T* object = static_cast<T*>(QelGetThreadSpecificData(handle));
    if (object == nullptr) {
        return 0;
    }
    return (object->*M)(handle);
}

template <eQelStatus (InstallerManager::*M)(void*)>
_QelProtocolCallbackHandler Entry(uint32_t command) {
    return {command, &InstallManagerCallback<InstallerManager, M>};
}

// Tables are separate because each is attached for one sending thread; a new command belongs in
// the table of its sender. Their static storage keeps them alive after the attach call returns.
const _QelProtocolCallbackHandler install_mgr_protocol_handlers[] = {
    Entry<&InstallerManager::OnDownload>(EOVRA_Manager_DownloadRequest),
    Entry<&InstallerManager::OnInstall>(EOVRA_Manager_InstallRequest),
    Entry<&InstallerManager::OnTransactionBRELK>(EOVRA_Manager_Activate_Transaction),
    Entry<&InstallerManager::OnSetResourceReleaseResponse>(
        EOVRA_Installer_SetResourceReleaseResponse),
    Entry<&InstallerManager::OnNewBrelkManifest>(EOVRA_Manager_Consider_NewManifest),
    Entry<&InstallerManager::OnResetPostDil>(EOVRA_Manager_ResetPostDIL),
};
const _QelProtocolCallbackHandler install_self_protocol_handlers[] = {
    Entry<&InstallerManager::ManageDownload>(EOVRA_Installer_StartDownload),
};
const _QelProtocolCallbackHandler install_framework_protocol_handlers[] = {
    Entry<&InstallerManager::ManageDownloadCallbacks>(EOVRA_Installer_DownloadChunk),
    Entry<&InstallerManager::ManageDownloadPauseCallbacks>(EOVRA_Installer_DownloadPause),
    Entry<&InstallerManager::ManageDownloadFailureBczMediumDisconnect>(DOWNLOAD_MediumDisconnected),
};

template <size_t N>
eQelStatus Attach(void* handle, const char* source, const _QelProtocolCallbackHandler (&t)[N]) {
    // N comes from the array's type, so the count passed on follows the table when rows are added
    // or removed.
    const eQelStatus st =
        QelAttachCallbacksToDispatcher(handle, source, t, static_cast<uint32_t>(N), 0);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Could not attach the handlers of %s, status=%d", source, st);
    }
    return st;
}

}  // namespace

eQelStatus Ovra_InstallOnStart(void* handle) {
    OVRA_LOG_SCOPE();
    if (handle == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    auto* manager = new InstallerManager();
    // The manager hands the records over; the thread reaches them through the globals.
    OvraPersistentObjects objects = {};
    // The length must match exactly before the data is read. A mismatch or failed read is logged,
    // but the start goes on.
    if (QelGetMsgLength(handle) != sizeof(objects) ||
        QelGetMsgData(handle, &objects, sizeof(objects)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Start data of InstallThread not available");
    }
    // Must come before the tables are attached, because the callbacks find the manager only here.
    // Until this succeeds the function owns the manager and deletes it on failure; afterwards it
    // belongs to the thread until Ovra_InstallOnStop.
    eQelStatus result = QelSetThreadSpecificData(handle, manager);
    if (result != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelSetThreadSpecificData error, status=%d", result);
        delete manager;
        return result;
    }
    // Every table is attached even when one fails.
    if (Attach(handle, OVRA_MANAGER_THREAD, install_mgr_protocol_handlers) != QEL_STATUS_SUCCESS) {
        result = -2;
    }
    if (Attach(handle, OVRA_INSTALL_THREAD, install_self_protocol_handlers) != QEL_STATUS_SUCCESS) {
        result = -2;
    }
    if (Attach(handle, "USBUPDT_MID", install_framework_protocol_handlers) != QEL_STATUS_SUCCESS) {
        result = -2;
    }
    // A failed attach gives -2 but undoes nothing: the manager stays stored and the tables that
    // did attach stay in place.
    return result;
}

eQelStatus Ovra_InstallOnStop(void* handle) {
    OVRA_LOG_SCOPE();
    if (handle == nullptr) {
        KXLOG_ERR("Thread App Handle Null.");
        return QEL_STATUS_INVALID_HANDLE;
    }
    delete static_cast<InstallerManager*>(QelGetThreadSpecificData(handle));
    // Clearing the pointer keeps later callbacks from using the deleted manager; they find null
    // and return 0.
    QelSetThreadSpecificData(handle, nullptr);
    const char* name = QelGetAppName(handle);
    if (name == nullptr) {
        KXLOG_ERR("QelGetAppName returned NULL");
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    const eQelStatus st = QelDetachServiceFromDispatcher(handle, name);
    return st;
}
