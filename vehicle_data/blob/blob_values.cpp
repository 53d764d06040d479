/*
 * Collects values for the shared data_blob from three directions: diagnostic answers, MAC messages
 * of the Wi-Fi and Bluetooth services, and version and ESN records. Each value is made into text
 * first and then stored through OVRA_StoreBlobText, which locks the blob for that one field. A
 * reader may therefore see some fields new and others still old.
 */
#include "vehicle_data/blob/blob_values.h"

#include <cstdio>

#include "frame/ovra_msg_ids.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_prov_flags.h"
#include "frame/ovra_small_services.h"
#include "frame/util/ovra_version_records.h"
#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"
#include "vehicle_data/blob/lumo_data.h"
#include "vehicle_data/interrogation/outbound_answer.h"
#include "vehicle_data/snapshot/dil_records.h"

namespace {

constexpr const char* kSource = "USBUPDT_MID";
constexpr const char* kVmcuVersion = "Duvoro_DIRA_02.02.20";
constexpr const char* kNotAvailable = "Not Available";

// Joins the six bytes with colons. `format` must print one byte in at most two characters, as
// `part` has room for those, one spare and the NUL.
std::string MacText(const uint8_t mac[kMacBytes], const char* format) {
    std::string text;
    for (int i = 0; i < kMacBytes; ++i) {
        char part[4];
        std::snprintf(part, sizeof(part), format, mac[i]);
        if (i > 0) {
            text += ':';
        }
        text += part;
    }
    return text;
}

// Reads the six bytes of a MAC answer: false with `status` when the message is
// not one (wrong length: ignored) or can't be read.
bool ReadMac(void* app, uint8_t mac[kMacBytes], eQelStatus* status) {
    *status = QEL_STATUS_SUCCESS;
    // A wrong length returns false but leaves the status at success, so the callback reports an
    // ignored message as handled; only a failed read gives an error status.
    if (QelGetMsgLength(app) != kMacBytes) {
        KXLOG_ERR("MAC answer of %u bytes ignored", QelGetMsgLength(app));
        return false;
    }
    *status = QelGetMsgData(app, mac, kMacBytes);
    return *status == QEL_STATUS_SUCCESS;
}

// A MAC answer into its blob field, as `text` prints it.
eQelStatus UpdateMac(void* app, char (LumoData::*field)[18],
                     std::string (*text)(const uint8_t mac[kMacBytes])) {
    KXLOG_ENTER();
    uint8_t mac[kMacBytes] = {};
    eQelStatus status;
    if (ReadMac(app, mac, &status)) {
        const std::string printed = text(mac);
        // Reached only with all six bytes read, so a bad message leaves the earlier MAC in the
        // blob.
        OVRA_StoreBlobText(field, printed);
        KXLOG_INFO("received MAC: %s", printed.c_str());
    }
    KXLOG_EXIT();
    return status;
}

}  // namespace

bool OVRA_StoreDataBlobAnswer(uint32_t appId, uint32_t status, const uint8_t* data,
                              uint32_t length) {
    KXLOG_INFO("[AppID =%X\tStatus =%d\tADataBufferLength =%d\tADataBuffer =%p\t]", appId,
               static_cast<int>(status), static_cast<int>(length), static_cast<const void*>(data));
    // Stays "0" when the answer reports an error, so a failed request replaces an older value
    // instead of leaving it.
    std::string text = "0";
    if (status == 0) {
        OVRA_GetStrfrmOBdata(text, data, length);
    }
    KXLOG_INFO("SWHOOK:: DID value processed =%s, for appId=%X", text.c_str(), appId);
    // Fields in the order of the data-blob DIDs: F111, F113, F188, D704.
    switch (OVRA_DataBlobIndex(appId)) {
        // The store cuts the text to the field's width less its NUL: 24 characters for the two
        // assemblies and the software number, 8 for the checksum.
        case 0:
            OVRA_StoreBlobText(&LumoData::ecuCoreAssembly, text);
            return true;
        case 1:
            OVRA_StoreBlobText(&LumoData::ecuDeliveryAssembly, text);
            return true;
        case 2:
            OVRA_StoreBlobText(&LumoData::softwareNumber, text);
            return true;
        case 3:
            OVRA_StoreBlobText(&LumoData::checksum1, text);
            return true;
        default:
            KXLOG_ERR("SWHOOK:: Wrong AppId received!");
            return false;
    }
}

void OVRA_Process_DataBolb_Status(const VSOutboundDiagResponsetoApp* answer) {
    if (answer != nullptr) {
        OVRA_StoreDataBlobAnswer(answer->AppID, answer->Status, answer->ADataBuffer,
                                 answer->ADataBufferLength);
    }
}

// "%2x" pads with a blank, not a zero: 00 1a 2b 03 04 05 gives " 0:1a:2b: 3: 4: 5".
std::string OVRA_WifiMacText(const uint8_t mac[kMacBytes]) {
    return MacText(mac, "%2x");
}

// Without padding the same six bytes give "0:1a:2b:3:4:5", so the length varies from 11 to 17
// characters; the longest just fits the 18-byte field with its NUL.
std::string OVRA_BtMacText(const uint8_t mac[kMacBytes]) {
    return MacText(mac, "%x");
}

eQelStatus OVRA_DIL_UpdateWfMAC(void* app) {
    return UpdateMac(app, &LumoData::wifiMac, &OVRA_WifiMacText);
}

eQelStatus OVRA_DIL_UpdateBtMAC(void* app) {
    return UpdateMac(app, &LumoData::btMac, &OVRA_BtMacText);
}

// Only sends the request; the blob changes when OVRA_DIL_UpdateWfMAC gets the answer.
void OVRA_RequestWifiMac() {
    if (OVRA_SendMcMsg(OVRA_MSGQ_WIFI, kSource, OVRA_WIFI_MAC_REQ, 0, nullptr) == 0) {
        KXLOG_INFO("Requested Wifi for MAC");
    } else {
        KXLOG_ERR("Failed Requested Wifi for MAC");
    }
}

void OVRA_RequestBtMac() {
    if (OVRA_SendMcMsg(OVRA_MSGQ_BT, kSource, OVRA_BT_MAC_REQ, 0, nullptr) == 0) {
        KXLOG_INFO("Requested BT for MAC");
    } else {
        KXLOG_ERR("Failed Requested BT for MAC");
    }
}

int OVRA_Read_Values_from_CAN(DilDeviceValues* values) {
    KXLOG_ENTER();
    // Without `values` the blob is still updated and both requests are still sent.
    if (values != nullptr) {
        values->vmcuVersion = kVmcuVersion;
    }
    if (Get_QPN_OS_Ver_App() == 0) {
        // APP_QPN is used only after Get_QPN_OS_Ver_App has reported success; otherwise a fixed
        // text takes the place of any earlier part number.
        OVRA_StoreBlobText(&LumoData::appPartNumber, std::string(APP_QPN));
    } else {
        OVRA_StoreBlobText(&LumoData::appPartNumber, std::string(kNotAvailable));
        KXLOG_ERR("APP QPN is not available");
    }
    OVRA_StoreBlobText(&LumoData::esn, OVRA_Get_ESN_DPS());
    // Neither request waits for its answer, so on return the MAC fields may still hold what they
    // held before, or be empty if no answer has ever come.
    OVRA_RequestWifiMac();
    OVRA_RequestBtMac();
    KXLOG_INFO("CAN Shadow values are set");
    KXLOG_EXIT();
    return 0;
}
