// The requesters waiting for the DIL request thread's answer: each source at
// most once, in the order in which it first asked.
#pragma once

#include <cstdint>
#include <deque>

class DilRequestList {
  public:
    // Appends `source` unless it waits already; true when it was appended.
    bool Add(uint8_t source);
    bool Empty() const { return sources_.empty(); }
    uint8_t Front() const { return sources_.front(); }
    const std::deque<uint8_t>& Sources() const { return sources_; }
    // Answers every source with `status`, front first, each removed once served.
    void AnswerAll(uint8_t status);

  private:
    std::deque<uint8_t> sources_;
};

// Sends the answer of `source` (its row of the source table) with `status`.
void OVRA_AnswerDilSource(uint8_t source, uint8_t status);
