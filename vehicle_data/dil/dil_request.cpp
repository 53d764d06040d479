/*
 * Runs on the requester's side: the source's table row tells whether the manager thread is
 * notified first and under which sender name the request is queued. Only the request's own send
 * decides the result.
 */
#include "vehicle_data/dil/dil_request.h"

#include "frame/ovra_msgq.h"
#include "platform/kxlog.h"
#include "vehicle_data/dil/dil_messages.h"
#include "vehicle_data/dil/dil_sources.h"

int OVRA_SendDILRequst(uint32_t source) {
    KXLOG_ENTER();
    // The range is checked before narrowing, since 258 would otherwise become 2 and pass for a
    // real source.
    const DilSourceRow* row =
        source <= 0xFF ? OVRA_DilSourceRow(static_cast<uint8_t>(source)) : nullptr;
    if (row == nullptr) {
        KXLOG_INFO("Default case of DIL request");
        // The source is rewritten along with the row, so the payload and the logs carry 0.
        source = eovra_cu_trigger_dil_req;
        row = OVRA_DilSourceRow(eovra_cu_trigger_dil_req);
    } else if (row->firstMessage != 0) {
        // The request goes on whatever the manager was told.
        if (OVRA_SendMessageToQueue("OvraMgrThread", "USBUPDT_MID", row->firstMessage, 0,
                                    nullptr) == 0) {
            KXLOG_INFO("Success in sending  %s to OVRA_MANAGER_THREAD_NAME", row->firstName);
        } else {
            KXLOG_ERR("Error in sending  %s to OVRA_MANAGER_THREAD_NAME ", row->firstName);
        }
    }
    // Four bytes are sent although the handler reads only the first, which holds the whole value
    // because it is below 256 and the low byte comes first.
    const uint32_t payload = source;
    const int sent = OVRA_SendMessageToQueue(kOvraDilThread, row->senderName, OVRA_DIL_REQ,
                                             sizeof(payload), &payload);
    int result = 0;
    if (sent == 0) {
        KXLOG_INFO("Message Sent: DIL request to DIL thread from source %u", source);
    } else {
        KXLOG_ERR("Message couldn't send: DIL request to DIL thread from source %u", source);
        result = -2;
    }
    KXLOG_EXIT();
    return result;
}
