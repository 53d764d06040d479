// The work of the DIL request thread, one message at a time: the request
// list, the reuse of an encoded log, the generation and its retries, and the
// answers to every waiting requester.
#pragma once

#include <cstdint>
#include <memory>

#include "vehicle_data/dil/dil_generation.h"
#include "vehicle_data/dil/dil_request_list.h"
#include "vehicle_data/dil/dil_timers.h"
#include "vehicle_data/odl/odl_tree.h"

// Failed generations for one list before every requester gets status 0.
inline constexpr uint8_t kDilMaxTries = 3;

class DilRequestHandler {
  public:
    DilRequestHandler();
    DilRequestHandler(const DilRequestHandler&) = delete;
    DilRequestHandler& operator=(const DilRequestHandler&) = delete;

    // Creates the timers; the thread's queue must exist. False when it can't.
    bool Start();
    // One received message; `data` holds its `length` bytes.
    void OnMessage(const char* sender, uint32_t command, const uint8_t* data, uint32_t length);

    // For the thread's own checks.
    const odl_parsing* Tree() const { return tree_.get(); }
    bool Busy() const { return busy_; }
    uint8_t RetryCount() const { return retryCount_; }
    const DilRequestList& List() const { return list_; }
    uint32_t Generations() const { return generations_; }

  private:
    void OnRequest(uint8_t source);
    void OnManage(uint8_t source, uint8_t status);
    void Continue();
    void EndGeneration(uint8_t status);
    void PostManage(uint8_t source, uint8_t status);

    std::unique_ptr<odl_parsing> tree_;
    DilTimer phaseTimer_;
    DilTimer generationTimer_;
    DilGeneration generation_;
    DilRequestList list_;
    bool busy_ = false;
    uint8_t currentSource_ = 5;
    uint8_t retryCount_ = 0;
    uint32_t generations_ = 0;
    // Answers 438 the thread posted to itself and has not taken yet.
    uint32_t manageAnswersPosted_ = 0;
};
