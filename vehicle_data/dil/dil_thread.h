// The receive loop of "OvraDILReqHandlerThread".
#pragma once

#include <atomic>
#include <cstdint>

#include "vehicle_data/dil/dil_handler.h"

// Every message of the thread fits: the largest is an outbound answer.
inline constexpr uint32_t kDilReceiveBytes = 4111;

// Receives on the thread's queue and hands each message to `handler`. A queue
// that can't be opened, or a receive that fails, is tried again after a pause
// that doubles up to a second. Returns once *stop is set and a message has
// woken the loop; never with a null `stop`.
void OVRA_RunDilThread(DilRequestHandler* handler, const std::atomic<bool>* stop);
