// Records exchanged with the head unit's diagnostic service "VS_DiagService":
// packed, native little-endian integers.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kDiagServiceQueue = "VS_DiagService";

// Commands of the diagnostic service besides the routine answers (command = routine id).
enum : uint32_t {
    VS_DIAG_ID_NOTICE = 0xF005,
    VS_DIAG_DID_RESPONSE = 0xF007,
    VS_DIAG_SET_DTC_STATUS = 0xF008,
    VS_DIAG_OUTBOUND_REQUEST = 0xF009,
};

inline constexpr uint32_t kDiagStatusSuccess = 0;
inline constexpr uint32_t kDiagStatusFailure = 128;
inline constexpr size_t kDiagMessageBufferBytes = 4062;
inline constexpr size_t kOutboundDataBufferBytes = 4095;
inline constexpr size_t kOutboundAppNameBytes = 100;

#pragma pack(push, 1)

// A routine or DID request of the service, and the answer to it.
struct DiagRoutineMessage {
    uint32_t routineId;
    uint32_t statusCode;  // answers: kDiagStatusSuccess or kDiagStatusFailure
    uint8_t transactionId;
    uint16_t messageLength;  // valid bytes in messageBuffer
    uint8_t messageBuffer[kDiagMessageBufferBytes];
};

// A UDS request for an ECU reached through the service.
struct OutboundDiagRequest {
    uint16_t ADataBufferLength;
    uint8_t SourceAddress;  // 0xD0
    uint8_t TargetAddress;
    uint32_t reserved;
    uint8_t ADataBuffer[kOutboundDataBufferBytes];
    char appName[kOutboundAppNameBytes];  // "USBUPDT_MID"
    uint32_t AppID;
};

// Sets (state 1) or clears (state 0) one bit of this module's DTC status.
struct DiagDtcStatus {
    uint32_t bit;
    uint32_t state;
};

struct DiagIdNotice {
    uint32_t id;
};

#pragma pack(pop)

static_assert(sizeof(DiagRoutineMessage) == 4073, "routine record is 4073 bytes");
static_assert(offsetof(DiagRoutineMessage, transactionId) == 8, "layout");
static_assert(offsetof(DiagRoutineMessage, messageLength) == 9, "layout");
static_assert(offsetof(DiagRoutineMessage, messageBuffer) == 11, "layout");
static_assert(sizeof(OutboundDiagRequest) == 4207, "outbound request is 4207 bytes");
static_assert(offsetof(OutboundDiagRequest, ADataBuffer) == 8, "layout");
static_assert(offsetof(OutboundDiagRequest, appName) == 4103, "layout");
static_assert(offsetof(OutboundDiagRequest, AppID) == 4203, "layout");
static_assert(sizeof(DiagDtcStatus) == 8, "DTC status record is 8 bytes");
static_assert(sizeof(DiagIdNotice) == 4, "id notice record is 4 bytes");
