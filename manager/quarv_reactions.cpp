// The internal reactions of the manager's machine.
#include <cstring>

#include "frame/ovra_config.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_paths.h"
#include "manager/quarv_send.h"
#include "manager/quarv_states.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

// Turns events that the machine handles inside a state into follow-up work. Each reaction hands
// its body to React, which gets the manager through OvraMgrOf and returns the same state, or null
// when a CNullPointerException was thrown because the state, its handle or a manager of the right
// type was missing. The bodies decide by the media and the DIL flag kept in the manager, then post
// the next event or send a command to a worker thread or the HMI. One link runs between them:
// COnCuTriggertdInIdle sets the flag that COnPriortiseMediumFoundInInitiation reads.
QUARV_Mgr* OvraMgrOf(CQelState* state) {
    if (state == nullptr) {
        throw CNullPointerException();
    }
    void* handle = state->QelGetAppHandle();
    if (handle == nullptr) {
        throw CNullPointerException();
    }
    // The cast gives null both when no machine is registered and when the registered one is of
    // another type, so one test covers both cases.
    auto* manager = dynamic_cast<QUARV_Mgr*>(QelGetStateMachine(handle));
    if (manager == nullptr) {
        throw CNullPointerException();
    }
    return manager;
}

namespace {

// Runs `body` with the state's manager; a missing one is logged and gives null.
template <class F>
CQelState* React(const char* name, CQelState* state, F&& body) {
    KXLOG(KX_ZONE_MGR, "%s", name);
    try {
        QUARV_Mgr* manager = OvraMgrOf(state);
        // A return inside a body leaves only the lambda, and React still returns the state. A
        // CNullPointerException thrown by the body is caught here too and gives null; other
        // exceptions pass through to the caller.
        body(manager);
    } catch (const CNullPointerException& e) {
        KXLOG(KX_ZONE_MGR, "Exception %s", e.what());
        return nullptr;
    }
    return state;
}

}  // namespace

// Remembers the DIL answer instead of posting an event, so that a medium found later need not wait
// for it.
CQelState* COnCuTriggertdInIdle::QelReaction(CQelState* state) {
    return React("COnCuTriggertdInIdle", state,
                 [](QUARV_Mgr* m) { m->set_isRecvDILResponse_flag(); });
}

CQelState* COnPriortiseMediumFoundInInitiation::QelReaction(CQelState* state) {
    return React("COnPriortiseMediumFoundInInitiation", state, [state](QUARV_Mgr* m) {
        // Copied before the test for MEDIUM_NONE, so having no prioritized medium also resets the
        // current one.
        m->m_currentMedium = m->m_prioritizedMedium;
        KXLOG_INFO("Priority medium= %d ", m->m_currentMedium);
        if (m->m_currentMedium == MEDIUM_NONE) {
            return;
        }
        // A stick starts at once, other media need the DIL answer. With MEDIUM_WIFI and the flag
        // false nothing is posted, and the machine moves on when OVRA_DIL_RESP raises
        // evCuTriggertd; with the flag true the event is posted here.
        if (m->m_currentMedium == MEDIUM_USB || m->m_isRecvDILResponse) {
            state->QelPostEvent(evCuTriggertd);
            KXLOG_INFO("posted Event evCuTriggertd ");
        } else {
            KXLOG_INFO("waiting for event evCuTriggertd from DIL thread ");
        }
    });
}

// Only announces the switch: m_currentMedium is left as it was, unlike in
// COnPriortiseMediumFoundInInitiation. With MEDIUM_NONE no event is posted.
CQelState* COnPriortiseMediumFoundInPreCU::QelReaction(CQelState* state) {
    return React("COnPriortiseMediumFoundInPreCU", state, [state](QUARV_Mgr* m) {
        if (m->m_prioritizedMedium != MEDIUM_NONE) {
            state->QelPostEvent(evswitchedMedium);
            KXLOG_INFO("posted Event evswitchedMedium ");
        }
    });
}

CQelState* COnPauseDownload::QelReaction(CQelState* state) {
    return React("COnPauseDownload", state, [state](QUARV_Mgr* m) {
        KXLOG_INFO(
            "SWHOOK:: Prioritized Medium found in Download, Switch from Current medium [%d] to new "
            "Medium [%d]",
            m->m_currentMedium, m->m_prioritizedMedium);
        if (m->m_currentMedium == MEDIUM_USB) {
            // A copy from the stick can't be paused: the download waits for its
            // 1804 or 1805, so that the update is installed or its failure shown.
            KXLOG_INFO("SWHOOK:: The USB copy goes on; its result is awaited");
            return;
        }
        // The pause goes to the medium being left, which is why m_currentMedium must not be
        // overwritten with the prioritized one before this call. The false marks a pause that
        // isn't caused by an eCall.
        m->PauseDownloadfrmCurrentMedium(m->m_currentMedium, false);
        state->QelPostEvent(evWaitStopDownload);
        KXLOG_INFO("posted Event evWaitStopDownload ");
    });
}

// Here the pause is requested whatever the current medium is, with no exception for USB as in
// COnPauseDownload, and true tells the callee that an eCall is the cause. The request goes out
// before the event that leaves the download.
CQelState* COnECallactivedDuringDowload::QelReaction(CQelState* state) {
    return React("COnECallactivedDuringDowload", state, [state](QUARV_Mgr* m) {
        m->PauseDownloadfrmCurrentMedium(m->m_currentMedium, true);
        state->QelPostEvent(evMovetoeCallState);
        KXLOG_INFO(
            "Posted Event [evMovetoeCallState] for state transition [download -> eCallActivated]");
    });
}

// Posts the same event as the download case but requests no pause, as
// PauseDownloadfrmCurrentMedium concerns downloads only.
CQelState* COnECallactivedDuringInstall::QelReaction(CQelState* state) {
    return React("COnECallactivedDuringInstall", state, [state](QUARV_Mgr*) {
        state->QelPostEvent(evMovetoeCallState);
        KXLOG_INFO(
            "Posted Event [evMovetoeCallState] for state transition [Installation -> "
            "eCallActivated]");
    });
}

// Neither a download nor an installation has to be halted here, so the transition event is all
// that is posted.
CQelState* COnECallactivedDuringPreCUorIdle::QelReaction(CQelState* state) {
    return React("COnECallactivedDuringPreCUorIdle", state, [state](QUARV_Mgr*) {
        state->QelPostEvent(evMovetoeCallState);
        KXLOG_INFO(
            "Posted Event [evMovetoeCallState] for state transition [Idle/PreConsumerUpdate -> "
            "eCallActivated]");
    });
}

// Forwards the two words of the release message unchanged to the install thread as its download
// request. The payload is read from the message now being handled, so this must run while that
// message is current.
CQelState* COnReceiveResrcReleaseResp::QelReaction(CQelState* state) {
    return React("COnReceiveResrcReleaseResp", state, [](QUARV_Mgr* m) {
        void* handle = m->QelGetAppHandle();
        uint32_t request[2] = {0, 0};
        // The length must match exactly: with 4 bytes instead of 8 the error is logged and no
        // download request is sent.
        if (QelGetMsgLength(handle) != sizeof(request) ||
            QelGetMsgData(handle, request, sizeof(request)) != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Could not get  the Package type data.");
            return;
        }
        // The download of every medium waits for the release, not only a stick's.
        if (m->m_prioritizedMedium != MEDIUM_USB && m->m_prioritizedMedium != MEDIUM_WIFI &&
            m->m_prioritizedMedium != MEDIUM_TETHRA) {
            return;
        }
        if (OvraMgrSendToThread(m->m_installThreadName.c_str(), EOVRA_Manager_DownloadRequest,
                                sizeof(request), request) == 0) {
            KXLOG_INFO(
                "SWHOOK:: Success in Send download request to OVRA Manager for the medium = %d",
                request[0]);
        } else {
            KXLOG_ERR("SWHOOK:: Error in Send download request to OVRA Manager for the medium = %d",
                      request[0]);
        }
    });
}

// Closes a session that found no update: answers the HMI if the user had asked, clears the cached
// manifest and packages, then goes idle. A failing step is at most logged, so evIdle is posted in
// each case.
CQelState* COnSoftwareUpdateNotFound::QelReaction(CQelState* state) {
    return React("COnSoftwareUpdateNotFound", state, [state](QUARV_Mgr* m) {
        void* handle = m->QelGetAppHandle();
        uint8_t userSelected = 0;
        // One byte is enough and extra bytes are ignored. If it can't be read, the value is set
        // back to 0, so the search counts as not started by the user and the HMI gets no answer,
        // while the clean-up still runs.
        if (QelGetMsgLength(handle) < 1 ||
            QelGetMsgData(handle, &userSelected, sizeof(userSelected)) != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Could not get  the dil threads message data.");
            userSelected = 0;
        }
        if (userSelected != 0) {
            const uint8_t started = 1;
            if (OvraMgrSendToHmi(OVRA_USER_SELECT_CU_START_RES, 1, &started) == 0) {
                KXLOG_INFO(
                    "Sent the message %x [OVRA_USER_SELECT_CU_START_RES with %d] successfully to "
                    "the HMI_AL",
                    OVRA_USER_SELECT_CU_START_RES, started);
            } else {
                KXLOG_ERR(
                    "Could not send the message %x [OVRA_USER_SELECT_CU_START_RES with %d] to "
                    "HMI_AL",
                    OVRA_USER_SELECT_CU_START_RES, started);
            }
        }
        // Names /fs/images/ovra_cache/CU_BOM.lst.cache, the companion file; CU_BOM.lst itself
        // isn't removed here.
        const std::string cached = std::string(kOvraCuBomPath) + ".cache";
        if (OVRA_Remove_Files(cached.c_str()) == 0) {
            KXLOG_INFO("Removed file %s successfully", cached.c_str());
        } else {
            KXLOG_INFO("Could not remove file %s", cached.c_str());
        }
        // Because of -f, rm also succeeds when no package matches, so the log line below doesn't
        // prove that something was deleted.
        if (OVRA_ExecuteShellCommand(kOvraClearCachedPackagesCmd) == 0) {
            KXLOG_INFO("Cleared copied packages @ %s", kOvraMgrCacheDir);
        }
        state->QelPostEvent(evIdle);
        KXLOG_INFO("posted Event evIdle ");
    });
}

CQelState* COnDilResponsePostDil::QelReaction(CQelState* state) {
    return React("COnDilResponsePostDil", state, [state](QUARV_Mgr* m) {
        // Stays null for MEDIUM_USB and MEDIUM_NONE, which have no consumer-update thread to tell.
        // The pointers taken below belong to strings of the manager and stay valid as long as
        // those strings aren't changed.
        const char* queue = nullptr;
        if (m->m_prioritizedMedium == MEDIUM_WIFI) {
            queue = m->m_wifiConsUpdateThreadName.c_str();
        } else if (m->m_prioritizedMedium == MEDIUM_TETHRA) {
            queue = m->m_tethraConsUpdateThreadName.c_str();
        }
        if (queue == nullptr) {
            KXLOG_INFO("SWHOOK:: No need to send PostDilRequest msg ");
        } else if (OvraMgrSendToThread(queue, EOVRA_Manager_CUSuccess_PostDilREQ) == 0) {
            KXLOG_INFO("Sent EOVRA_Manager_CUSuccess_PostDilREQ to %s", queue);
        } else {
            KXLOG_ERR("Could not send EOVRA_Manager_CUSuccess_PostDilREQ to %s", queue);
        }
        // Posted whether the request was sent, failed or wasn't needed, so an unreachable thread
        // can't keep the machine from going idle.
        state->QelPostEvent(evIdle);
        KXLOG_INFO("posted Event evIdle ");
    });
}
