// Availability of the three media and the choice of the medium to update from.
#include <cstring>
#include <string>

#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_states.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// Reads the 108-byte medium record of the message being handled. -2 for a
// wrong size, 1 when unreadable, 0 when read.
int ReadMediumRecord(void* handle, OvraMediumInfo* info) {
    *info = OvraMediumInfo{};
    // The default is in place before the checks, so a record that was not read names the invalid
    // mount point, which SetMediumStatus ignores for USB.
    qel::CopyBounded(info->mountPoint, kOvraInvalidMountPoint);
    // The size must match exactly, because the payload is read straight over the structure.
    if (QelGetMsgLength(handle) != sizeof(OvraMediumInfo)) {
        KXLOG_ERR("Can't read data Invalid Message size received.");
        return -2;
    }
    if (QelGetMsgData(handle, info, sizeof(*info)) != QEL_STATUS_SUCCESS) {
        return 1;
    }
    // The mount point is a bounded text whatever the sender wrote.
    info->mountPoint[sizeof(info->mountPoint) - 1] = '\0';
    return 0;
}

// A stick is reported only by the two watcher threads.
bool UsbSourceAccepted(void* handle, const char* expected) {
    // The name is tested for null before strcmp, which needs a real string. A message without a
    // source is refused like one from the wrong thread.
    const char* source = QelGetMsgSrc(handle);
    if (source != nullptr && std::strcmp(source, expected) == 0) {
        return true;
    }
    KXLOG_ERR("USB medium record from %s refused", source != nullptr ? source : "(none)");
    return false;
}

// The record of 1801 or 1802 as the manager takes it: -2 refused (wrong size, or
// a stick not reported by its watcher thread), 1 nothing to do (no handle, or
// unreadable: `unavailable` logged), 0 read into `info`.
int ReadAcceptedMedium(void* handle, const char* usbThread, const char* unavailable,
                       OvraMediumInfo* info) {
    if (handle == nullptr) {
        KXLOG_ERR("Handle is NULL");
        return 1;
    }
    const int read = ReadMediumRecord(handle, info);
    // The sign carries the meaning: below zero the message is refused, above zero there is just
    // nothing to use. The callers turn these into -2 and 0.
    if (read < 0) {
        return -2;
    }
    if (read > 0) {
        KXLOG_ERR("%s", unavailable);
        return 1;
    }
    // The source can be checked only after the read, because the record itself says which medium
    // it is about. Wifi and Tethra records are taken from any source.
    if (info->medium == MEDIUM_USB && !UsbSourceAccepted(handle, usbThread)) {
        return -2;
    }
    return 0;
}

}  // namespace

// Expects sticks to be reported by the insert thread. An unreadable record ends with status 0 and
// changes nothing, while a refused one returns -2.
eQelStatus QUARV_Mgr::OnMediumConnected(void* handle) {
    KXLOG_ENTER();
    OvraMediumInfo info;
    const int read =
        ReadAcceptedMedium(handle, m_usbInsertThreadName.c_str(),
                           "Medium Connected, but Medium information not available", &info);
    if (read != 0) {
        return read < 0 ? -2 : 0;
    }
    KXLOG_INFO("Medium Connected is %d:and mount point is %s", info.medium, info.mountPoint);
    SetMediumStatus(&info, true);
    KXLOG_EXIT();
    return 0;
}

// The counterpart of OnMediumConnected: a stick's removal is accepted only from the remove thread,
// so the insert thread cannot report one.
eQelStatus QUARV_Mgr::OnMediumDisConnected(void* handle) {
    KXLOG_ENTER();
    OvraMediumInfo info;
    const int read =
        ReadAcceptedMedium(handle, m_usbRemoveThreadName.c_str(),
                           "Medium DisConnected, but Medium information not available", &info);
    if (read != 0) {
        return read < 0 ? -2 : 0;
    }
    KXLOG_INFO("Medium DisConnected is %d: and mount point is %s", info.medium, info.mountPoint);
    SetMediumStatus(&info, false);
    KXLOG_EXIT();
    return 0;
}

// Records the availability of one medium and then lets PrioritizeMedium choose again. The early
// returns skip that choice, because in those cases no availability has changed.
void QUARV_Mgr::SetMediumStatus(const OvraMediumInfo* info, bool connected) {
    KXLOG_ENTER();
    if (info == nullptr) {
        return;
    }
    // A provisioning medium that turns up while an update runs is no medium of
    // that update: the running update keeps its media (1819 and the error texts
    // name them).
    const bool keepRunningUpdate = info->kind == OVRA_MEDIUM_KIND_PROVISIONING && UpdateRunning();
    if (info->kind == OVRA_MEDIUM_KIND_PROVISIONING) {
        if (info->medium == MEDIUM_NONE) {
            return;
        }
        // The first provisioning medium is kept: a later record does not replace one already set,
        // and none is taken while an update runs.
        if (m_provisioningMedium == MEDIUM_NONE && !keepRunningUpdate) {
            m_provisioningMedium = info->medium;
        }
    }
    const std::string mountPoint(info->mountPoint);
    switch (info->medium) {
        case MEDIUM_USB:
            // A stick without a usable mount point cannot be read from, so neither its arrival nor
            // its removal counts.
            if (mountPoint == kOvraInvalidMountPoint) {
                return;
            }
            if (connected) {
                m_usbMountPoint = mountPoint;
                m_usbAvailable = true;
                KXLOG_INFO("USB mount point set as available: %s", mountPoint.c_str());
            } else {
                // Only the stick in use can become unavailable. With "/fs/usb0" stored, the
                // removal of "/fs/usb1" changes nothing and starts no new choice.
                if (mountPoint != m_usbMountPoint) {
                    return;
                }
                m_usbAvailable = false;
                m_usbMountPoint = kOvraInvalidMountPoint;
                KXLOG_INFO("USB mount point set as unavailable: %s", mountPoint.c_str());
                // The release being waited for concerned the ejected stick, so the state machine
                // gets evNetError. Clearing both flags keeps a further removal from posting the
                // event again.
                if (m_waitMapRelease || m_waitNavVoiceRelease) {
                    Post(new CEventData(evNetError),
                         "USB is ejected when waiting for NAV/VCA Response");
                    m_waitMapRelease = false;
                    m_waitNavVoiceRelease = false;
                }
            }
            break;
        case MEDIUM_WIFI:
            m_wifiAvailable = connected;
            KXLOG_INFO("Medium Wifi is set as available");
            break;
        case MEDIUM_TETHRA:
            m_tethraAvailable = connected;
            KXLOG_INFO("Medium Tethra is set as available");
            break;
        // An unknown medium, or MEDIUM_NONE with the update kind, leaves the current choice alone.
        default:
            return;
    }
    // Availability has already been updated above, so the next choice will take it into account.
    // Only the choice itself is put off.
    if (keepRunningUpdate) {
        KXLOG_INFO("Provisioning medium %d while an update runs: the update's media are kept",
                   info->medium);
        KXLOG_EXIT();
        return;
    }
    PrioritizeMedium(info->kind);
    KXLOG_EXIT();
}

// A dynamic_cast of a null pointer yields null, so no active state counts as no running update.
// States derived from the two classes count as well.
bool QUARV_Mgr::UpdateRunning() const {
    const CQelState* state = QelGetActiveState();
    return dynamic_cast<const CsDownload*>(state) != nullptr ||
           dynamic_cast<const CsInstallation*>(state) != nullptr;
}

// Chooses in the order USB, Wifi, Tethra and posts an event when the state machine has to react.
// m_currentMedium is only ever reset to MEDIUM_NONE here; a newly chosen medium goes into
// m_prioritizedMedium and the event. The result is 0 on both paths.
int QUARV_Mgr::PrioritizeMedium(uint32_t kind) {
    KXLOG_ENTER();
    m_lastMediumKind = kind;
    // For other kinds the update choice is dropped completely, so that an update medium chosen
    // earlier does not linger beside provisioning.
    if (kind != OVRA_MEDIUM_KIND_UPDATE) {
        m_currentMedium = MEDIUM_NONE;
        m_prioritizedMedium = MEDIUM_NONE;
    } else if (m_usbAvailable) {
        // If the best medium is already current, m_prioritizedMedium keeps its earlier value.
        // Example: with Wifi current, a new stick sets it to MEDIUM_USB and the event below
        // carries Wifi as first and USB as second.
        if (m_currentMedium != MEDIUM_USB) {
            m_prioritizedMedium = MEDIUM_USB;
        }
    } else if (m_wifiAvailable) {
        if (m_currentMedium != MEDIUM_WIFI) {
            m_prioritizedMedium = MEDIUM_WIFI;
        }
    } else if (m_tethraAvailable) {
        if (m_currentMedium != MEDIUM_TETHRA) {
            m_prioritizedMedium = MEDIUM_TETHRA;
        }
    } else {
        m_currentMedium = MEDIUM_NONE;
        m_prioritizedMedium = MEDIUM_NONE;
    }
    KXLOG(KX_ZONE_MGR_FIELDS, "Current medium %d, prioritized medium %d, provisioning medium %d",
          m_currentMedium, m_prioritizedMedium, m_provisioningMedium);
    // Provisioning overrides the choice just made, unless an installed update still waits for
    // activation.
    if (m_provisioningMedium != MEDIUM_NONE && !m_yetToActivate) {
        m_prioritizedMedium = m_provisioningMedium;
        const auto p = static_cast<int32_t>(m_provisioningMedium);
        // Both values of the event are the provisioning medium, as there is no change from one
        // medium to another to describe.
        Post(new CIntegerData(evProvisioningMedium, p, p),
             " Posting evProvisioningMedium event to state machine");
        KXLOG_EXIT();
        return 0;
    }
    // Normally any difference is worth an event, and with nothing available both are MEDIUM_NONE,
    // so none is posted. While an activation is pending, only USB as the prioritized medium gets
    // through, even if it is already current.
    if ((!m_yetToActivate && m_prioritizedMedium != m_currentMedium) ||
        (m_yetToActivate && m_prioritizedMedium == MEDIUM_USB)) {
        Post(new CIntegerData(evswitchMedium, static_cast<int32_t>(m_currentMedium),
                              static_cast<int32_t>(m_prioritizedMedium)),
             " Posting evswitchMedium event to state machine");
    } else {
        KXLOG_INFO(
            "Either current medium is same as PrioritizedMedium or Installation done already");
    }
    KXLOG_EXIT();
    return 0;
}
