// Requests of the utility module, and the main-thread commands with no work of
// their own.
#include <cstring>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_request.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kInterrogatorLog = "/fs/images/ovra_cache/Interrogator_Log.xml";

#pragma pack(push, 1)
// Sent as raw bytes, hence the packing: the path begins directly after the flag byte.
struct OvraUtilDilDone {
    uint8_t present;
    char path[256];
};
#pragma pack(pop)
static_assert(sizeof(OvraUtilDilDone) == 257, "answer 4 to the utility module");

// The handle is only tested for null and not passed on; the medium travels to the manager thread
// with the kind fixed to an update.
eQelStatus SendMedium(void* h, uint32_t command, uint32_t medium) {
    if (h == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return OVRA_SendMediumToManager(command, medium, OVRA_MEDIUM_KIND_UPDATE);
}

}  // namespace

// Returns the status of the queue call, which the Wi-Fi callbacks below hand on as their own.
int OVRA_SendMediumToManager(uint32_t command, uint32_t medium, uint32_t kind) {
    OvraMediumInfo info;
    info.medium = medium;
    info.kind = kind;
    return OVRA_SendMessageToQueue("OvraMgrThread", kSource, command, sizeof(info), &info);
}

eQelStatus OVRA_BT_Event1CB(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return QEL_STATUS_SUCCESS;
}

eQelStatus OVRA_Start_Wifi_prov(void*) {
    KXLOG_ENTER();
    KXLOG_EXIT();
    return -2;
}

// Only raises the flag; ovra_clear_cu_cachedata_while_autoupdateoff lowers it again.
eQelStatus OVRA_Util_Start_CU_Handler(void*) {
    ConsUpdt_triggered = 1;
    return QEL_STATUS_SUCCESS;
}

// The argument 2 sets this request apart from that of the date and ignition triggers, which pass
// 0. A failed request is logged, and the handler still reports success.
eQelStatus OVRA_Util_GenDIL(void*) {
    if (OVRA_SendDILRequst(2) == 0) {
        KXLOG_INFO(
            "SWHOOK:: Success in Sending request for DIL creation from "
            "[eovra_utility_dil_req]");
    } else {
        KXLOG_ERR(
            "SWHOOK:: Error in Sending request for DIL creation from [eovra_utility_dil_req]");
    }
    return QEL_STATUS_SUCCESS;
}

// The answer goes out whether or not the log exists, so the utility module learns of a missing log
// from the present byte.
eQelStatus OVRA_Util_GenDILResp(void*) {
    OvraUtilDilDone done;
    // All 257 bytes are sent, so they are cleared first. Without the log the answer then carries
    // present 0 and an empty path.
    std::memset(&done, 0, sizeof(done));
    if (OVRA_IsFilePresent(kInterrogatorLog) == 0) {
        done.present = 1;
        qel::CopyBounded(done.path, kInterrogatorLog);
    }
    if (OVRA_SendMcMsg(OVRA_MSGQ_UTIL, kSource, OVRA_UTIL_GEN_DIL_DONE, sizeof(done), &done) == 0) {
        KXLOG_INFO("Sent the message %x successfully to the UTIL_QUE_NAME", OVRA_UTIL_GEN_DIL_DONE);
    } else {
        KXLOG_ERR("Could not send the message %x to UTIL_QUE_NAME", OVRA_UTIL_GEN_DIL_DONE);
    }
    return QEL_STATUS_SUCCESS;
}

// The connected and disconnected callbacks differ in the command they send; both name MEDIUM_WIFI.
eQelStatus onWiFiConnected(void* h) {
    return SendMedium(h, EOVRA_Manager_MediumConnected, MEDIUM_WIFI);
}

eQelStatus onWiFiDisconnected(void* h) {
    return SendMedium(h, EOVRA_Manager_MediumDisconnected, MEDIUM_WIFI);
}
