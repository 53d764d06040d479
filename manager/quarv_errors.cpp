// Installer failures: the manager's reaction to 1805, the phase follow-ups of
// the error state and the error texts shown by the HMI.
#include <cstring>
#include <string>

#include "frame/ovra_config.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_small_services.h"
#include "frame/ovra_vhm.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_command.h"
#include "frame/util/ovra_file_utils.h"
#include "install/update_types.h"
#include "manager/neighbour_services.h"
#include "manager/quarv_event_data.h"
#include "manager/quarv_mgr.h"
#include "manager/quarv_mgr_ids.h"
#include "manager/quarv_send.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

namespace {

// `code` is the installer result to look up, `name` appears only in the log and `text` is what the
// HMI can show.
struct ErrorText {
    uint32_t code;
    const char* name;
    const char* text;
};

// A result without a row has no text and so shows nothing on the HMI. Between 2 and 27 this holds
// for 16, 20 and 26; 16 is the Wi-Fi installer's failed download.
const ErrorText kErrorTexts[] = {
    {2, "LST_ERR_NO_SECTION", "LST_ERR04"},
    {3, "LST_ERR_NO_APPROPRIATE_SECTION", "LST_ERR03"},
    {4, "LST_ERR_MALICIOUS_CHAR", "LST_ERR06"},
    {5, "LST_ERR_NO_OPEN1_PARAM", "LST_ERR07"},
    {6, "LST_PKG_FILE_NOT_FOUND", "LST_ERR05"},
    {7, "VER_ESN_MISMATCH", "VER_ERR06"},
    {8, "VER_VIN_MISMATCH", "VER_ERR05"},
    {9, "VER_TIME_LIMIT_EXCEED", "VER_ERR07"},
    {10, "VER_UNABLE_TO_FIND_VER_FILE", "VER_ERR01"},
    {11, "VER_ERR_PARSE_VER_INF", "VER_ERR03"},
    {12, "VER_QPN_EMPTY", "VER_ERR02"},
    {13, "VER_FILENAME_EMPTY", "VER_ERR04"},
    {14, "MEM_NOSPACE_TO_COPY", "MEM_ERR01"},
    {15, "MEM_NOSPACE_TO_EXTRACT", "MEM_ERR03"},
    {17, "UNSIGN_ERROR", "SIGN_ERR01"},
    {18, "SIGN_HASH_VALUE_MISMATCH", "SIGN_ERR02"},
    {19, "SIGN_CERTS_NOT_PRESENT_ON_LUMO", "SIGN_ERR03"},
    {21, "PKG_UNTAR_FAILURE", "PKG_ERR03"},
    {22, "PKG_REVOKED", "PKG_ERR04"},
    {23, "PKG_DWNLD_PKG_NOT_FOUND", "PKG_ERR02"},
    {24, "INSTALL_ERROR", "INSTL_ERR01"},
    {25, "SCRIPT_INSTALL_ERROR", "INSTL_ERR02"},
    {27, "BGMAP_ERROR", "BGMAP_ERR01"},
};

// These four results have no row in the table above. The first three lead to a reaction of their
// own below, and the last changes only a log line.
constexpr uint32_t kUsbCopyInterrupted = 20;
constexpr uint32_t kDownloadPaused = 30;
constexpr uint32_t kUsbLostInInstall = 33;
constexpr uint32_t kOvraError = 35;

// The body is the 32-bit value itself. A failed send is logged and not reported to the caller.
void SendUsbNotFound(uint32_t value) {
    KXLOG_INFO("SWHOOK::Type of update being sent with OVRA_MSG_USB_DEVICE_NOT_FOUND is %d", value);
    if (OvraMgrSendToHmi(OVRA_MSG_USB_DEVICE_NOT_FOUND, sizeof(value), &value) != 0) {
        KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_USB_DEVICE_NOT_FOUND);
    }
}

}  // namespace

// Searches the table from the top: 22 gives "PKG_ERR04", while 16 finds no row and gives an empty
// string. Callers must take the empty string as "nothing to show".
std::string QUARV_Mgr::ovraReturnErrorCode(uint32_t result) {
    for (const ErrorText& e : kErrorTexts) {
        if (e.code == result) {
            KXLOG_INFO("Error is %s, error code %s", e.name, e.text);
            return e.text;
        }
    }
    if (result == kOvraError) {
        KXLOG_INFO("Error is OVRA_ERROR. Hence no error code will be sent");
    } else {
        KXLOG_INFO("Default error code. Hence no error code will be sent");
    }
    return std::string();
}

// Filters a text by the medium's update type. The medium is looked up as an update, not as a
// provisioning, and some types let only installation errors through.
bool QUARV_Mgr::IsErrorCodeShown(const std::string& text, uint32_t prioritizedMedium) {
    if (text.empty()) {
        return false;
    }
    const uint32_t type = OVRA_UpdateTypeOf(prioritizedMedium, OVRA_MEDIUM_KIND_UPDATE);
    if (OVRA_UpdateTypeRowOf(type).hmiErrors == OVRA_HMI_ERRORS_INSTALLATION_ONLY) {
        // These literals repeat the table's texts for results 24 and 25. If a text changes there,
        // it has to change here too, or the error is no longer shown for these types.
        return text == "INSTL_ERR01" || text == "INSTL_ERR02";
    }
    return true;
}

void QUARV_Mgr::ovra_show_errcode(const char* text) {
    char buffer[200];
    qel::CopyBounded(buffer, text);
    KXLOG_INFO("Error code being sent is %s\n", buffer);
    // An empty text and a silent installation both end here without a message to the HMI.
    if (buffer[0] == '\0' || OVRA_Installer_IsSilent()) {
        return;
    }
    // The whole 200-byte buffer is sent whatever the length of the text, so the buffer size is
    // part of the message format.
    if (OvraMgrSendToHmi(OVRA_MSG_ERROR_CODE, sizeof(buffer), buffer) != 0) {
        KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_MSG_ERROR_CODE);
    }
}

// Turns a download error message into an event for the state machine: a pause leads back to the
// choice of medium, and any other result is passed on as a network error with its code. A null
// handle is ignored with 0, while an unreadable message gives -2 and posts nothing.
eQelStatus QUARV_Mgr::OnErrorInDownload(void* handle) {
    KXLOG_ENTER();
    if (handle == nullptr) {
        KXLOG_ERR("Handle is NULL");
        return 0;
    }
    OvraErrorInfo info = {};
    // The length must match the struct exactly, because a shorter or longer message cannot be read
    // as an OvraErrorInfo.
    if (QelGetMsgLength(handle) != sizeof(info)) {
        KXLOG_ERR("Can't read data Invalid Message size received.");
        return -2;
    }
    if (QelGetMsgData(handle, &info, sizeof(info)) != QEL_STATUS_SUCCESS) {
        KXLOG_ERR("Error info not available");
        return -2;
    }
    Stop_VHM(&m_vhmFlags.bvhm_enabled, 0);
    KXLOG_INFO("Error info is %d:and error happened in phase%d", info.result, info.phase);
    // 30 is also what the Wi-Fi installer returns for a download stopped by a pause, so it is not
    // treated as an error.
    if (info.result == kDownloadPaused) {
        if (m_persistData == nullptr) {
            KXLOG_ERR("Can't access Obj_PersistData->automatic_update_flag ");
        } else if (m_persistData->automatic_update_flag == 0) {
            KXLOG_INFO("SWHOOK:: Download Paused as User turned OFF automatic update");
            // The cache is cleared only when the user has switched automatic updates off.
            // Otherwise the files stay, and a later download can resume from them.
            OVRA_BRELK_to_USB_ClearCache();
        } else {
            KXLOG_INFO("Automatic update is ON, when download is paused");
        }
        // ErrorHandlingInInstall reports a failed user-selected update only while this flag is
        // set, so a paused download must not leave it behind.
        m_isUserSelCUTriggered = false;
        Post(new CEventData(evDownload_Prior_Medium), nullptr);
    } else {
        Post(new CEnumData(evNetError, info.result), nullptr);
        KXLOG_INFO("posted event evNetError in sDownload with enum data %d ", info.result);
    }
    KXLOG_EXIT();
    return 0;
}

// `info` must not be null. Only an interrupted USB copy causes a message here; other results are
// just logged.
int QUARV_Mgr::ErrorHandlingInDownload(const OvraErrorInfo* info) {
    if (info->result == kUsbCopyInterrupted) {
        SendUsbNotFound(m_mapTypeUpdate ? 1 : 0);
    } else {
        KXLOG_INFO("Error type %d ", info->result);
    }
    return 0;
}

// Takes three independent steps: the cloud post, the notice for an update the user selected, and
// the USB notice. A failed send in one does not stop the next, and the result is always 0.
int QUARV_Mgr::ErrorHandlingInInstall(const OvraErrorInfo* info) {
    if (OVRA_UpdateTypeRowOf(info->updateType).cloud != OVRA_CLOUD_NONE) {
        const char* queue = nullptr;
        // Wi-Fi is preferred when both links are up. The pointer refers to the member string's own
        // buffer and is used right away, before the name could change.
        if (m_wifiAvailable) {
            queue = m_wifiConsUpdateThreadName.c_str();
        } else if (m_tethraAvailable) {
            queue = m_tethraConsUpdateThreadName.c_str();
        }
        // With neither link up, the request is not sent and nothing here keeps it for later.
        if (queue == nullptr) {
            KXLOG_INFO("SWHOOK:: WiFi/Tethra is not connected to post DIL");
        } else if (OvraMgrSendToThread(queue, EOVRA_Manager_CUSuccess_PostDilREQ) != 0) {
            KXLOG_ERR("Could not send EOVRA_Manager_CUSuccess_PostDilREQ to %s", queue);
        }
    } else {
        KXLOG_INFO("SWHOOK:: Post DIL not required");
    }
    if (m_isUserSelCUTriggered &&
        (m_prioritizedMedium == MEDIUM_WIFI || m_prioritizedMedium == MEDIUM_TETHRA)) {
        if (OvraMgrSendToHmi(OVRA_USER_SELECT_CU_INSTALL_FAIL) != 0) {
            KXLOG_ERR("Could not send the message %x to HMI_AL", OVRA_USER_SELECT_CU_INSTALL_FAIL);
        }
    }
    if (info->result == kUsbLostInInstall) {
        // The value is fixed at 1 here, whereas the download case chooses 0 or 1 from
        // m_mapTypeUpdate.
        SendUsbNotFound(1);
    } else {
        KXLOG_INFO("Installation Error type %d", info->result);
    }
    return 0;
}
