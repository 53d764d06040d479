/*
 * Answers requests from the HMI and two other sources through handlers that the dispatcher calls
 * with its handle. OVRA_AttachHmiRequestTables has to run first, since it binds the two handler
 * tables. A handler changes shared globals such as Obj_PersistData and the update trigger flags,
 * or fills a local answer, and then sends a message. HMI answers go to the fixed HMI queue, while
 * the version and about answers go back to the queue the request came from. A failed answer is
 * only logged; a non-zero handler status means a missing update-state record or a failed
 * vehicle-log request.
 */
#include "manager/quarv_hmi_requests.h"

#include <cstring>
#include <string>

#include "frame/ovra_globals.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "vehicle_data/dil/dil_request.h"
#include "frame/util/ovra_cache_clean.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "platform/mmcfg.h"
#include "platform/qel_dispatcher.h"

namespace {

// At most `maxChars` characters of `text` into a zero-filled field.
template <size_t N>
void CopyField(char (&field)[N], const std::string& text, size_t maxChars = N - 1) {
    static_assert(N > 0, "field");
    // Clearing the whole field first supplies the terminator and leaves no stack bytes behind the
    // text. The local buffer in OVRA_Get_CCPU_VerReq_Handler depends on this, because nothing else
    // initialises it.
    std::memset(field, 0, N);
    // The smaller bound wins, so the last byte stays zero. A 25-byte field takes at most 24
    // characters; a 31-byte field with maxChars 29 takes 29 and keeps two zero bytes.
    const size_t limit = maxChars < N - 1 ? maxChars : N - 1;
    std::memcpy(field, text.data(), text.size() < limit ? text.size() : limit);
}

int SendToHmi(uint32_t command, uint32_t length = 0, const void* data = nullptr) {
    return OVRA_SendMcMsg(OVRA_MSGQ_HMI, kOvraMainQueue, command, length, data);
}

// The requester's own queue: only the sources the tables bind reach here.
int ReplyToRequester(void* h, uint32_t command, uint32_t length, const void* data) {
    // The name belongs to the message being handled, so this works only inside a handler that
    // received `h`. Without a name the result is -2, which the callers treat like a failed send.
    const char* source = QelGetMsgSrc(h);
    if (source == nullptr) {
        return -2;
    }
    return OVRA_SendMessageToQueue(source, kOvraMainQueue, command, length, data);
}

// Everything up to and including the first "_" goes; nothing when there is none.
std::string AfterFirstUnderscore(const std::string& version) {
    // "AB_1.2_3" becomes "1.2_3" and "1.2" stays as it is. A text ending in its first "_" gives an
    // empty string, since substr accepts a start equal to the length.
    const size_t cut = version.find('_');
    return cut == std::string::npos ? version : version.substr(cut + 1);
}

void WriteUpdateState() {
    // Callers change Obj_PersistData before this call, which passes only the record's identifier
    // and no data. A failed write is logged and not returned, so the handler still sends its
    // acknowledgement and the new value stays in memory.
    if (OVRA_Write_ImmPersist(PERSIST_SW_UPDATE) != 0) {
        KXLOG_ERR("Could not store automatic_update_flag");
    }
}

// The order here is the order of the filled slots in the version data answer. The list may hold at
// most ten types, the size of the slot array that OVRA_HMI_SendVersionData fills.
const char* const kVersionDataTypes[] = {"Application", "Voice", "Gracenotes", "Map", "Nav_Voice"};

// Bound to the HMI's source. The row count is computed when the table is attached, so a new row
// needs no other change here.
const _QelProtocolCallbackHandler OVRA_HMIALProtocolMsgHandlers[] = {
    {OVRA_MSG_CCPU_VER_REQ, &OVRA_Get_CCPU_VerReq_Handler},
    {OVRA_MSG_CCPU_ABOUT_REQ, &OVRA_GET_CCPU_AboutReq_Handler},
    {OVRA_MSG_AUTO_UPDATE_ON_REQ, &OVRA_TurnOnAuomaticUpdateFlag},
    {OVRA_MSG_AUTO_UPDATE_OFF_REQ, &OVRA_TurnOffAuomaticUpdateFlag},
    {OVRA_MSG_VERSION_DATA_REQ, &OVRA_HMI_SendVersionData},
    {OVRA_MSG_LUMO_ACTIVATED_NODISPLAY, &OVRA_HMI_LUMOActivated_NoDisplay},
    {OVRA_MSG_SW_DETAILS_REQ, &OVRA_Get_SW_DetailsReq_Handler},
    {OVRA_USER_SELECT_CU_START_REQ, &ovra_usersel_cu_CB},
};

// Both other sources share this table. Its count is passed as a literal 1, so a second row also
// needs both attach calls changed.
const _QelProtocolCallbackHandler OVRA_VersionQueryHandlers[] = {
    {OVRA_MSG_CCPU_VER_REQ, &OVRA_Get_CCPU_VerReq_Handler},
};

}  // namespace

// A lost acknowledgement does not stop the update request. The status depends on
// OVRA_SendDILRequst alone, whose argument is 1 here and 0 when automatic update starts the check.
eQelStatus ovra_usersel_cu_CB(void*) {
    KXLOG_INFO("SWHOOK:: User has requested for SW update");
    ConsUpdt_triggered = 1;
    // Remembered so that OVRA_TurnOffAuomaticUpdateFlag knows that it also owes the HMI a result
    // for the user's own selection.
    gusersel_cu_triggered = 1;
    if (SendToHmi(OVRA_USER_SELECT_CU_START_ACK) != 0) {
        KXLOG_ERR("Could not send OVRA_USER_SELECT_CU_START_ACK");
    }
    return OVRA_SendDILRequst(1) == 0 ? 0 : -2;
}

eQelStatus OVRA_TurnOnAuomaticUpdateFlag(void*) {
    // Without the record nothing is stored and no acknowledgement is sent; the HMI's request ends
    // with the status alone.
    if (Obj_PersistData == nullptr) {
        KXLOG_ERR("Obj_PersistData is not available");
        return -2;
    }
    Obj_PersistData->automatic_update_flag = 1;
    WriteUpdateState();
    if (SendToHmi(OVRA_MSG_AUTO_UPDATE_ON_ACK) != 0) {
        KXLOG_ERR("Could not send OVRA_MSG_AUTO_UPDATE_ON_ACK");
    }
    // With trigger_CU set, the check starts at once instead of only storing the setting. The
    // acknowledgement has already gone out, so a failed request is logged and the status stays 0.
    if (trigger_CU != 0) {
        KXLOG_INFO("Automatic update is ON.Hence Trigerring CU");
        ConsUpdt_triggered = 1;
        if (OVRA_SendDILRequst(0) != 0) {
            KXLOG_ERR("SWHOOK:: Error in Sending request for DIL creation");
        }
    }
    return 0;
}

eQelStatus OVRA_TurnOffAuomaticUpdateFlag(void*) {
    if (Obj_PersistData == nullptr) {
        KXLOG_ERR("Obj_PersistData is not available");
        return -2;
    }
    Obj_PersistData->automatic_update_flag = 0;
    WriteUpdateState();
    // Runs after the setting has been changed and written, and before the HMI gets its
    // acknowledgement.
    ovra_clear_cu_cachedata_while_autoupdateoff();
    if (SendToHmi(OVRA_MSG_AUTO_UPDATE_OFF_ACK) != 0) {
        KXLOG_ERR("Could not send OVRA_MSG_AUTO_UPDATE_OFF_ACK");
    }
    // One read into a local keeps the logged value and the decision below the same.
    const uint8_t userSelected = gusersel_cu_triggered;
    KXLOG_INFO("value of gusersel_cu_triggered = %d", userSelected);
    if (userSelected != 0) {
        // A user-selected update that was under way gets its result here, with status 0 as
        // payload. Without such a selection the HMI receives the acknowledgement alone.
        t_UserSelected_CUStatus = 0;
        if (SendToHmi(OVRA_USER_SELECT_CU_START_RES, sizeof(t_UserSelected_CUStatus),
                      &t_UserSelected_CUStatus) != 0) {
            KXLOG_ERR("Could not send OVRA_USER_SELECT_CU_START_RES");
        }
    }
    // The manager is told through its own queue, whether or not the user had selected an update.
    if (OVRA_SendMessageToQueue(kOvraMgrThreadName, kOvraMainQueue,
                                EOVRA_Manager_AutoUpdateTurnedOFF, 0, nullptr) != 0) {
        KXLOG_ERR("Could not send EOVRA_Manager_AutoUpdateTurnedOFF");
    }
    return 0;
}

eQelStatus OVRA_Get_SW_DetailsReq_Handler(void*) {
    OVRA_SWDetailsRes res;
    std::memset(&res, 0, sizeof(res));
    // OVRA_IsFilePresent gives 0 for a file that exists. For a missing file the cleared record
    // goes out as it is, with `present` 0 and an empty path, so the HMI gets an answer of the same
    // size either way.
    if (OVRA_IsFilePresent(kOvraUpdateDetailsPath) == 0) {
        KXLOG_INFO("File %s is present", kOvraUpdateDetailsPath);
        res.present = 1;
        CopyField(res.path, kOvraUpdateDetailsPath);
    } else {
        KXLOG_INFO("File %s is not present", kOvraUpdateDetailsPath);
    }
    if (SendToHmi(OVRA_MSG_SW_DETAILS_RES, sizeof(res), &res) != 0) {
        KXLOG_ERR("Could not send OVRA_MSG_SW_DETAILS_RES");
    }
    return 0;
}

// The two steps are independent: the HMI is told even when the image-update flag could not be
// changed. The result is 0 in both cases, so failures show only in the log.
int OVRA_Set_NoDisplay_LUMOActiv() {
    if (mmc_set_image_update(0) == 0) {
        KXLOG_INFO("Success in updating flag for IMG_UPDATE_NOT_PENDING");
    } else {
        KXLOG_ERR("Error in updating flag for IMG_UPDATE_NOT_PENDING");
    }
    const uint8_t display = 0;
    if (SendToHmi(OVRA_MSG_LUMO_ACTIVATED_DISPLAY, sizeof(display), &display) != 0) {
        KXLOG_ERR("Could not send OVRA_MSG_LUMO_ACTIVATED_DISPLAY");
    }
    KXLOG_INFO("Updated Pending Block flag to zero");
    return 0;
}

eQelStatus OVRA_HMI_LUMOActivated_NoDisplay(void*) {
    OVRA_Set_NoDisplay_LUMOActiv();
    KXLOG_INFO("HMI Display for LUMO update is selected, No need to display System Updated");
    return 0;
}

eQelStatus OVRA_HMI_SendVersionData(void*) {
    OVRA_VersionDataRes res;
    std::memset(&res, 0, sizeof(res));
    // Counts filled slots, not types, so the used slots stay contiguous. If only "Application" and
    // "Map" have a part number, they take slots 0 and 1 and the other eight stay zero.
    size_t next = 0;
    for (const char* type : kVersionDataTypes) {
        const std::string partNumber = OVRA_Get_Inf_Data(type, INF_TAG_PART_NUMBER);
        if (partNumber.empty()) {
            continue;
        }
        OVRA_VersionDataSlot& slot = res.slot[next++];
        CopyField(slot.part_number, partNumber);
        // The text up to the first "_" is dropped before the 24-character limit applies, so the
        // prefix uses up no room.
        CopyField(slot.version, AfterFirstUnderscore(OVRA_Get_Inf_Data(type, INF_TAG_VERSION)));
        CopyField(slot.hash, OVRA_Get_Inf_Data(type, INF_TAG_FILE1_HASH));
    }
    if (SendToHmi(OVRA_MSG_VERSION_DATA_RES, sizeof(res), &res) != 0) {
        KXLOG_ERR("Could not send OVRA_MSG_VERSION_DATA_RES");
    }
    return 0;
}

eQelStatus OVRA_Get_CCPU_VerReq_Handler(void* h) {
    char version[30];
    CopyField(version, AfterFirstUnderscore(OVRA_Get_Inf_Data("Application", INF_TAG_VERSION)), 29);
    // Only the characters are sent, without a terminator: "1.2.3" goes out as 5 bytes and an empty
    // version as 0. The receiver has to go by the message length.
    if (ReplyToRequester(h, OVRA_MSG_CCPU_VER_RES, static_cast<uint32_t>(std::strlen(version)),
                         version) == 0) {
        KXLOG_INFO("Sent the software version %s", version);
    } else {
        KXLOG_ERR("Fail sending software version");
    }
    return 0;
}

eQelStatus OVRA_GET_CCPU_AboutReq_Handler(void* h) {
    OVRA_CCPUAboutRes res;
    std::memset(&res, 0, sizeof(res));
    // When the version cannot be read, the requester still gets an answer, with both texts empty.
    if (Get_QPN_OS_Ver_App() != 0) {
        KXLOG_ERR("APP OS VERSION is not available");
    } else {
        // strnlen stops at the end of the array, so a text that fills APP_OS_VERSION without a
        // terminator is not read past it.
        const std::string os(APP_OS_VERSION, strnlen(APP_OS_VERSION, sizeof(APP_OS_VERSION)));
        // "7.0.1234" gives version "7.0" and build "1234". A text without a dot goes whole into
        // both fields.
        const size_t dot = os.rfind('.');
        CopyField(res.version, dot == std::string::npos ? os : os.substr(0, dot), 29);
        CopyField(res.build, dot == std::string::npos ? os : os.substr(dot + 1), 29);
    }
    if (ReplyToRequester(h, OVRA_MSG_CCPU_ABOUT_RES, sizeof(res), &res) != 0) {
        KXLOG_ERR("Fail sending software version details");
    }
    return 0;
}

eQelStatus OVRA_AttachHmiRequestTables(void* h) {
    eQelStatus first = QEL_STATUS_SUCCESS;
    // Each table is attached even if an earlier one failed, so one refused source does not cost
    // the others their handlers. `first` keeps the earliest failure for the caller.
    const auto attach = [&](const char* source, const _QelProtocolCallbackHandler* table,
                            uint32_t count) {
        const eQelStatus status = QelAttachCallbacksToDispatcher(h, source, table, count);
        if (status != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("%s Command Attach Failed Status:0x%x ", source, status);
            if (first == QEL_STATUS_SUCCESS) {
                first = status;
            }
        }
    };
    attach("HMI_MID", OVRA_HMIALProtocolMsgHandlers,
           sizeof(OVRA_HMIALProtocolMsgHandlers) / sizeof(OVRA_HMIALProtocolMsgHandlers[0]));
    attach("GAL Application", OVRA_VersionQueryHandlers, 1);
    attach("TethraService", OVRA_VersionQueryHandlers, 1);
    return first;
}
