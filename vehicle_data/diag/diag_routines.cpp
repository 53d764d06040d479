/*
 * Answers the diagnostic service's requests for versions, part numbers, serial number and
 * provisioning. Each handler reads the request into a local record, gets or stores its value
 * through the version, persistence or provision-data functions, and sends the answer under the
 * request's transaction id. Handlers differ in what an unreadable request leads to: some answer
 * with a failure status, others return the error and send nothing. The helpers at the top hold the
 * shared answer formats and checks.
 */
#include "vehicle_data/diag/diag_routines.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "consumer_update/wifi_client/wifi_client.h"
#include "frame/ovra_config.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag/diag_request.h"
#include "vehicle_data/diag_records.h"
#include "vehicle_data/diag_responses.h"
#include "vehicle_data/ovra_dps.h"

namespace {

// The common signature of the numbered answer functions, so that the helpers below can be handed
// the one to send through.
typedef int (*Response)(uint32_t, uint8_t, const uint8_t*, uint16_t);

// A text answer: NUL-terminated, cut to the field less one, zero-padded.
std::vector<uint8_t> TextField(const char* text, size_t width) {
    std::vector<uint8_t> field(width, 0);
    // One byte is kept for the terminator: "ABCDE" in a field of 4 becomes A, B, C and a zero. The
    // width must be at least 1, or width - 1 would wrap. A null text gives a field of zeros.
    const size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
    if (n > 0) {
        std::memcpy(field.data(), text, n);
    }
    return field;
}

int Answer(Response send, uint32_t status, uint8_t transactionId,
           const std::vector<uint8_t>& data) {
    // An empty answer goes out as a null pointer with length 0. The length is cut to 16 bits, so
    // data must stay below 65536 bytes.
    return send(status, transactionId, data.empty() ? nullptr : data.data(),
                static_cast<uint16_t>(data.size()));
}

// The provisioning trigger's checks: the state reads 0 and the provisioning
// flag could be cleared.
bool MayStartProvisioning() {
    KXLOG_INFO("Got the WiFi Provisioning trigger from Diag Module");
    uint8_t state = 0;
    if (OVRA_Read_ProvState(&state) != 0) {
        // Unknown is not "not provisioned": a provisioned unit must not start again.
        KXLOG_ERR("The provisioning state can't be read, the module is not provisioned again");
        return false;
    }
    if (state != 0) {
        KXLOG_ERR("The module cannot be provisioned");
        return false;
    }
    KXLOG_INFO("module is  unprovisioned");
    // The flag is cleared only once the state is known to be 0, so a refused trigger leaves it
    // untouched. A flag that can't be cleared also stops the start.
    if (OVRA_Set_ProvFlag(0) != 0) {
        KXLOG_ERR("Error in setting the WIFI prov flag");
        return false;
    }
    return true;
}

// The version text of 17 and 19: 0 and the text, or 128 and zeros when the
// request or the version can't be read.
void VersionAnswer(bool read, uint32_t* status, std::vector<uint8_t>* data) {
    // The version lookup is skipped when the request wasn't read, and APP_OS_VERSION is used only
    // after the lookup has succeeded.
    if (read && Get_QPN_OS_Ver_App() == 0) {
        *status = kDiagStatusSuccess;
        *data = TextField(APP_OS_VERSION, kDiagVersionBytes);
    } else {
        *status = kDiagStatusFailure;
        data->assign(kDiagVersionBytes, 0);
    }
}

// Sends the list of one part, 1 or 2, through the given answer function. The list is gathered and
// sent even when the request can't be read; then only the status says failure, and the transaction
// id is whatever part of the header arrived, or 0.
eQelStatus PartNumberList(void* app, int part, Response send) {
    DiagRoutineMessage request;
    const bool read = OVRA_ReadDiagRoutineMessage(app, &request) == 0;
    std::vector<uint8_t> list(kDiagPartListBytes, 0);
    OVRA_Get_All_QPNs(reinterpret_cast<char*>(list.data()), part);
    if (part == 2) {
        std::string hex;
        // Holds exactly two hexadecimal digits, a blank and the terminator.
        char byte[4];
        for (uint8_t b : list) {
            std::snprintf(byte, sizeof(byte), "%02x ", b);
            hex += byte;
        }
        KXLOG_INFO("Full response buffer in part2: %s", hex.c_str());
    }
    return Answer(send, read ? kDiagStatusSuccess : kDiagStatusFailure, request.transactionId,
                  list);
}

// The reboots Wi-Fi provisioning may ask for, from the configuration; a
// negative count allows none.
uint32_t ConfiguredRebootRetries() {
    // A configured -1 becomes 0; converted directly, it would turn into a huge unsigned count.
    const int count = OVRA_ConfigInForce().prov_reboot_retry_count;
    return count > 0 ? static_cast<uint32_t>(count) : 0;
}

// A DID answered with one text or not at all, and what its handler logs.
struct TextDid {
    Response send;
    // Size of the answer's field including its terminator, so the text itself may have one
    // character less.
    uint16_t width;
    const char* readError;    // the request can't be read (null: nothing logged)
    const char* unavailable;  // there is no value (null: nothing logged)
    // Used directly as the format string, so it must contain exactly one %s and no other
    // conversion.
    const char* value;        // format of the value's line
    const char* sent;
    const char* notSent;  // null: nothing logged
};

// Reads the request, takes the value and answers it; without a request or a
// value there is no answer.
template <typename Value>
eQelStatus AnswerTextDid(void* app, const TextDid& did, Value value) {
    KXLOG_ENTER();
    DiagRoutineMessage request;
    const int read = OVRA_ReadDiagRoutineMessage(app, &request);
    if (read != 0) {
        if (did.readError != nullptr) {
            KXLOG_ERR("%s", did.readError);
        }
        return read;
    }
    std::string text;
    // `value` fills the text and tells whether it may be used; on false the text is ignored and
    // nothing is sent.
    if (!value(&text)) {
        if (did.unavailable != nullptr) {
            KXLOG_ERR("%s", did.unavailable);
        }
        return -2;
    }
    KXLOG_INFO(did.value, text.c_str());
    const int sent = Answer(did.send, kDiagStatusSuccess, request.transactionId,
                            TextField(text.c_str(), did.width));
    if (sent == 0) {
        KXLOG_INFO("%s", did.sent);
    } else if (did.notSent != nullptr) {
        KXLOG_ERR("%s", did.notSent);
    }
    KXLOG_EXIT();
    // A failed send reaches the caller as the handler's result, even for a DID that logs no line
    // for it.
    return sent;
}

}  // namespace

// An unreadable request gets no answer here, only the read's error as the result. A missing
// version is answered, with the failure status and a field of zeros.
eQelStatus OVRA_ReadCCPUImageVersion(void* app) {
    KXLOG_ENTER();
    DiagRoutineMessage request;
    const int read = OVRA_ReadDiagRoutineMessage(app, &request);
    if (read != 0) {
        KXLOG_ERR("Error : QelGetMsgData!!");
        return read;
    }
    uint32_t status = kDiagStatusFailure;
    std::vector<uint8_t> data;
    // The request has already been read at this point, so only the version lookup can still make
    // the answer a failure.
    VersionAnswer(true, &status, &data);
    if (status == kDiagStatusSuccess) {
        KXLOG_INFO("CCPUImage version = %s", APP_OS_VERSION);
    } else {
        KXLOG_ERR("CCPUImage version is not available");
    }
    const int sent = Answer(&OVRA_DiagResponse_19, status, request.transactionId, data);
    if (sent == 0) {
        KXLOG_INFO("CCPUImage version is successfully sent to Diag module");
    } else {
        KXLOG_ERR("CCPUImage version is not sent to Diag module");
    }
    KXLOG_EXIT();
    return sent;
}

// Unlike the CCPU image version, this one is answered in every case: an unreadable request gives
// the failure status and zeros, under the transaction id as far as the header arrived.
eQelStatus OVRA_ReadEolVersion(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("Received OVRA Read EOL version request");
    DiagRoutineMessage request;
    const bool read = OVRA_ReadDiagRoutineMessage(app, &request) == 0;
    uint32_t status = kDiagStatusFailure;
    std::vector<uint8_t> data;
    VersionAnswer(read, &status, &data);
    if (status == kDiagStatusSuccess) {
        KXLOG_INFO("EOL version = %s", APP_OS_VERSION);
    }
    const int sent = Answer(&OVRA_DiagResponse_17, status, request.transactionId, data);
    KXLOG_EXIT();
    return sent;
}

// Part 1 of the part number list goes out as answer 148 and part 2 as answer 149; the shared
// helper does the rest.
eQelStatus OVRA_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(void* app) {
    KXLOG_ENTER();
    return PartNumberList(app, 1, &OVRA_DiagResponse_148);
}

eQelStatus OVRA_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(void* app) {
    KXLOG_ENTER();
    return PartNumberList(app, 2, &OVRA_DiagResponse_149);
}

// Always sends four bytes. The status separates a real CRC of 0 from a request or store that
// couldn't be read.
eQelStatus OVRA_GetProvisionCRC(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("SWHOOK::Received provision data CRC");
    DiagRoutineMessage request;
    uint32_t crc = 0;
    uint32_t status = kDiagStatusFailure;
    if (OVRA_ReadDiagRoutineMessage(app, &request) == 0) {
        // A store that can't be read has no CRC: all bits set would pass for one.
        if (ovra_dps_read_provision_crc(&crc) == 0) {
            status = kDiagStatusSuccess;
        } else {
            KXLOG_ERR("Provision data can't be read");
            // The failed read may have changed the value, so it is set back to 0 for the answer.
            crc = 0;
        }
    }
    KXLOG_INFO("SWHOOK::Provision data CRC = %lx", static_cast<unsigned long>(crc));
    // Lowest byte first: 0x0A0B0C0D is sent as 0D 0C 0B 0A.
    const std::vector<uint8_t> data = {static_cast<uint8_t>(crc), static_cast<uint8_t>(crc >> 8),
                                       static_cast<uint8_t>(crc >> 16),
                                       static_cast<uint8_t>(crc >> 24)};
    return Answer(&OVRA_DiagResponse_32, status, request.transactionId, data);
}

// The status starts as failure and turns to success only when the request was read, its length is
// exactly one block and the store accepted the write. The answer carries no data, so the sender
// sees the same failure for each of these causes and only the log tells them apart.
eQelStatus OVRA_SetProvisionData(void* app) {
    KXLOG_ENTER();
    KXLOG_INFO("Received set provision data Request");
    DiagRoutineMessage request;
    uint32_t status = kDiagStatusFailure;
    if (OVRA_ReadDiagRoutineMessage(app, &request) == 0) {
        const uint16_t length = request.messageLength;
        // Only a whole block is provision data: a shorter one would be padded
        // with zeros over keys and ESN.
        if (length != kDpsProvisionDataBytes) {
            KXLOG_ERR("Provision data of %u bytes refused, %u expected", length,
                      kDpsProvisionDataBytes);
        } else if (ovra_dps_write_item(DPS_ITEM_PROVISION_DATA, request.messageBuffer, length) ==
                   0) {
            status = kDiagStatusSuccess;
            KXLOG_INFO("Write Provision Data to DPS successful");
        } else {
            KXLOG_ERR("Write Provision Data to DPS failed");
        }
    }
    return Answer(&OVRA_DiagResponse_33, status, request.transactionId, {});
}

eQelStatus OVRA_Provisioning_Event1_DiagnosticCB(void* app) {
    KXLOG_ENTER();
    DiagRoutineMessage request;
    // Stays -2 when the request can't be read or the checks refuse the start; otherwise the result
    // of the provisioning call replaces it.
    int result = -2;
    if (OVRA_ReadDiagRoutineMessage(app, &request) != 0) {
        KXLOG_ERR("Didn't get the message from Diag module for WiFi Prov");
    } else if (MayStartProvisioning()) {
        KXLOG_INFO("WIFI Prov flag is set");
        // The reboot allowance is stored before provisioning starts, so the count is already in
        // place when that call runs. Without a persistence object this step is skipped and
        // provisioning starts all the same.
        if (Obj_PersistData != nullptr) {
            Obj_PersistData->prov_reboot_retry_count = ConfiguredRebootRetries();
            OVRA_Write_ImmPersist(PERSIST_SW_UPDATE);
        }
        result = OVRA_ProvisioningCB(app);
    }
    uint32_t status = kDiagStatusFailure;
    if (result == 0) {
        status = kDiagStatusSuccess;
        KXLOG_INFO("Connected to WiFi provisioning server [VERORIDA]");
    } else {
        KXLOG_ERR("Couldn't connect to WiFi provisioning server [VERORIDA]");
    }
    const int sent = Answer(&OVRA_DiagResponse_146, status, request.transactionId, {});
    KXLOG_EXIT();
    // A provisioning error takes precedence over the result of the send; the send's result is
    // returned only when provisioning succeeded.
    return result == 0 ? sent : result;
}

eQelStatus OVRA_OS_VERSION_DATA_DiagnosticCB(void* app) {
    // The null entries make this DID silent when the request, the version or the send fails; the
    // handler's result still reports it.
    static const TextDid kFd02 = {&OVRA_DiagResponse_173,
                                  kDiagOsVersionBytes,
                                  nullptr,
                                  nullptr,
                                  "DID FD02: OS VERSION = %s",
                                  "DID FD02 is successfully sent to Diag module",
                                  nullptr};
    return AnswerTextDid(app, kFd02, [](std::string* text) {
        *text = APP_OS_VERSION;
        return Get_QPN_OS_Ver_App() == 0;
    });
}

eQelStatus OVRA_CCPU_PART_NUMBER_DiagnosticCB(void* app) {
    static const TextDid k8033 = {&OVRA_DiagResponse_174,
                                  kDiagPartNumberBytes,
                                  "Error : QelGetMsgData!!",
                                  "APP QPN is not available",
                                  "DID 8033: QPN = %s",
                                  "DID 8033 is successfully sent to Diag module",
                                  nullptr};
    return AnswerTextDid(app, k8033, [](std::string* text) {
        // The lookup runs first and its outcome is held while the text is copied, so the answer is
        // what APP_QPN contains after the lookup.
        const bool available = Get_QPN_OS_Ver_App() == 0;
        *text = APP_QPN;
        return available;
    });
}

// Answers with the serial number held in the provision store. An empty text counts as no serial
// number: it is logged, no answer is sent and the result is -2.
eQelStatus OVRA_ECU_SERIAL_NUMBER_DiagnosticCB(void* app) {
    static const TextDid kF141 = {&OVRA_DiagResponse_190,
                                  kDiagEsnBytes,
                                  "Error : QelGetMsgData!!",
                                  "Error : NO ESN value in DPS!!",
                                  "DID F141: ECU SERIAL NUMBER = %s",
                                  "DID F141 is successfully sent to Diag module",
                                  "DID F141 is not sent to Diag module"};
    return AnswerTextDid(app, kF141, [](std::string* text) {
        *text = OVRA_Get_ESN_DPS();
        return !text->empty();
    });
}
