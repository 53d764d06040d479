/*
 * Gives each message one attempt on the caller's own thread and leaves the retries to a worker
 * thread that starts with the first broken transfer. The deque, busy_ and stopping_ are shared
 * under one mutex, which is released around each network call. A single condition variable
 * announces new work, the end of a message and shutdown, so each waiter tests its own predicate.
 */
#include "consumer_update/http/post_queue.h"

#include "consumer_update/http/http_log.h"
#include "consumer_update/http/lumo3_download_manager.h"
#include "frame/ovra_config.h"
#include "platform/unit_time.h"

namespace lumo3 {
namespace {

constexpr unsigned kRetryPauseMs = 40000;

enum class Attempt { kPosted, kRefused, kBroken };

// The cloud's HTTP answer is its word (asking again brings the same); only a
// transfer that broke is tried again.
Attempt PostOnce(const std::string& url, const std::string& body) {
    Lumo3DownLoadManager transfer;
    const int rc = transfer.Lumo3DM_Post_Message_Once(url.c_str(), body.c_str());
    if (rc == CURLE_OK) {
        return Attempt::kPosted;
    }
    // Every code other than 0 and 22 counts as broken, including the 2 that means no attempt was
    // made.
    return rc == CURLE_HTTP_RETURNED_ERROR ? Attempt::kRefused : Attempt::kBroken;
}

}  // namespace

PostQueue& PostQueue::Instance() {
    static PostQueue queue;
    return queue;
}

PostQueue::~PostQueue() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that the worker can't test its predicate and then sleep through
        // the notification.
        stopping_ = true;
        if (!waiting_.empty()) {
            LUMO3_LOG(LUMO3_ZONE_WARNING, "%zu posts to the cloud are dropped at the end\n",
                      waiting_.size());
        }
    }
    changed_.notify_all();
    // No thread exists if no transfer ever broke. The join may last as long as a running transfer,
    // since the worker looks at stopping_ only between attempts.
    if (thread_.joinable()) {
        thread_.join();
    }
}

PostQueue::Outcome PostQueue::Post(const std::string& url, const std::string& body) {
    const long attempts = OVRA_ConfigInForce().max_num_retry;
    if (attempts < 1) {
        LUMO3_LOG(LUMO3_ZONE_WARNING, "Number of attempts %ld, no post\n", attempts);
        return Outcome::kDropped;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Behind a message that waits: the cloud takes them in their order.
        if (!waiting_.empty() || busy_) {
            // The worker already runs here: the first message to wait comes through push_front
            // below, which starts it under the same lock.
            waiting_.push_back({url, body, attempts, false});
            changed_.notify_all();
            LUMO3_LOG(LUMO3_ZONE_PROGRESS, "Post to %s waits behind an earlier one\n", url.c_str());
            return Outcome::kQueued;
        }
    }
    const Attempt first = PostOnce(url, body);
    if (first == Attempt::kPosted) {
        return Outcome::kPosted;
    }
    if (first == Attempt::kRefused || attempts < 2) {
        return Outcome::kDropped;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The caller's attempt is counted: with 3 configured, 2 remain, and tried makes the worker
    // pause before the next one.
    waiting_.push_front({url, body, attempts - 1, true});
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { Run(); });
    }
    changed_.notify_all();
    LUMO3_LOG(LUMO3_ZONE_WARNING, "Post to %s is tried again later\n", url.c_str());
    return Outcome::kQueued;
}

void PostQueue::Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
        if (stopping_) {
            return;
        }
        Message m = waiting_.front();
        waiting_.pop_front();
        // Keeps the popped message visible to Post and WaitIdle; without it a later message could
        // overtake this one during its pause.
        busy_ = true;
        Attempt last = Attempt::kBroken;
        while (m.attemptsLeft > 0 && last == Attempt::kBroken) {
            // Every upload waits the same pause after a failed attempt.
            const auto pause =
                std::chrono::milliseconds(m.tried ? qel::ScaledMs(kRetryPauseMs) : 0);
            // Waiting releases the mutex, and only stopping_ ends the pause early; a notification
            // for a new message doesn't shorten it.
            if (changed_.wait_for(lock, pause, [this] { return stopping_; })) {
                return;
            }
            lock.unlock();
            last = PostOnce(m.url, m.body);
            lock.lock();
            --m.attemptsLeft;
            m.tried = true;
        }
        if (last != Attempt::kPosted) {
            LUMO3_LOG(LUMO3_ZONE_WARNING,
                      "SWHOOK::Max retry done.Couldn't upload to %s !!!!!!!!!\n", m.url.c_str());
        }
        busy_ = false;
        changed_.notify_all();
    }
}

bool PostQueue::WaitIdle(std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return waiting_.empty() && !busy_; });
}

size_t PostQueue::Waiting() {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_.size() + (busy_ ? 1 : 0);
}

}  // namespace lumo3
