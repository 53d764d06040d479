#include "platform/kx_timer.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "platform/kxlog.h"
#include "platform/unit_time.h"

using Clock = std::chrono::steady_clock;

struct KxTimer {
    McHandle sender = nullptr;
    uint32_t command = 0;
    bool armed = false;
    Clock::time_point deadline;
};

namespace {

// One thread serves every timer of the process. Expiries are sent under the
// lock, so a stop that returned can never be overtaken by its timer's send.
class TimerService {
  public:
    static TimerService& Get() {
        static TimerService service;
        return service;
    }

    KX_TimerHandle Create(McHandle sender, uint32_t command) {
        std::lock_guard<std::mutex> lock(mutex_);
        auto* t = new KxTimer;
        t->sender = sender;
        t->command = command;
        timers_.insert(t);
        if (!thread_.joinable()) {
            thread_ = std::thread(&TimerService::Run, this);
        }
        return t;
    }

    eQelStatus Arm(KX_TimerHandle t, uint64_t ms, uint32_t command) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (timers_.count(t) == 0) {
            return QEL_STATUS_INVALID_HANDLE;
        }
        t->command = command;
        t->armed = ms > 0;
        t->deadline = Clock::now() + std::chrono::milliseconds(ms);
        cv_.notify_all();
        return QEL_STATUS_SUCCESS;
    }

    eQelStatus Disarm(KX_TimerHandle t) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (timers_.count(t) == 0) {
            return QEL_STATUS_INVALID_HANDLE;
        }
        t->armed = false;
        return QEL_STATUS_SUCCESS;
    }

    eQelStatus Delete(KX_TimerHandle t) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (timers_.erase(t) == 0) {
            return QEL_STATUS_INVALID_HANDLE;
        }
        McClose(t->sender);
        delete t;
        return QEL_STATUS_SUCCESS;
    }

  private:
    TimerService() = default;
    ~TimerService() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            cv_.notify_all();
        }
        if (thread_.joinable()) {
            thread_.join();
        }
        for (KxTimer* t : timers_) {
            McClose(t->sender);
            delete t;
        }
    }

    void Run() {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!stop_) {
            const Clock::time_point now = Clock::now();
            Clock::time_point next = Clock::time_point::max();
            for (KxTimer* t : timers_) {
                if (!t->armed) {
                    continue;
                }
                if (t->deadline <= now) {
                    t->armed = false;
                    const eQelStatus st = McSend(t->sender, kKxTimerSource, t->command, 0, nullptr);
                    if (st != QEL_STATUS_SUCCESS) {
                        KXLOG_ERR("Timer %u: expiry not delivered to %s (status %d)", t->command,
                                  McGetQueueName(t->sender), st);
                    }
                } else if (t->deadline < next) {
                    next = t->deadline;
                }
            }
            if (next == Clock::time_point::max()) {
                cv_.wait(lock);
            } else {
                cv_.wait_until(lock, next);
            }
        }
    }

    std::mutex mutex_;
    std::condition_variable cv_;
    std::set<KxTimer*> timers_;
    std::thread thread_;
    bool stop_ = false;
};

bool ValidSpec(const KX_TimerSpec* spec) {
    if (spec == nullptr) {
        return false;
    }
    if (spec->repeat != 0) {
        KXLOG_ERR("Timer %u: only one-shot timers exist", spec->command);
        return false;
    }
    return true;
}

uint64_t SpecMs(const KX_TimerSpec& spec) {
    return qel::ScaledMs(static_cast<uint64_t>(spec.seconds) * 1000 + spec.milliseconds);
}

}  // namespace

KX_TimerHandle KX_TimerCreate(const KX_TimerSpec* spec, McHandle sender) {
    if (!ValidSpec(spec) || sender == nullptr) {
        return nullptr;
    }
    McHandle own = McOpenSender(McGetQueueName(sender));
    if (own == nullptr) {
        KXLOG_ERR("Timer %u: queue %s does not exist", spec->command, McGetQueueName(sender));
        return nullptr;
    }
    return TimerService::Get().Create(own, spec->command);
}

eQelStatus KX_TimerSetTime(KX_TimerHandle timer, const KX_TimerSpec* spec) {
    if (timer == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    if (!ValidSpec(spec)) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    return TimerService::Get().Arm(timer, SpecMs(*spec), spec->command);
}

eQelStatus KX_TimerStop(KX_TimerHandle timer) {
    if (timer == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return TimerService::Get().Disarm(timer);
}

eQelStatus KX_TimerDelete(KX_TimerHandle timer) {
    if (timer == nullptr) {
        return QEL_STATUS_INVALID_HANDLE;
    }
    return TimerService::Get().Delete(timer);
}
