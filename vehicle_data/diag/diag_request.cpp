/*
 * Reads a diagnostic request into a fixed record and checks its claimed data length against the
 * bytes received, so that handlers can rely on messageLength.
 */
#include "vehicle_data/diag/diag_request.h"

#include <cstring>

#include "platform/kxlog.h"
#include "platform/qel_dispatcher.h"

int OVRA_ReadDiagRoutineMessage(void* app, DiagRoutineMessage* message) {
    if (message == nullptr) {
        return kDiagRequestMalformed;
    }
    std::memset(message, 0, sizeof(*message));
    const uint32_t length = QelGetMsgLength(app);
    const eQelStatus status = QelGetMsgData(app, message, sizeof(*message));
    if (status != QEL_STATUS_SUCCESS) {
        std::memset(message, 0, sizeof(*message));
        return status;
    }
    const uint16_t claimed = message->messageLength;
    // The header test must come first, since the subtraction would wrap for a shorter payload. A
    // payload of 15 bytes allows a messageLength of at most 4.
    if (length < kDiagRoutineHeaderBytes || length > sizeof(*message) ||
        claimed > length - kDiagRoutineHeaderBytes) {
        KXLOG_ERR("Routine request of %u bytes (messageLength %u) refused", length, claimed);
        // Only bytes the sender really sent may be used, and none of the data.
        std::memset(message->messageBuffer, 0, sizeof(message->messageBuffer));
        message->messageLength = 0;
        return kDiagRequestMalformed;
    }
    return 0;
}
