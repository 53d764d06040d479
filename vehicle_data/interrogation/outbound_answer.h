// The answers of the outbound diagnostic service "VS_OutBoundDiagService" to
// the unit's UDS requests for other ECUs (command 0xF00A to the main thread,
// forwarded to the DIL request thread as 435 to 437): packed, little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr const char* kOutboundDiagServiceQueue = "VS_OutBoundDiagService";
inline constexpr size_t kOutboundAnswerDataBytes = 4095;
// Status of a positive answer, and of one the service gives for an ECU that did not answer.
inline constexpr uint32_t kOutboundStatusPositive = 0;
inline constexpr uint32_t kOutboundStatusNoAnswer = 2;

#pragma pack(push, 1)
struct VSOutboundDiagResponsetoApp {
    uint32_t Status;
    uint32_t AppID;  // the request's, echoed
    uint16_t ADataBufferLength;
    uint8_t SourceAddress;
    uint8_t TargetAddress;
    uint8_t reserved[4];
    uint8_t ADataBuffer[kOutboundAnswerDataBytes];  // the UDS answer, service id first
};
#pragma pack(pop)

static_assert(sizeof(VSOutboundDiagResponsetoApp) == 4111, "outbound answer is 4111 bytes");
static_assert(offsetof(VSOutboundDiagResponsetoApp, ADataBufferLength) == 8, "layout");
static_assert(offsetof(VSOutboundDiagResponsetoApp, ADataBuffer) == 16, "layout");

// The four DIDs the unit answers for the vehicle data blob, in the order they
// are asked for, and the AppIDs of their requests (the DID followed by DB).
inline constexpr uint16_t kDataBlobDids[4] = {0xF111, 0xF113, 0xF188, 0xD704};
inline constexpr uint32_t kDataBlobAppIds[4] = {0xF111DB, 0xF113DB, 0xF188DB, 0xD704DB};
// Index of a data-blob AppID in kDataBlobAppIds; -1 for any other AppID.
int OVRA_DataBlobIndex(uint32_t appId);

// What an answer is, told by its data and status.
enum class OutboundAnswerKind : uint8_t {
    kAvailability,  // 62 D1 00 or 22 D1 00
    kDataBlob,      // 62 or 22 with a data-blob AppID
    kDtc,           // 59 or 19
    kNoAnswer,      // status 2: the ECU did not answer the request
    kSingleDid,     // everything else: the answer to one DID a requester waits for
};
OutboundAnswerKind OVRA_ClassifyOutboundAnswer(const VSOutboundDiagResponsetoApp& answer);

// The one clamp of an answer's length, before anything reads it: at most the
// data buffer; below 3 bytes (no service id and DID) the answer is empty.
void OVRA_ClampOutboundLength(VSOutboundDiagResponsetoApp* answer);
