// What each DIL request source means: the message its request sends first,
// the sender name of its request, and the answer it gets when the work ends.
#pragma once

#include <cstdint>

struct DilSourceRow {
    uint8_t source;
    uint32_t firstMessage;   // to "OvraMgrThread" before the request; 0: none
    const char* firstName;   // its name in the log
    const char* senderName;  // of the request
    uint32_t answer;         // 0: the source is answered by a log line only
    const char* answerTo;    // queue of the answer
    const char* answerFrom;  // sender name of the answer
    bool answerCarriesStatus;
};

// The row of `source`; null for a value that names no requester.
const DilSourceRow* OVRA_DilSourceRow(uint8_t source);
