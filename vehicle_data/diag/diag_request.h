// The routine request of the diagnostic service that the main thread is
// handling, read into a zeroed record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vehicle_data/diag_records.h"

// Bytes of the record in front of messageBuffer.
inline constexpr size_t kDiagRoutineHeaderBytes = 11;
// Result of a payload that is no routine record.
inline constexpr int kDiagRequestMalformed = -2;

// Zeroes *message and copies the request into it. 0 when the payload is a
// routine record: the header and at most the record's 4073 bytes, with a
// messageLength that the payload carries. Otherwise the framework's status of
// the read or kDiagRequestMalformed; the header fields that arrived are kept
// (so a refusal can carry the request's transactionId) and no data is.
int OVRA_ReadDiagRoutineMessage(void* app, DiagRoutineMessage* message);
