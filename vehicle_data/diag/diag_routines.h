// The main thread's handlers of the diagnostic service's routine and DID
// requests for the unit's identification and provisioning. Each reads the
// request, gathers the answer and sends it with the request's transactionId.
#pragma once

#include "platform/qel_types.h"

// Routine and DID ids of the requests.
enum : uint32_t {
    OVRA_DIAG_READ_EOL_VERSION = 17,
    OVRA_DIAG_READ_CCPU_IMAGE_VERSION = 19,
    OVRA_DIAG_GET_PROVISION_CRC = 32,
    OVRA_DIAG_SET_PROVISION_DATA = 33,
    OVRA_DIAG_PROVISIONING_EVENT1 = 146,
    OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_1 = 148,
    OVRA_DIAG_EMBEDDED_CONSUMER_PART_NUMBER_2 = 149,
    OVRA_DIAG_OS_VERSION_DATA = 173,
    OVRA_DIAG_CCPU_PART_NUMBER = 174,
    OVRA_DIAG_ECU_SERIAL_NUMBER = 190,
};

// Answer lengths of the text and list answers.
inline constexpr uint16_t kDiagVersionBytes = 24;     // 17 and 19
inline constexpr uint16_t kDiagOsVersionBytes = 32;   // 173
inline constexpr uint16_t kDiagPartNumberBytes = 24;  // 174
inline constexpr uint16_t kDiagEsnBytes = 16;         // 190
inline constexpr uint16_t kDiagPartListBytes = 384;   // 148 and 149

eQelStatus OVRA_ReadEolVersion(void* app);
eQelStatus OVRA_ReadCCPUImageVersion(void* app);
eQelStatus OVRA_GetProvisionCRC(void* app);
// Stores exactly 136 bytes of provision data (the eight device keys and the
// ESN); any other length changes nothing and is answered 128.
eQelStatus OVRA_SetProvisionData(void* app);
// Starts the Wi-Fi provisioning of a unit whose provisioning state reads 0;
// a state that can't be read changes nothing and is answered 128.
eQelStatus OVRA_Provisioning_Event1_DiagnosticCB(void* app);
eQelStatus OVRA_EMBEDDED_CONSUMER_PART_NUMBER_1_DiagnosticCB(void* app);
eQelStatus OVRA_EMBEDDED_CONSUMER_PART_NUMBER_2_DiagnosticCB(void* app);
eQelStatus OVRA_CCPU_PART_NUMBER_DiagnosticCB(void* app);
eQelStatus OVRA_ECU_SERIAL_NUMBER_DiagnosticCB(void* app);
eQelStatus OVRA_OS_VERSION_DATA_DiagnosticCB(void* app);
