/*
 * Keeps the waiting sources in order of arrival and, when the work ends, answers them all with one
 * status. The queue, sender, command and payload of each answer come from the source's table row.
 * A failed send is logged and not repeated, so that source has left the list all the same.
 */
#include "vehicle_data/dil/dil_request_list.h"

#include <algorithm>

#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_sources.h"

bool DilRequestList::Add(uint8_t source) {
    if (sources_.empty()) {
        sources_.push_back(source);
        return true;
    }
    // Requests from 0, 2 and 0 again leave 0, 2 in the list: the repeated one keeps its first
    // place and gets a single answer.
    if (std::find(sources_.begin(), sources_.end(), source) != sources_.end()) {
        KXLOG_INFO(
            "DIL request List already contains request from src %d.Hence not adding it to the list",
            source);
        return false;
    }
    KXLOG_INFO("DIL request List does not contain the src %d.Hence adding it to end of list",
               source);
    sources_.push_back(source);
    return true;
}

void DilRequestList::AnswerAll(uint8_t status) {
    while (!sources_.empty()) {
        // Copied before the pop, which destroys the element. Removing it before the send means the
        // loop ends whatever the sends return.
        const uint8_t source = sources_.front();
        sources_.pop_front();
        KXLOG_INFO("Sending response status %d to %d", status, source);
        OVRA_AnswerDilSource(source, status);
    }
    KXLOG_INFO(
        "DIL generation response message sent to all the sources.Hence list will be cleared");
}

void OVRA_AnswerDilSource(uint8_t source, uint8_t status) {
    const DilSourceRow* row = OVRA_DilSourceRow(source);
    // Source 5, which the handler uses for an empty request, ends here: there is no queue to
    // answer to.
    if (row == nullptr) {
        KXLOG_INFO("Default case of OVRA_MANAGE_DIL_RESP");
        return;
    }
    const OvraDilAnswer answer = {source, status};
    // A row without status, as for source 2, gets an empty message; the others get the two bytes
    // of source and status.
    const int sent =
        row->answerCarriesStatus
            ? OVRA_SendMessageToQueue(row->answerTo, row->answerFrom, row->answer, sizeof(answer),
                                      &answer)
            : OVRA_SendMessageToQueue(row->answerTo, row->answerFrom, row->answer, 0, nullptr);
    if (!row->answerCarriesStatus) {
        if (sent == 0) {
            KXLOG_INFO("Utility DIL generation response message Posted back to framework thread ");
        } else {
            KXLOG_ERR(
                "Failed to Post the Utility DIL generation response message back to framework "
                "thread");
        }
    } else if (sent == 0) {
        KXLOG_INFO("Message Sent: DIL response from %s to %s [ID %x] to source %d", row->answerFrom,
                   row->answerTo, row->answer, source);
    } else {
        KXLOG_ERR("Message couldn't send: DIL response from %s to %s [ID %x] to source %d",
                  row->answerFrom, row->answerTo, row->answer, source);
    }
}
