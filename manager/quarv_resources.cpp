// Resource release for map and navigation-voice packages, VHM mode, and the
// pause of a running download.

#include "frame/ovra_config.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_vhm.h"
#include "manager/neighbour_services.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_send.h"
#include "manager/tethra_pause_timer.h"
#include "platform/kx_timer.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// The answer is two words, the update type of the prioritized medium and then the package kind,
// which tells a map release from a voice release. A failed send is only logged. Both callers clear
// their wait flag before calling, so a lost answer goes out again only after a new wait request.
void SendReleaseResponse(QUARV_Mgr* m, uint32_t kind) {
    const uint32_t response[2] = {m->PrioritizedUpdateType(), kind};
    if (OvraMgrSendToThread(m->m_installThreadName.c_str(),
                            EOVRA_Installer_SetResourceReleaseResponse, sizeof(response),
                            response) == 0) {
        KXLOG_INFO(
            "OVRA_SendMessageToQueue success of EOVRA_Installer_SetResourceReleaseResponse msg");
    } else {
        KXLOG_ERR(
            "OVRA_SendMessageToQueue failed of EOVRA_Installer_SetResourceReleaseResponse msg");
    }
}

}  // namespace

// Arms one of the two wait flags that the release handlers below test. The message body must be
// exactly one 32-bit package kind; another length or a failed read returns -2 and leaves both
// flags untouched. A kind other than map or navigation voice still returns 0 and arms nothing.
eQelStatus QUARV_Mgr::OnwaitforResourceReleaseResponse(void* handle) {
    KXLOG_ENTER();
    uint32_t kind = 0;
    if (QelGetMsgLength(handle) != sizeof(kind) ||
        QelGetMsgData(handle, &kind, sizeof(kind)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Pkg type info not available");
        return -2;
    }
    if (kind == OVRA_PKG_KIND_MAP) {
        KXLOG_INFO("Pkg type is MAP");
        m_waitMapRelease = true;
    } else if (kind == OVRA_PKG_KIND_NAV_VOICE) {
        KXLOG_INFO("Pkg type is NAV_Voice");
        m_waitNavVoiceRelease = true;
    }
    KXLOG_EXIT();
    return 0;
}

// Answers only when a map wait is armed, so a release nobody waits for sends nothing and still
// returns 0.
eQelStatus QUARV_Mgr::OnReceiveResourceReleaseResponseMap(void*) {
    KXLOG_ENTER();
    if (m_waitMapRelease) {
        // Cleared before the send, so one wait request gives at most one answer.
        m_waitMapRelease = false;
        SendReleaseResponse(this, OVRA_PKG_KIND_MAP);
    }
    KXLOG_EXIT();
    return 0;
}

// Works like the map handler but on its own flag, so a map and a voice release can be awaited at
// the same time and arrive in either order.
eQelStatus QUARV_Mgr::OnReceiveResourceReleaseResponseNavVoice(void*) {
    KXLOG_ENTER();
    if (m_waitNavVoiceRelease) {
        m_waitNavVoiceRelease = false;
        SendReleaseResponse(this, OVRA_PKG_KIND_NAV_VOICE);
    }
    KXLOG_EXIT();
    return 0;
}

eQelStatus QUARV_Mgr::OnEnteredVHMMode(void*) {
    KXLOG_ENTER();
    // Testing first makes a repeated message harmless: the mark is set once and later calls only
    // log.
    if (!OVRA_Installer_InVHMMode()) {
        KXLOG_INFO("In OnEnteredVHMMode");
        OVRA_Installer_SetInVHMMode();
    }
    KXLOG_EXIT();
    return 0;
}

eQelStatus QUARV_Mgr::OnStartVHMMode(void*) {
    Start_VHM(&m_vhmFlags.bvhm_enabled);
    return 0;
}

eQelStatus QUARV_Mgr::OnInVHMModePopup_Utility(void*) {
    Stop_VHM(&m_vhmFlags.bvhm_enabled, 1);
    return 0;
}

// How a running download is held depends on its medium: Wi-Fi is stopped, the phone link is asked
// to pause, and a USB copy is stopped only for an eCall. A medium outside these three does nothing
// after the first log line.
void QUARV_Mgr::PauseDownloadfrmCurrentMedium(uint32_t medium, bool eCall) {
    KXLOG_INFO("SWHOOK:: Current medium = %d", medium);
    switch (medium) {
        case MEDIUM_WIFI:
            KXLOG_INFO(
                eCall ? "SWHOOK:: eCall Activated during Wi-Fi download: Stop download request "
                        "sent to WiFi Downloader"
                      : "SWHOOK:: Switching to Tethra/USB, stopping WiFi donwloading");
            StopDownload();
            ovra_show_cuprogressbar(100);
            break;
        case MEDIUM_TETHRA: {
            uint8_t request[8] = {};
            // The application id goes into the first four bytes, lowest byte first whatever the
            // host's byte order, and the last four stay zero. An id of 0x01020304 is sent as 04 03
            // 02 01 00 00 00 00.
            const uint32_t app = OvraAppID.load();
            static_assert(sizeof(app) == 4, "application id word");
            for (int i = 0; i < 4; ++i) {
                request[i] = static_cast<uint8_t>(app >> (8 * i));
            }
            if (OVRA_SendMcMsg(OVRA_MSGQ_TETHRA, kOvraMainQueue, OVRA_TETHRA_DOWNLOAD_PAUSE_REQ,
                               sizeof(request), request) == 0) {
                KXLOG_INFO("SWHOOK:: KEPA download pause request sent");
            } else {
                KXLOG_ERR("SWHOOK:: KEPA download pause request not sent");
            }
            // Only a medium switch waits for the phone's answer under a timer; an eCall does not.
            // The result of the send above plays no part, so the time-out is requested even after
            // a failed send.
            if (!eCall) {
                if (TethraPauseTimeOutReq() != 0) {
                    KXLOG_ERR("Timer didn't started");
                }
            } else {
                KXLOG_INFO(
                    "SWHOOK:: eCall Activated during Tethra download: Pause download request sent "
                    "to Pelm App");
            }
            ovra_show_cuprogressbar(100);
            break;
        }
        case MEDIUM_USB:
            if (eCall) {
                KXLOG_INFO(
                    "SWHOOK:: eCall Activated during USB copy: Stop download request sent to USB "
                    "copier");
                g_Copy_Cache_KXFileCopier.stopRequest();
            }
            break;
        default:
            break;
    }
}

// Arms the time-out for the phone's pause answer. The sender and the timer are created on first
// use and kept in members, so later calls only set the time again. When the sender can't be opened
// the member stays null, and the next call tries to open it again.
int QUARV_Mgr::TethraPauseTimeOutReq() {
    // Read on each call, so a changed setting counts from the next pause on; one second is used
    // when there is no configuration object.
    const int seconds =
        Obj_ovra_lumoonfig != nullptr ? Obj_ovra_lumoonfig->tethra_pause_resp_timeout : 1;
    if (m_hPauseTimerSender == nullptr) {
        m_hPauseTimerSender = McOpenSender(kOvraMainQueue);
        if (m_hPauseTimerSender == nullptr) {
            return -2;
        }
    }
    const KX_TimerSpec spec = {static_cast<uint32_t>(seconds), 0, 0, OVRA_TETHRA_PAUSE_TIMEOUT};
    if (m_hPauseTimer == nullptr) {
        m_hPauseTimer = KX_TimerCreate(&spec, m_hPauseTimerSender);
        if (m_hPauseTimer == nullptr) {
            KXLOG_ERR("ACK timer init failed");
            return 0;
        }
        // Published once, right after creation, because later calls reuse the same handle. It has
        // to come before the timer is started below, or a quick answer from the phone would find
        // no timer to stop.
        OVRA_PublishTethraPauseTimer(static_cast<KX_TimerHandle>(m_hPauseTimer));
        KXLOG_INFO("SWHOOK:: KEPA download pause request timer created");
    }
    KX_TimerSetTime(static_cast<KX_TimerHandle>(m_hPauseTimer), &spec);
    KXLOG_INFO("SWHOOK:: KEPA download pause request timer started & timer expires @ %d Sec",
               seconds);
    return 0;
}
