/*
 * Runs the thread's receive loop: it opens the queue, starts the handler's timers once the queue
 * exists, then hands over one message at a time. Failed opens and failed receives share one
 * growing pause, which the next received message resets.
 */
#include "vehicle_data/dil/dil_thread.h"

#include <algorithm>
#include <vector>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/unit_time.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_request.h"

namespace {

constexpr unsigned kFirstPauseMs = 10;
constexpr unsigned kLongestPauseMs = 1000;

class Pause {
  public:
    void Take() {
        delay(ms_);
        // The waits run 10, 20, 40 and so on to 640 ms, then stay at 1000, because 1280 is capped.
        ms_ = std::min(ms_ * 2, kLongestPauseMs);
    }
    void Reset() { ms_ = kFirstPauseMs; }

  private:
    unsigned ms_ = kFirstPauseMs;
};

bool Stopped(const std::atomic<bool>* stop) {
    return stop != nullptr && stop->load();
}

}  // namespace

void OVRA_RunDilThread(DilRequestHandler* handler, const std::atomic<bool>* stop) {
    McHandle queue = nullptr;
    Pause pause;
    std::vector<uint8_t> buffer(kDilReceiveBytes);
    // One byte more than the longest name, for the terminating null.
    char sender[kQelMaxNameLength + 1];
    while (!Stopped(stop)) {
        if (queue == nullptr) {
            queue = McOpenReceiver(kOvraDilThread);
            if (queue == nullptr) {
                KXLOG_ERR("Error: Creating receiving handle");
                KXLOG_ERR("Error: in receing the message");
                pause.Take();
                continue;
            }
            KXLOG_INFO("Success: Creating receiving handle");
            // Must follow the open, because the timers are created on this queue.
            handler->Start();
        }
        uint32_t command = 0;
        if (McReceive(queue, sender, &command, kDilReceiveBytes, buffer.data()) !=
            QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Error: in receing the message");
            pause.Take();
            continue;
        }
        // Any received message ends the series of failures, even one dropped below for its size.
        pause.Reset();
        const uint32_t length = McGetLength(queue);
        KXLOG_INFO("Rcvd Message from(%s) Msg(%d) Size(%d)", sender, command, length);
        // A message of exactly 4111 bytes still passes. A larger one is dropped whole, since the
        // buffer can't hold all the bytes its length promises.
        if (length > kDilReceiveBytes) {
            KXLOG_ERR("Message %u of %u bytes is larger than any the thread takes", command,
                      length);
            continue;
        }
        handler->OnMessage(sender, command, buffer.data(), length);
    }
    McClose(queue);
}

void* OVRA_Handle_ReqstDil(void*) {
    // The thread runs until the process ends; so does its state.
    auto* handler = new DilRequestHandler;
    OVRA_RunDilThread(handler, nullptr);
    return nullptr;
}
