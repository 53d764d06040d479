// The answer lengths the diagnostic service expects, per routine id and per DID id.
#pragma once

#include <cstddef>
#include <cstdint>

struct DiagLengthRow {
    uint32_t id;
    uint16_t length;  // expected answer length in bytes
};

extern const DiagLengthRow g_DiagMsgLengthTable[];
extern const size_t g_DiagMsgLengthTableRows;
extern const DiagLengthRow g_DidMsgLengthTable[];
extern const size_t g_DidMsgLengthTableRows;

// 0 when `length` is the expected length of `id` (a null pointer only with
// length 0); -2 otherwise, also for an id without a row.
int OVRA_DiagCheckMsgLength(const uint8_t* data, uint32_t length, uint32_t id);
int OVRA_DiagCheckDidLength(const uint8_t* data, uint32_t length, uint32_t id);
