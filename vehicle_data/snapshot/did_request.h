// The single DID requests of the log writer: one request at a time to an
// ECU, whose answer the main thread hands over. The wait is bounded, and only
// the answer to the awaited DID (matched by its AppID) is taken, whatever
// its status; a late answer to an earlier DID is dropped.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

struct VSOutboundDiagResponsetoApp;

// How long the writer waits for one answer, in the unit's milliseconds (the
// platform scales it). Beyond the outbound service's own time for an ECU
// that does not answer, which then answers with status 2.
inline constexpr uint64_t kDilDidAnswerTimeoutMs = 6000;

enum class DidRequestOutcome {
    kAnswered,  // an answer came (`value` empty for a negative or empty one)
    kNotSent,   // the request could not be handed to the diagnostic service
    kTimedOut,  // no answer within the bound
};

// Asks the ECU of `ecuAddress` (its low byte is the target) for `did` and
// waits for the answer: `value` is its data after the DID, as lower-case hex.
DidRequestOutcome OVRA_RequestDidValue(uint32_t ecuAddress, uint16_t did, std::string& value);

// The parts of that request, in order: arm the wait for the answer of
// `appId` (the hand-over is cleared under its lock, so that an answer quicker
// than the wait is not lost); wait at most `bound` for it (true with its data
// bytes, empty for a negative answer); or give the armed wait up.
void OVRA_AwaitDidAnswer(uint32_t appId);
bool OVRA_TakeDidAnswer(std::vector<uint8_t>* data, std::chrono::milliseconds bound);
void OVRA_CancelDidAnswer();

// The main thread's side: takes the answer when the writer awaits its AppID
// (true; the answer is handed over and the writer woken), else false.
bool OVRA_TakeAwaitedDidAnswer(const VSOutboundDiagResponsetoApp& answer);
