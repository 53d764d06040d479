/*
 * Delivers messages to other queues in two ways. OVRA_SendMcMsg looks up a row of the shared
 * table, opens it if necessary and sends while holding the table lock; the senders stay open
 * between messages. OVRA_SendMessageToQueue opens a sender for one message, passes it to
 * OVRA_SendInternalMessage and closes it, touching neither table nor lock. OVRA_SendMessage builds
 * on that second way for event records.
 */
#include "frame/ovra_msgq.h"

#include <mutex>

#include "platform/kxlog.h"

stOVRA_MsgQhandle gstOVRA_MsgQhandles[OVRA_MSGQ_ROWS] = {
    {OVRA_MSGQ_POWER_MANAGER, "PowerManager", nullptr}, {OVRA_MSGQ_HMI, "HMI_MID", nullptr},
    {OVRA_MSGQ_USBUPDT, "USBUPDT_MID", nullptr},        {OVRA_MSGQ_BT, "BT_MID", nullptr},
    {OVRA_MSGQ_MEDIA, "MediaService", nullptr},         {OVRA_MSGQ_WIFI, "WIFI_MID", nullptr},
    {OVRA_MSGQ_TETHRA, "TethraService", nullptr},       {OVRA_MSGQ_UTIL, "UTIL_MID", nullptr},
    {OVRA_MSGQ_NAV, "NAV_FRAMEWORK_IF", nullptr},       {OVRA_MSGQ_VCA, "VCA_MGR_QUEUE", nullptr},
};

namespace {

// Every thread sends through the table. A row is opened, reopened and sent
// through under one lock, so no send ever runs on a handle being closed. A
// send only queues a datagram, so holding the lock for it costs little.
std::mutex g_tableMutex;

// Searches by destinationId and gives null for an unknown id. It runs without the lock because the
// ids don't change after initialisation; only the senders do.
stOVRA_MsgQhandle* FindRow(uint32_t id) {
    for (auto& row : gstOVRA_MsgQhandles) {
        if (row.destinationId == id) {
            return &row;
        }
    }
    return nullptr;
}

// Opens a row that is still closed; the caller holds the table lock.
void OpenIfClosed(stOVRA_MsgQhandle& row) {
    // A failed open leaves the row null, so the next send through it tries again.
    if (row.sender == nullptr) {
        KXLOG_WARN("%s MsgQHnld is NULL !! Init is not proper", row.queueName);
        row.sender = McOpenSender(row.queueName);
    }
}

}  // namespace

int OVRA_OpenMcHandle() {
    KXLOG_ENTER();
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (auto& row : gstOVRA_MsgQhandles) {
        if (row.sender != nullptr) {
            // The old sender is closed before its pointer is overwritten, otherwise a second call
            // would lose it.
            McClose(row.sender);
        }
        row.sender = McOpenSender(row.queueName);
    }
    KXLOG_EXIT();
    return 0;
}

int OVRA_CloseMcHandle() {
    KXLOG_ENTER();
    std::lock_guard<std::mutex> lock(g_tableMutex);
    for (auto& row : gstOVRA_MsgQhandles) {
        if (row.sender != nullptr) {
            McClose(row.sender);
            // Null marks the row as closed, so a later OVRA_SendMcMsg opens it again instead of
            // using the closed sender.
            row.sender = nullptr;
        }
    }
    KXLOG_EXIT();
    return 0;
}

int OVRA_SendMcMsg(uint32_t id, const char* source, uint32_t command, uint32_t length,
                   const void* data) {
    stOVRA_MsgQhandle* row = FindRow(id);
    if (row == nullptr) {
        KXLOG_ERR("Error(%d) sending msg (%d) to %d", kOvraNoSuchRow, command, id);
        return kOvraNoSuchRow;
    }
    eQelStatus status;
    {
        // Opening and sending share one lock scope, so OVRA_CloseMcHandle can't close the row in
        // between. The result is logged after the lock is released.
        std::lock_guard<std::mutex> lock(g_tableMutex);
        OpenIfClosed(*row);
        status = McSend(row->sender, source, command, length, data);
    }
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Sending msg (%d) from %s to %d", command, source, id);
    } else {
        KXLOG_ERR("Error(%d) sending msg (%d) to %d", status, command, id);
    }
    return status;
}

// The sender stays the caller's: it must remain open during the call, also for the queue name in
// the log, and is not closed here.
int OVRA_SendInternalMessage(McHandle sender, const char* source, uint32_t command, uint32_t length,
                             const void* data) {
    const eQelStatus status = McSend(sender, source, command, length, data);
    if (status == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Sending msg (%d) from %s to queue %s", command, source, McGetQueueName(sender));
    } else {
        KXLOG_ERR("Error(%d) sending cmd (%d) to queue %s", status, command,
                  McGetQueueName(sender));
    }
    return status;
}

int OVRA_SendMessageToQueue(const char* queue, const char* source, uint32_t command,
                            uint32_t length, const void* data) {
    McHandle sender = McOpenSender(queue);
    if (sender == nullptr) {
        KXLOG_ERR("Failed to open Destination Queue %s", queue);
        return -2;
    }
    const int status = OVRA_SendInternalMessage(sender, source, command, length, data);
    McClose(sender);
    return status;
}

int OVRA_SendMessage(const int16_t event[4]) {
    // The word is sign-extended: 0x0709 stays 0x709, while -1 becomes 0xFFFFFFFF.
    const auto command = static_cast<uint32_t>(static_cast<int32_t>(event[1]));
    const int status = OVRA_SendMessageToQueue("OvraMgrThread", "USBUPDT_MID", command,
                                               4 * sizeof(int16_t), event);
    // Each failure, whether of opening or sending, becomes -2 for the caller; the exact status is
    // only in the log.
    if (status != 0) {
        KXLOG_ERR("OVRA: Send Msg to Manager Failure !!!! ");
        return -2;
    }
    KXLOG_INFO("OVRA: Send Msg to Manager Success %d!!!! ", status);
    KXLOG_INFO("MsgQ Txevt:0x%X 0x%X", static_cast<unsigned>(static_cast<uint16_t>(event[0])),
               static_cast<unsigned>(static_cast<uint16_t>(event[1])));
    return 0;
}
