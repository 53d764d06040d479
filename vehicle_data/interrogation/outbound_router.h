// The main thread's router of the outbound diagnostic service's answers
// (0xF00A from "VS_OutBoundDiagService"): availability, DTC and data-blob
// answers go to the DIL request thread as 435, 436 and 437; the answer to the
// single DID the log writer waits for, whatever its kind, is handed over to it
// (vehicle_data/snapshot/did_request.h); any other answer is dropped.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "vehicle_data/interrogation/outbound_answer.h"

enum : uint32_t {
    OVRA_OB_FWD_D100_MESSAGE = 435,
    OVRA_OB_FWD_DTC_MESSAGE = 436,
    OVRA_OB_FWD_DBDID_MESSAGE = 437,
};

// The hand-over of one single DID answer from the main thread to its requester:
// all three are read and written only under g_mutex_dil_seq; g_cond_dil_seq is
// signalled when g_didAnswerReady becomes true.
extern uint8_t resp_did_value[kOutboundAnswerDataBytes];
extern uint32_t OBbuff_length;  // 0 for a negative answer
extern bool g_didAnswerReady;
extern std::mutex g_mutex_dil_seq;
extern std::condition_variable g_cond_dil_seq;

// Callback of 0xF00A on the main thread; always 0. The answer's length is
// clamped here, once, before anything reads it.
int OVRA_Response_for_Outbound_Data(void* handle);
