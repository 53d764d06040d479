/*
 * Runs the thread that computes partition checksums away from the main thread. Each pass of its
 * loop makes sure the queue is open, blocks for a message and, for a checksum request, computes
 * the result and posts a response before the next receive. A failed open or receive leads to a
 * growing pause and a fresh open.
 */
#include "vehicle_data/checksum/checksum_worker.h"

#include <cstring>

#include "frame/ovra_msgq.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/unit_time.h"
#include "vehicle_data/checksum/checksum_records.h"
#include "vehicle_data/checksum/partition_checksum.h"

namespace {

constexpr uint32_t kFirstBackoffMs = 10;
constexpr uint32_t kLongestBackoffMs = 1000;
constexpr uint32_t kMaxData = 4095;

void HandleChecksumRequest(const uint8_t* data, uint32_t length) {
    PartitionChecksumRequest request;
    // A request always fits the receive buffer, so only its exact size is read.
    static_assert(sizeof(request) <= kMaxData, "request fits the receive buffer");
    if (length != sizeof(request)) {
        KXLOG_ERR("Checksum request of %u bytes refused", length);
        return;
    }
    // Copied out of the byte buffer instead of cast, so the buffer needs no particular alignment.
    std::memcpy(&request, data, sizeof(request));
    request.source[sizeof(request.source) - 1] = '\0';

    PartitionChecksumResponse response;
    // Starts as a failure: checksum and ok stay 0 unless the computation below succeeds, and a
    // response is posted either way.
    std::memset(&response, 0, sizeof(response));
    qel::CopyBounded(response.source, request.source);
    response.transactionId = request.transactionId;
    response.routineId = request.routineId;
    uint32_t checksum = 0;
    // Only the low byte of the type counts: 0x103 is handled as type 3.
    if (OVRA_GetPartitionChecksum(request.partitionType & 0xFFu, &checksum) == 0) {
        response.checksum = checksum;
        response.ok = 1;
    }
    if (OVRA_SendMessageToQueue(kChecksumSource, kChecksumSource, OVRA_PARTITION_CHECKSUM_RESP,
                                sizeof(response), &response) == 0) {
        KXLOG_INFO("Posted the message back to framework thread ");
    } else {
        KXLOG_ERR("Failed to Post the message back to framework thread");
    }
}

}  // namespace

uint32_t OVRA_BackgroundWorkerBackoffMs(uint32_t attempt) {
    uint32_t ms = kFirstBackoffMs;
    // Doubles from 10 ms: attempt 0 gives 10, attempt 6 gives 640, and attempt 7 reaches 1280,
    // which is cut to 1000. The loop stops once the limit is reached, so a large attempt number
    // can't overflow the value.
    for (uint32_t i = 0; i < attempt && ms < kLongestBackoffMs; ++i) {
        ms *= 2;
    }
    return ms < kLongestBackoffMs ? ms : kLongestBackoffMs;
}

void* OVRA_OpenBackgroundWorkerQueue() {
    McHandle receiver = McOpenReceiver(kBgWorkerQueue);
    if (receiver == nullptr) {
        KXLOG_ERR("Error: Creating receiving handle");
    } else {
        KXLOG_INFO("Success: Creating receiving handle");
    }
    return receiver;
}

void* OVRA_background_worker(void* arg) {
    KXLOG_ENTER();
    McHandle receiver = static_cast<McHandle>(arg);
    uint32_t failures = 0;
    // A queue that can't be had is asked for again after a pause: retrying at
    // once would keep a processor busy for as long as the fault lasts.
    auto pause = [&failures] { delay(OVRA_BackgroundWorkerBackoffMs(failures++)); };
    uint8_t data[kMaxData];
    for (;;) {
        if (receiver == nullptr) {
            receiver = static_cast<McHandle>(OVRA_OpenBackgroundWorkerQueue());
            if (receiver == nullptr) {
                pause();
                continue;
            }
        }
        char source[kQelMaxNameLength + 1] = {};
        uint32_t command = 0;
        if (McReceive(receiver, source, &command, sizeof(data), data) != QEL_STATUS_SUCCESS) {
            KXLOG_ERR("Receive on %s failed", kBgWorkerQueue);
            // The handle is given up after a failed receive; setting it to null makes the next
            // pass open the queue anew.
            McClose(receiver);
            receiver = nullptr;
            pause();
            continue;
        }
        // Reset only after a message has arrived, not after a successful open: a queue that opens
        // but fails on receive still gets longer pauses.
        failures = 0;
        KXLOG_INFO("Recieved message with command ID %d", command);
        if (command == OVRA_PARTITION_CHECKSUM_REQ) {
            HandleChecksumRequest(data, McGetLength(receiver));
        } else {
            KXLOG_ERR("Unknown request ID : %d", command);
        }
    }
    return nullptr;
}
