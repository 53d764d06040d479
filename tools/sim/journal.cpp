/*
 * Keeps messages in the order they were appended and lets threads block until a matching one has
 * been dealt with. Sequence numbers count from 1 and nothing is removed, so message n sits at
 * index n - 1, with its flag at the same index of handled_. Append and Handled wake the waiters,
 * and WaitFor moves forward only over handled messages. The observer list has a mutex of its own.
 */
#include "tools/sim/journal.h"

#include <utility>

namespace quarv_sim {

uint64_t Journal::Append(SimMessage m, bool handled) {
    uint64_t seq;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        seq = messages_.size() + 1;
        m.seq = seq;
        m.time = std::chrono::steady_clock::now();
        messages_.push_back(m);
        handled_.push_back(handled);
    }
    // Called from a copy with neither lock held, so an observer may read the journal or remove
    // itself. One that another thread removes meanwhile can still get this message.
    std::vector<Observer> observers;
    {
        std::lock_guard<std::mutex> lock(observerMutex_);
        for (const auto& o : observers_) {
            observers.push_back(o.second);
        }
    }
    for (const auto& o : observers) {
        o(m);
    }
    cv_.notify_all();
    return seq;
}

void Journal::Handled(uint64_t seq) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (seq >= 1 && seq <= handled_.size()) {
            handled_[seq - 1] = true;
        }
    }
    cv_.notify_all();
}

int Journal::AddObserver(Observer fn) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    const int id = nextObserver_++;
    observers_.emplace_back(id, std::move(fn));
    return id;
}

void Journal::RemoveObserver(int id) {
    std::lock_guard<std::mutex> lock(observerMutex_);
    for (auto it = observers_.begin(); it != observers_.end(); ++it) {
        if (it->first == id) {
            observers_.erase(it);
            return;
        }
    }
}

std::optional<SimMessage> Journal::WaitFor(const MessageMatch& match,
                                           std::chrono::milliseconds timeout, uint64_t since,
                                           const std::function<bool()>& stop) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    // A sequence number used as an index lands on the message after it: since 3 starts at index 3,
    // which holds number 4. Later scans resume where the last one ended.
    size_t next = since;
    // Looks at the handled messages in order; stops at the first unhandled one.
    auto scan = [&]() -> std::optional<SimMessage> {
        for (; next < messages_.size() && handled_[next]; ++next) {
            if (match.Matches(messages_[next])) {
                return messages_[next];
            }
        }
        return std::nullopt;
    };
    for (;;) {
        if (auto found = scan()) {
            return found;
        }
        if (stop) {
            // The stop condition may take other locks; never hold ours meanwhile.
            lock.unlock();
            const bool stopped = stop();
            lock.lock();
            if (stopped) {
                // Whatever came before the stop is still looked at once.
                if (auto found = scan()) {
                    return found;
                }
                // Otherwise an unhandled message is pending, and even after the stop the wait goes
                // on until it is handled or time runs out.
                if (next == messages_.size()) {
                    return std::nullopt;
                }
            }
        }
        // Each pass scans before it gets here, so a timeout of zero still finds a message already
        // handled.
        if (std::chrono::steady_clock::now() >= deadline) {
            return scan();
        }
        // Short slices: the stop condition has no notification of its own.
        const auto slice = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        cv_.wait_until(lock, slice < deadline ? slice : deadline);
    }
}

void Journal::Poke() {
    cv_.notify_all();
}

std::vector<SimMessage> Journal::All() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

std::vector<SimMessage> Journal::Matching(const MessageMatch& match, uint64_t since) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<SimMessage> out;
    for (size_t i = since; i < messages_.size(); ++i) {
        if (match.Matches(messages_[i])) {
            out.push_back(messages_[i]);
        }
    }
    return out;
}

uint64_t Journal::Last() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_.size();
}

}  // namespace quarv_sim
