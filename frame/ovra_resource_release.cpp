// Navigation and voice control release their resources before a map update;
// the manager hears of it once both have.
#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kManager = "OvraMgrThread";
// One bit for each answer: navigation sets 1 and voice control 2, so the pair is complete at 3.
constexpr uint32_t kNavReleased = 1u << 0;
constexpr uint32_t kVcaReleased = 1u << 1;

// The u32 status of the navigation manager's answer; false when it is not exactly 4 bytes.
bool ReadReleaseStatus(void* h, uint32_t* status) {
    if (QelGetMsgLength(h) != sizeof(*status)) {
        KXLOG_ERR("QelGetMsgLength fail");
        return false;
    }
    return QelGetMsgData(h, status, sizeof(*status)) == QEL_STATUS_SUCCESS;
}

// With navigation's answer alone the masked value is 1, not 3, and the result is -2, which here
// means "still waiting" as well as "send failed". The bits stay set after the message has gone
// out.
eQelStatus SendIfBothReleased() {
    if ((g_objResourceStatus.load() & (kNavReleased | kVcaReleased)) !=
        (kNavReleased | kVcaReleased)) {
        return -2;
    }
    KXLOG(KX_ZONE_ENTRY_EXIT,
          "Resource release response received from both NAV and VCA Manger.Hence sending message "
          "to OVRA Manager to start the BG Map update");
    if (OVRA_SendMessageToQueue(kManager, kSource, EOVRA_Manager_ResourceReleaseResponse_Map, 0,
                                nullptr) != 0) {
        KXLOG_ERR(
            "Message couldn't send: Resource release response of NAV and VCA sent from %s "
            "to %s [ID %x]",
            kSource, kManager, EOVRA_Manager_ResourceReleaseResponse_Map);
        return -2;
    }
    KXLOG_INFO("Message Sent: Resource release response of NAV and VCA sent from %s to %s [ID %x]",
               kSource, kManager, EOVRA_Manager_ResourceReleaseResponse_Map);
    return QEL_STATUS_SUCCESS;
}

}  // namespace

// Needed before a new round of release requests: with voice control's bit left over at 2, a
// navigation answer alone would make 3 and send the map message.
void OVRA_ClearResourceReleaseStatus() {
    g_objResourceStatus.store(0);
}

eQelStatus ovraNAVReleaseResourceRes(void* h) {
    KXLOG(KX_ZONE_ENTRY_EXIT, "Resource release response received from NAV Manager");
    uint32_t status = 0;
    if (!ReadReleaseStatus(h, &status)) {
        return -2;
    }
    KXLOG_INFO("Resource release response received from NAV Manager with status = %d", status);
    // Only 0 is a release. 1 and 2 are logged as refusals and other values are turned down without
    // an error line; the navigation bit is then left as it was.
    if (status == 1 || status == 2) {
        KXLOG_ERR(
            "SWHOOK:: Error- Resource is Not released, Background Map update can't be "
            "proceeded");
        return -2;
    }
    if (status != 0) {
        return -2;
    }
    // The atomic OR keeps the other answer's bit, so the two answers may arrive in either order.
    g_objResourceStatus.fetch_or(kNavReleased);
    return SendIfBothReleased();
}

eQelStatus ovraVCAReleaseResourceRes(void* h) {
    KXLOG(KX_ZONE_ENTRY_EXIT, "Resource release response received from VCA_Manager");
    // The answer itself is the release; a status word, where one comes, may
    // still refuse it.
    uint32_t status = 0;
    // An answer shorter than 4 bytes is not read, so status keeps its 0 and counts as a release.
    if (QelGetMsgLength(h) >= sizeof(status) &&
        QelGetMsgData(h, &status, sizeof(status)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("QelGetMsgData fail");
        return -2;
    }
    KXLOG_INFO("Resource release response received from VCA Manager with status = %d", status);
    if (status != 0) {
        KXLOG_ERR("SWHOOK:: Error- Resource is Not released by VCA");
        return -2;
    }
    // Voice control's own message does not wait for navigation. If it can't be sent the result is
    // -2, unless the map message below then goes out.
    eQelStatus result = QEL_STATUS_SUCCESS;
    if (OVRA_SendMessageToQueue(kManager, kSource, EOVRA_Manager_ResourceReleaseResponse_NavVoice,
                                0, nullptr) == 0) {
        KXLOG_INFO("Message Sent: Resource release response of VCA sent from %s to %s [ID %x]",
                   kSource, kManager, EOVRA_Manager_ResourceReleaseResponse_NavVoice);
    } else {
        KXLOG_ERR(
            "Message couldn't send: Resource release response of VCA sent from %s to %s "
            "[ID %x]",
            kSource, kManager, EOVRA_Manager_ResourceReleaseResponse_NavVoice);
        result = -2;
    }
    g_objResourceStatus.fetch_or(kVcaReleased);
    // A -2 here may just mean that navigation has not answered yet, so it does not replace the
    // result of the voice message.
    if (SendIfBothReleased() == QEL_STATUS_SUCCESS) {
        result = QEL_STATUS_SUCCESS;
    }
    return result;
}
