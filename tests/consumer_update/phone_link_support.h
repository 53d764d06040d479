// The phone link's side of the main thread under a test dispatcher: its
// handlers bound to the sources they take messages from, the persisted records
// they write, and the queues they answer on held by the test (the manager, the
// install thread, the phone, and the phone-link consumer-update thread or the
// real thread itself).
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/mc_inbox.h"
#include "tests/consumer_update/held_queues_support.h"
#include "tests/platform/qel_test_support.h"

namespace phone_test {

inline constexpr const char* kCache = "/fs/images/ovra_cache/";

class PhoneLinkRig {
  public:
    // With `realThread` "OvraAppConsUpdatThread" runs with its real start
    // callback; otherwise the test holds its queue.
    explicit PhoneLinkRig(bool realThread = false);
    ~PhoneLinkRig();
    PhoneLinkRig(const PhoneLinkRig&) = delete;
    PhoneLinkRig& operator=(const PhoneLinkRig&) = delete;

    // Sends `payload` as `source` to the main thread and waits for the handler
    // of that message; its result, 99 when none ran.
    int Deliver(const char* source, uint32_t command, const std::vector<uint8_t>& payload = {});
    // The unregistration notice with `payload`, as its handler takes it.
    int Notify(const std::vector<uint8_t>& payload);
    // Results of every handler run so far, re-dispatched parked messages too.
    std::vector<int> Results() const;

    // Everything that reached `queue`: the first message within `first`, then
    // every further one until the queue was quiet for a while.
    std::vector<qel::Message> Answers(const std::string& queue,
                                      std::chrono::milliseconds first = std::chrono::seconds(2));
    // What reached `queue` until it was quiet, without waiting for a first message.
    std::vector<qel::Message> Drain(const std::string& queue);

    qeltest::MainDispatcher& Main() { return *main_; }

  private:
    void Bind(const char* source, uint32_t command, int (*handler)(void*));

    std::unique_ptr<qeltest::MainDispatcher> main_;
    cu_test::HeldQueues queues_;
    void* thread_ = nullptr;
    mutable std::mutex mutex_;
    std::vector<int> results_;
};

// 185's body: {app id; path}.
std::vector<uint8_t> FileMsg(uint32_t app, const std::string& path);
// 186's body.
std::vector<uint8_t> ChunkMsg(uint32_t chunk, uint32_t flag, uint32_t total,
                              const std::string& name);
// The text of a fixed field of a message.
std::string Text(const std::vector<uint8_t>& data, size_t offset, size_t width);

}  // namespace phone_test
