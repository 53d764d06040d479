// Client of the head unit's diagnostic service "VS_DiagService": answers to its
// routine and DID requests, DTC status bits, UDS requests for other ECUs and id
// notices. Every send opens a sender on the service's queue, sends one message
// (source name "VS_DiagService") and closes it, so any thread may call these.
#pragma once

#include <cstdint>

#include "vehicle_data/diag_records.h"

// Result of an answer whose length is not the one expected for its id (or
// does not fit the record): nothing is sent.
inline constexpr int kDiagWrongLength = 1;
// Result of OVRA_DiagSendDidId for an id outside 151 to 200.
inline constexpr int kDiagIdOutOfRange = 9;

// Sends VS_DIAG_OUTBOUND_REQUEST with the record unchanged: the send status
// (0 sent), 2 when the service's queue can't be opened.
int sendOutboundDiagRequestfromApptoDiag(OutboundDiagRequest request);
// Sends VS_DIAG_SET_DTC_STATUS {bit, state}: the send status, 2 when the queue can't be opened.
int OVRA_DiagSetDtcStatus(uint32_t bit, uint32_t state);
// Sends VS_DIAG_ID_NOTICE for ids 151 to 200 (else 9, nothing sent): the send
// status, 2 when the queue can't be opened.
int OVRA_DiagSendDidId(uint32_t id);

// Sends a DiagRoutineMessage as command `id` (OVRA_DiagSendResponse) or as
// VS_DIAG_DID_RESPONSE (OVRA_DiagSendDidResponse): the send status, -2 when the
// queue can't be opened, 1 when `length` exceeds the record's 4062 data bytes
// or the data is missing.
int OVRA_DiagSendResponse(uint32_t status, uint8_t transactionId, const uint8_t* data,
                          uint16_t length, uint32_t id);
int OVRA_DiagSendDidResponse(uint32_t status, uint8_t transactionId, const uint8_t* data,
                             uint16_t length, uint32_t id);
