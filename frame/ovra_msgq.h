// Sending to the other processes and to the system's own threads. The ten
// processes talked to most have a row each in a fixed destination table whose
// senders are opened once and kept; any other queue is opened per message.
#pragma once

#include <cstdint>

#include "platform/mc_queue.h"

// Rows of the destination table; a row's id is its index.
enum OVRA_MsgQId : uint32_t {
    OVRA_MSGQ_POWER_MANAGER = 0,
    OVRA_MSGQ_HMI = 1,
    OVRA_MSGQ_USBUPDT = 2,
    OVRA_MSGQ_BT = 3,
    OVRA_MSGQ_MEDIA = 4,
    OVRA_MSGQ_WIFI = 5,
    OVRA_MSGQ_TETHRA = 6,
    OVRA_MSGQ_UTIL = 7,
    OVRA_MSGQ_NAV = 8,
    OVRA_MSGQ_VCA = 9,
    OVRA_MSGQ_ROWS = 10,
};

struct stOVRA_MsgQhandle {
    uint32_t destinationId;
    char queueName[68];
    McHandle sender;
};

// The table itself; rows are only opened through the functions below.
extern stOVRA_MsgQhandle gstOVRA_MsgQhandles[OVRA_MSGQ_ROWS];

// Status of a send to an id that names no row.
inline constexpr int kOvraNoSuchRow = 3;

// Opens every row (a row whose open fails stays null and is retried at its
// next send; an open row's old sender is closed first). Returns 0.
int OVRA_OpenMcHandle();
// Closes every row. Returns 0.
int OVRA_CloseMcHandle();
// Sends through the row `id`, opening it first when it is not open.
int OVRA_SendMcMsg(uint32_t id, const char* source, uint32_t command, uint32_t length,
                   const void* data);
// Sends through a sender the caller opened.
int OVRA_SendInternalMessage(McHandle sender, const char* source, uint32_t command, uint32_t length,
                             const void* data);
// Opens `queue`, sends, closes; -2 when the queue can't be opened.
int OVRA_SendMessageToQueue(const char* queue, const char* source, uint32_t command,
                            uint32_t length, const void* data);
// Sends the 8-byte event record to "OvraMgrThread" with its second word as the
// command; 0 or -2.
int OVRA_SendMessage(const int16_t event[4]);
