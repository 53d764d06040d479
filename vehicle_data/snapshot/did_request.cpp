/*
 * Asks an ECU for one DID and passes the answer from the thread that receives it to the log writer
 * that waits. OVRA_RequestDidValue arms the wait, sends the request, then blocks;
 * OVRA_TakeAwaitedDidAnswer fills the shared buffer and wakes it. Buffer, length and flags are
 * shared under g_mutex_dil_seq, with g_cond_dil_seq as the signal. There is a single slot for the
 * awaited AppID, so requests must not overlap.
 */
#include "vehicle_data/snapshot/did_request.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "frame/ovra_small_services.h"
#include "platform/kxlog.h"
#include "platform/unit_time.h"
#include "vehicle_data/diag_client.h"
#include "vehicle_data/interrogation/outbound_router.h"

namespace {

constexpr uint8_t kUnitAddress = 0xD0;
constexpr uint8_t kReadDataByIdentifier = 0x22;
constexpr const char* kAppName = "USBUPDT_MID";

// The AppID the writer waits for; both are guarded by g_mutex_dil_seq.
bool g_didAwaited = false;
uint32_t g_awaitedDidAppId = 0;

OutboundDiagRequest DidRequest(uint32_t ecuAddress, uint16_t did) {
    OutboundDiagRequest r;
    std::memset(&r, 0, sizeof(r));
    r.ADataBufferLength = 3;
    r.SourceAddress = kUnitAddress;
    r.TargetAddress = static_cast<uint8_t>(ecuAddress & 0xFF);
    r.reserved = 0;
    // Service byte, then the DID with its high byte first: DID 0xF188 goes out as 22 F1 88, the
    // three bytes counted above.
    r.ADataBuffer[0] = kReadDataByIdentifier;
    r.ADataBuffer[1] = static_cast<uint8_t>(did >> 8);
    r.ADataBuffer[2] = static_cast<uint8_t>(did & 0xFF);
    std::snprintf(r.appName, sizeof(r.appName), "%s", kAppName);
    r.AppID = did;
    return r;
}

}  // namespace

bool OVRA_TakeAwaitedDidAnswer(const VSOutboundDiagResponsetoApp& a) {
    KXLOG_INFO("Trying to acquire mutex");
    std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
    KXLOG_INFO("Locked mutex with return code=%d", 0);
    if (!g_didAwaited || a.AppID != g_awaitedDidAppId) {
        return false;
    }
    // A longer answer is cut to the size of the shared buffer, so the copy below stays inside it.
    const uint32_t length =
        a.ADataBufferLength < sizeof(resp_did_value) ? a.ADataBufferLength : sizeof(resp_did_value);
    if (a.Status == 0) {
        KXLOG_INFO("DID info is received");
        std::memcpy(resp_did_value, a.ADataBuffer, length);
        OBbuff_length = length;
    } else {
        KXLOG_INFO("DID info is not received");
        // A negative answer also ends the wait, with no bytes, so the writer does not have to run
        // into its timeout.
        std::memset(resp_did_value, 0, sizeof(resp_did_value));
        OBbuff_length = 0;
    }
    // Disarming here makes a second answer with the same AppID return false instead of overwriting
    // this one.
    g_didAwaited = false;
    g_didAnswerReady = true;
    g_cond_dil_seq.notify_all();
    KXLOG_INFO("Mutex pthread_cond_signal with return code=%d", 0);
    KXLOG_INFO("Unlocked mutex with return code=%d", 0);
    return true;
}

void OVRA_AwaitDidAnswer(uint32_t appId) {
    std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
    std::memset(resp_did_value, 0, sizeof(resp_did_value));
    OBbuff_length = 0;
    g_didAnswerReady = false;
    g_didAwaited = true;
    g_awaitedDidAppId = appId;
}

void OVRA_CancelDidAnswer() {
    std::lock_guard<std::mutex> lock(g_mutex_dil_seq);
    g_didAwaited = false;
}

bool OVRA_TakeDidAnswer(std::vector<uint8_t>* data, std::chrono::milliseconds bound) {
    std::unique_lock<std::mutex> lock(g_mutex_dil_seq);
    // The predicate lets an answer that came before the wait through at once, and ignores spurious
    // wakeups.
    if (!g_cond_dil_seq.wait_for(lock, bound, [] { return g_didAnswerReady; })) {
        // Still under the lock, so an answer arriving after this point is refused.
        g_didAwaited = false;
        return false;
    }
    g_didAnswerReady = false;
    data->assign(resp_did_value, resp_did_value + OBbuff_length);
    return true;
}

DidRequestOutcome OVRA_RequestDidValue(uint32_t ecuAddress, uint16_t did, std::string& value) {
    value.clear();
    KXLOG_INFO(" DID response to be requested from OB");
    // Armed before sending, since the answer may arrive before the send call returns.
    OVRA_AwaitDidAnswer(did);
    if (sendOutboundDiagRequestfromApptoDiag(DidRequest(ecuAddress, did)) != 0) {
        KXLOG_ERR("(sendOutboundDiagRequestfromApptoDiag Error)");
        OVRA_CancelDidAnswer();
        return DidRequestOutcome::kNotSent;
    }
    KXLOG_INFO("sendOutboundDiagRequestfromApptoDiag Success with appId=%d", did);
    std::vector<uint8_t> answer;
    if (!OVRA_TakeDidAnswer(&answer,
                            std::chrono::milliseconds(qel::ScaledMs(kDilDidAnswerTimeoutMs)))) {
        KXLOG_ERR("SWHOOK:: No answer of ECU [%x] for DID [%x] in time", ecuAddress, did);
        return DidRequestOutcome::kTimedOut;
    }
    OVRA_GetStrfrmOBdata(value, answer.data(), static_cast<uint32_t>(answer.size()));
    KXLOG_INFO("DID [%x] of ECU [%d] has value = %s", did, ecuAddress, value.c_str());
    return DidRequestOutcome::kAnswered;
}
