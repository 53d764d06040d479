// Entry and exit actions of the manager's states.
#include <string>

#include "frame/ovra_config.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "vehicle_data/dil/dil_request.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/sequence/post_installation.h"
#include "install/update_types.h"
#include "manager/neighbour_services.h"
#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_paths.h"
#include "manager/quarv_send.h"
#include "manager/quarv_states.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/write_patrol.h"

#define STATELOG(...) KXLOG(KX_ZONE_HSM, __VA_ARGS__)

namespace {

// Runs `body` between the state's entry or exit log lines; a missing manager
// is logged and gives -2.
template <class F>
eQelStatus Action(const char* what, CQelState* state, F&& body) {
    STATELOG("%s of %s +", what, state->QelGetName().c_str());
    eQelStatus result = 0;
    // The lookup is made anew for each action, and OvraMgrOf throws when a link to the manager is
    // missing. Only CNullPointerException is caught, whether it comes from the lookup or from the
    // body; another exception would leave the function without the closing log line.
    try {
        QUARV_Mgr* manager = OvraMgrOf(state);
        result = body(manager);
    } catch (const CNullPointerException& e) {
        KXLOG(KX_ZONE_MGR, "Exception %s", e.what());
        result = -2;
    }
    STATELOG("%s of %s -", what, state->QelGetName().c_str());
    return result;
}

// For states with nothing to undo. It writes the same pair of lines as Action but does not look up
// the manager, so a missing one can't make the exit fail.
eQelStatus LogOnlyExit(CQelState* state) {
    STATELOG("QelOnExit of %s +", state->QelGetName().c_str());
    STATELOG("QelOnExit of %s -", state->QelGetName().c_str());
    return 0;
}

// The outcome is only logged and not returned, so a state entry that uses this still gives 0 after
// a failed send and posts no event about it. The name serves the log alone.
void SendLogged(const char* queue, uint32_t command, uint32_t length, const void* data,
                const char* name) {
    if (OvraMgrSendToThread(queue, command, length, data) == 0) {
        KXLOG_INFO("Sent %s to %s", name, queue);
    } else {
        KXLOG_ERR("Could not send %s to %s", name, queue);
    }
}

// OVRA_IsFilePresent gives 0 for a file that is there, so the comparison turns the answer into a
// plain yes or no. The checks of kOvraProvBomPath below follow the same convention.
bool CuBomCached() {
    return OVRA_IsFilePresent(kOvraCuBomPath) == 0;
}

}  // namespace

// A provisioning medium goes before the prioritized one and is mapped with the provisioning kind.
// The entry of sIdle resets it to MEDIUM_NONE, after which a download counts as an ordinary update
// again.
uint32_t QUARV_Mgr::DownloadUpdateType() const {
    if (m_provisioningMedium == MEDIUM_NONE) {
        return PrioritizedUpdateType();
    }
    return OVRA_UpdateTypeOf(m_provisioningMedium, OVRA_MEDIUM_KIND_PROVISIONING);
}

// Looks at the prioritized medium alone, even while a provisioning medium is set;
// DownloadUpdateType is the one that takes provisioning into account.
uint32_t QUARV_Mgr::PrioritizedUpdateType() const {
    return OVRA_UpdateTypeOf(m_prioritizedMedium, OVRA_MEDIUM_KIND_UPDATE);
}

// Decides whether unfinished work goes on. An update to resume comes first and posts
// evCopiedInLastIgnition, which the tree leads to sInstallation. Next comes provisioning, resumed
// through a message to the main queue. Otherwise nothing is posted and the machine stays here
// until an event arrives from elsewhere.
eQelStatus CsIdle::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [this](QUARV_Mgr* m) {
        // The flag is dropped at the end of this entry, so a pending post-installation is finished
        // on the first entry and not on each return to idle.
        if (m->m_firstIdleEntry) {
            OVRA_FinishPendingPostInstallation();
        }
        // Taken before the provisioning medium is reset and the transaction is handled, so the
        // choice below rests on what was found on entry.
        const bool resume = m->IsResumeUpdate();
        m->m_provisioningMedium = MEDIUM_NONE;
        const int transaction = m->HandleTransaction();
        KXLOG_INFO("Transaction Handling status =%d", transaction);
        const bool resumeProvisioning = m->IsResume_WifiProv();
        if (resume) {
            // The value travels with the event: the entry of sInstallation reads it and sends 1 as
            // the resume byte to the install thread.
            QelPostEvent(boost::make_shared<CBoolData>(evCopiedInLastIgnition, true));
            KXLOG_INFO("posted event evCopiedInLastIgnition in sIdle");
        } else if (resumeProvisioning ||
                   (transaction != 0 && OVRA_IsFilePresent(kOvraProvBomPath) == 0)) {
            // Reached by an explicit provisioning resume, or without one when the transaction
            // status is not 0 and the provisioning list is still on the unit.
            if (OVRA_SendMessageToQueue(kOvraMainQueue, kOvraMainQueue,
                                        OVRA_WIFI_PROV_RESUME_DOWNLOAD, 0, nullptr) == 0) {
                KXLOG_INFO("Sent OVRA_WIFI_PROV_RESUME_DOWNLOAD");
            } else {
                KXLOG_ERR("Could not send OVRA_WIFI_PROV_RESUME_DOWNLOAD");
            }
        } else {
            KXLOG_INFO("waiting for event evCuTriggertd from DIL thread ");
        }
        m->m_firstIdleEntry = false;
        return 0;
    });
}

eQelStatus CsIdle::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

// Makes the prioritized medium the current one and chooses the way on: evCuTriggertd leads to
// sPreConsumerUpdate and evActivate to sActivation. When no case fits, no event is posted and the
// machine stays here.
eQelStatus CsInitiation::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [this](QUARV_Mgr* m) {
        m->m_currentMedium = m->m_prioritizedMedium;
        // Without a medium the entry still returns 0 but posts nothing, so only an event from
        // elsewhere moves the machine on.
        if (m->m_currentMedium == MEDIUM_NONE) {
            KXLOG_ERR("SWHOOK:: Prioritized medium is invalid @ Initiation State!");
            return 0;
        }
        // Goes on at once for a USB stick, for a DIL response already received, during
        // provisioning, or for a cached list without a new trigger. With Wi-Fi, m_cuTriggered set,
        // the list cached and no response yet, the last test fails and the next branch waits for
        // the DIL thread instead.
        if (m->m_currentMedium == MEDIUM_USB || m->m_isRecvDILResponse ||
            m->m_provisioningMedium != MEDIUM_NONE || (CuBomCached() && !m->m_cuTriggered)) {
            QelPostEvent(evCuTriggertd);
            KXLOG_INFO("evCuTriggertd event posted");
        } else if (m->m_cuTriggered) {
            KXLOG_INFO("waiting for event evCuTriggertd from DIL thread ");
        } else if (m->IsPOstDilToCloud()) {
            KXLOG_INFO("Post DIL to cloud ");
            QelPostEvent(evActivate);
        }
        return 0;
    });
}

eQelStatus CsInitiation::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

// Makes sure there is a package list before the download. When the list is cached or the medium
// needs none, evValidDire moves the machine on to sDownload. Otherwise a request goes to the
// thread for that medium, and the machine stays here until an event reports the outcome.
eQelStatus CsPreConsumerUpdate::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [this](QUARV_Mgr* m) {
        const uint32_t medium = m->m_prioritizedMedium;
        if (medium == MEDIUM_NONE) {
            KXLOG_ERR("SWHOOK:: Invalid Medium found in preConsumerUpdate");
            return 0;
        }
        // Both media must be Wi-Fi. With Wi-Fi prioritized but another provisioning medium set,
        // the ordinary update path below is taken.
        if (medium == MEDIUM_WIFI && m->m_provisioningMedium == MEDIUM_WIFI) {
            const uint32_t request[8] = {4, 1, 0, MEDIUM_WIFI, 0, 0, 0, 0};
            // A failed send is logged and does not hold up provisioning; the list is looked for in
            // either case.
            if (OVRA_SendMcMsg(OVRA_MSGQ_BT, kOvraMainQueue, NW_BT_CON_REQ_MSG_ID, sizeof(request),
                               request) == 0) {
                KXLOG_INFO("Sent NW_BT_CON_REQ_MSG_ID to BT_MID");
            } else {
                KXLOG_ERR("Could not send NW_BT_CON_REQ_MSG_ID to BT_MID");
            }
            // Anything but 0 means the list is missing and must be requested; a list already there
            // makes the request needless.
            if (OVRA_IsFilePresent(kOvraProvBomPath) != 0) {
                const uint32_t type = OVRA_UpdateTypeOf(medium, OVRA_MEDIUM_KIND_PROVISIONING);
                SendLogged(m->m_wifiProvThreadName.c_str(), EOVRA_Manager_WIFI_ProvisioningRequest,
                           sizeof(type), &type, "EOVRA_Manager_WIFI_ProvisioningRequest");
            } else {
                QelPostEvent(evValidDire);
                KXLOG_INFO("evValidDire event posted by skipping Prov_BOM.lst file download");
            }
            return 0;
        }
        if (medium == MEDIUM_WIFI || medium == MEDIUM_TETHRA) {
            // A new trigger overrides the cache: with m_cuTriggered set the list is requested
            // again even if a copy exists.
            if (CuBomCached() && !m->m_cuTriggered) {
                QelPostEvent(evValidDire);
                KXLOG_INFO(
                    medium == MEDIUM_WIFI
                        ? "evValidDire event posted by skipping CU_BOM.lst file download using wifi"
                        : "evValidDire event posted by skipping CU_BOM.lst file download using "
                          "tethra");
                return 0;
            }
            // Done only when a new list is about to be requested. The cached path has returned by
            // now, so it leaves the manifest file as it is.
            m->RenameBrelManifestFile();
            const uint32_t type = m->PrioritizedUpdateType();
            if (medium == MEDIUM_WIFI) {
                SendLogged(m->m_wifiConsUpdateThreadName.c_str(), EOVRA_Manager_WIFI_UpdateRequest,
                           sizeof(type), &type, "EOVRA_Manager_WIFI_UpdateRequest");
            } else {
                SendLogged(m->m_tethraConsUpdateThreadName.c_str(),
                           EOVRA_Manager_TETHRA_UpdateRequest, sizeof(type), &type,
                           "EOVRA_Manager_TETHRA_UpdateRequest");
            }
            return 0;
        }
        // The remaining media, USB among them, have no list to fetch here and go on to the
        // download at once.
        QelPostEvent(evValidDire);
        KXLOG_INFO("evValidDire event posted");
        return 0;
    });
}

eQelStatus CsPreConsumerUpdate::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

eQelStatus CsDownload::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [this](QUARV_Mgr* m) {
        KXLOG_INFO("SWHOOK:: Entering downloading, Calcelling Write Patrol");
        // Comes before the type is checked, so the patrol is stopped even when the download is
        // turned down below.
        StopWritePatrolThread();
        const uint32_t type = m->DownloadUpdateType();
        KXLOG_INFO("SWHOOK:: Priorized medium @ sDownload =  %d", m->m_prioritizedMedium);
        if (type == OVRA_UPDATE_NONE) {
            KXLOG_ERR("Invalid update type\n");
            // The tree leads this event to sError, so an unusable type does not leave the machine
            // sitting in sDownload.
            QelPostEvent(evNetError);
            return 0;
        }
        // Laid out like the release answer, with the update type first and the package kind
        // second.
        const uint32_t request[2] = {type, OVRA_PKG_KIND_NONE};
        if (OvraMgrSendToThread(m->m_installThreadName.c_str(), EOVRA_Manager_DownloadRequest,
                                sizeof(request), request) == 0) {
            KXLOG_INFO(
                "SWHOOK:: Success in Send download request to OVRA Manager for the medium = %d",
                type);
        } else {
            KXLOG_ERR("SWHOOK:: Error in Send download request to OVRA Manager for the medium = %d",
                      type);
        }
        return 0;
    });
}

eQelStatus CsDownload::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

// Stops the write patrol and then asks the install thread to install, with one byte that tells a
// resumed installation from a fresh one.
eQelStatus CsInstallation::QelOnEntry(boost::shared_ptr<CEventData> event) {
    return Action("qelOnEntry", this, [event](QUARV_Mgr* m) {
        KXLOG_INFO("SWHOOK:: Entering installation, Calcelling Write Patrol");
        StopWritePatrolThread();
        uint8_t resume = 0;
        // The cast gives null for an event of another type and for no event at all, and resume
        // then stays 0. The event that sIdle posts carries true and gives 1.
        if (auto* flag = dynamic_cast<CBoolData*>(event.get())) {
            resume = flag->value ? 1 : 0;
            KXLOG_INFO("Whether Resume USB Update or Not  = %d ", resume);
        }
        SendLogged(m->m_installThreadName.c_str(), EOVRA_Manager_InstallRequest, sizeof(resume),
                   &resume, "EOVRA_Manager_InstallRequest");
        return 0;
    });
}

eQelStatus CsInstallation::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

eQelStatus CsActivation::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [](QUARV_Mgr* m) {
        // Once a request has been made, entering this state again leaves at once, so a second DIL
        // is not asked for while the flag is set.
        if (m->m_dilRequestSent) {
            KXLOG_INFO(
                "SWHOOK:: Already Sent request for DIL creation from "
                "[eovra_genarate_dil_to_post_req]");
            return 0;
        }
        int sent;
        if (OVRA_Check8GBAutoTrigger()) {
            KXLOG_INFO("SWHOOK:: 8GB & No GN, trigger update");
            // Set before the request goes out, so the mark is already in place when an answer
            // arrives.
            ConsUpdt_triggered = 1;
            sent = OVRA_SendDILRequst(4);
        } else {
            KXLOG_INFO("SWHOOK:: NON 8GB Module - Post DIL");
            sent = OVRA_SendDILRequst(3);
        }
        KXLOG_INFO("DIL request status %d", sent);
        m->m_dilRequestSent = true;
        return 0;
    });
}

eQelStatus CsActivation::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}

eQelStatus CsECallActivated::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [](QUARV_Mgr* m) {
        Stop_VHM(&m->GetVhmState()->bvhm_enabled, 0);
        return 0;
    });
}

// The cache is cleared on leaving the state, while the entry only ends VHM mode. No manager is
// needed for it, so this does not go through Action and the cache is cleared even if the manager
// could not be found.
eQelStatus CsECallActivated::QelOnExit(boost::shared_ptr<CEventData>) {
    STATELOG("QelOnExit of %s +", QelGetName().c_str());
    OVRA_MasterReset_ClearCache();
    STATELOG("QelOnExit of %s -", QelGetName().c_str());
    return 0;
}

// Reads the error record from the message the manager is handling, lets the handler for its phase
// act, shows the code and tells the HMI. A wrong size, a failed read or an unknown phase gives -2,
// but the steps at the end still run: evRecovErr is posted, which the tree leads back to sIdle.
eQelStatus CsError::QelOnEntry(boost::shared_ptr<CEventData>) {
    return Action("qelOnEntry", this, [this](QUARV_Mgr* m) {
        void* handle = m->QelGetAppHandle();
        // VHM mode ends whatever brought the machine here.
        Stop_VHM(&m->GetVhmState()->bvhm_enabled, 0);
        eQelStatus result = 0;
        OvraErrorInfo info = {};
        // The size must match exactly before the record is read. Otherwise no handler runs, no
        // code is shown and the HMI gets no message.
        if (QelGetMsgLength(handle) != sizeof(info)) {
            KXLOG_ERR("Can't read data Invalid Message size received.");
            result = -2;
        } else if (QelGetMsgData(handle, &info, sizeof(info)) != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Error info not available");
            result = -2;
        } else {
            KXLOG_INFO("Error info is %d:and error happened in phase%d", info.result, info.phase);
            switch (info.phase) {
                case OVRA_PHASE_DOWNLOAD:
                    m->ErrorHandlingInDownload(&info);
                    break;
                case OVRA_PHASE_INSTALL:
                    m->ErrorHandlingInInstall(&info);
                    break;
                // These two phases have no handler of their own, but their error code still goes
                // through the display check and the HMI is still told.
                case OVRA_PHASE_VERSION_VALIDATION:
                case OVRA_PHASE_PRE_INSTALL:
                    break;
                default:
                    result = -2;
                    break;
            }
            // Has to be asked before the flag is dropped below.
            if (m->m_isUserSelCUTriggered) {
                ovra_clear_cu_cachedata_while_autoupdateoff();
            }
            const std::string text = QUARV_Mgr::ovraReturnErrorCode(info.result);
            // The medium counts as well as the code, so the same error may be shown for one medium
            // and only logged for another.
            if (QUARV_Mgr::IsErrorCodeShown(text, m->m_prioritizedMedium)) {
                m->ovra_show_errcode(text.c_str());
            } else {
                KXLOG_INFO("No Error code to display");
            }
            if (OvraMgrSendToHmi(OVRA_MSG_ERROR_STATE) == 0) {
                KXLOG_INFO("Sent the message %x successfully to the HMI_AL\n",
                           OVRA_MSG_ERROR_STATE);
            } else {
                KXLOG_ERR("Could not send the message %x to HMI_AL\n", OVRA_MSG_ERROR_STATE);
            }
        }
        // Dropped even when no record could be read, so a later run does not pass for one the user
        // selected.
        m->m_isUserSelCUTriggered = false;
        QelPostEvent(evRecovErr);
        return result;
    });
}

eQelStatus CsError::QelOnExit(boost::shared_ptr<CEventData>) {
    return LogOnlyExit(this);
}
