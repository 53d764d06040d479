// Stand-in of the unit's process for the simulator's own tests: a small
// program that speaks to the peers the way the unit does at start-up, wake-up,
// power transitions and reboot, through the same framework queues,
// subscriptions, publications and sessions. It lets the simulator be tested
// for real before (and besides) the unit's own frame.
//
// Beyond the unit's protocol it answers two control messages from the source
// "quarv-sim": kRebootControl makes it ask the power manager for a cold
// reboot, as the unit does after an installation; kWriteControl writes its
// immediately persisted counter kCounterRecord once more (read back at start).
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kxlog.h"
#include "platform/mc_queue.h"
#include "platform/mmcfg.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_lifecycle.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"

namespace {

// Serves as the program's name for the dispatcher, the source of each message sent through SendTo
// and the owner of the persisted counter.
constexpr const char* kName = "USBUPDT_MID";
constexpr uint32_t kRebootControl = 0x5EB0;
constexpr uint32_t kWriteControl = 0x5EB1;
constexpr const char* kCounterRecord = "Standin/WriteCount";
constexpr const char* kHeartBeat = "HeartBeat";
constexpr const char* kCanShadow = "VS_CANShadow";

// Set at the first wake-up and not cleared again, so one process reports WAKEUP_COMPLETE at most
// once, whichever power message triggers it.
bool g_woken = false;
uint32_t g_writes = 0;
void* g_heartbeatService = nullptr;
// Filled in by the session-opened callback, not by the call that requests the session; null means
// that polls go unanswered.
void* g_heartbeatSession = nullptr;
void* g_canShadowService = nullptr;

// Copies the message's payload. An empty message and a failed read both give an empty vector, so
// callers either check the size or let Word supply zeros.
std::vector<uint8_t> Data(void* h) {
    std::vector<uint8_t> buf(QelGetMsgLength(h));
    if (!buf.empty() && QelGetMsgData(h, buf.data(), static_cast<uint32_t>(buf.size())) != 0) {
        buf.clear();
    }
    return buf;
}

// Returns the i-th 32-bit word in the machine's byte order, or 0 when the payload does not hold it
// completely. In a 20-byte payload index 4 reads bytes 16 to 19, while index 5 would need 24 bytes
// and gives 0. The memcpy avoids any demand on alignment.
uint32_t Word(const std::vector<uint8_t>& p, size_t i) {
    uint32_t w = 0;
    if ((i + 1) * 4 <= p.size()) {
        std::memcpy(&w, p.data() + i * 4, 4);
    }
    return w;
}

// Opens the queue for this one message and closes it again whether or not the send succeeded; -2
// means the queue could not be opened. Note that McSend takes the length before the data, the
// reverse of the order here.
eQelStatus SendTo(const char* queue, uint32_t command, const void* data, uint32_t length) {
    McHandle s = McOpenSender(queue);
    if (s == nullptr) {
        KXLOG_ERR("Failed to open Destination Queue %s", queue);
        return -2;
    }
    eQelStatus st = McSend(s, kName, command, length, data);
    McClose(s);
    return st;
}

eQelStatus ToPm(uint32_t command, const void* data = nullptr, uint32_t length = 0) {
    return SendTo("PowerManager", command, data, length);
}

// The flag is set before the message goes out, so further power messages do not start a second
// wake-up, even if this send fails.
void WakeUp() {
    g_woken = true;
    KXLOG_INFO("Status is wakeup, intialize QUARV threads");
    if (ToPm(0xF301) == 0) {
        KXLOG_INFO("WAKEUP_COMPLETE:message sent %x successfully to the PM", 0xF301);
    }
}

// Wakes the unit when word 0 is 1 and word 4 is not 0x11. More than 32 bytes is refused with -2.
// Shorter payloads are accepted: below 20 bytes word 4 reads as 0 and so does not prevent the
// wake-up.
eQelStatus OnCurrentState(void* h) {
    const std::vector<uint8_t> p = Data(h);
    if (p.size() > 32) {
        return -2;
    }
    if (Word(p, 0) == 1 && !g_woken && Word(p, 4) != 0x11) {
        WakeUp();
    }
    return 0;
}

// The notification's way to the same wake-up as OnCurrentState, with a different layout: exactly
// 24 bytes, the 0x11 test on word 3, and word 4 required to be 1. Anything else is ignored and
// still returns 0.
eQelStatus OnLevel3(void* h) {
    const std::vector<uint8_t> p = Data(h);
    if (p.size() == 24 && Word(p, 0) == 1 && !g_woken && Word(p, 3) != 0x11 && Word(p, 4) == 1) {
        WakeUp();
    }
    return 0;
}

// Attached to both the 0xF302 command and the LevelS notification; each arrival gets its own
// 0xF303 reply.
eQelStatus OnShutdown(void*) {
    return ToPm(0xF303);
}

eQelStatus OnEShutdown(void*) {
    return ToPm(0xF306);
}

// Handles the 0xF401 command and the LevelSP notification alike. The 4-byte payload selects the
// reply: 0 sends 0xF405, 1 sends 0xF503, and other types return -1 without sending. A payload of
// another size is ignored with 0.
eQelStatus OnSuspend(void* h) {
    const std::vector<uint8_t> p = Data(h);
    if (p.size() != 4) {
        return 0;
    }
    const uint32_t type = Word(p, 0);
    return type == 0 ? ToPm(0xF405) : type == 1 ? ToPm(0xF503) : -1;
}

eQelStatus OnRegistrationReady(void* h) {
    // A fixed 788-byte record, filled by offset. Zeroing it first terminates the strings, which
    // are copied without their end byte, and leaves the fields not set here at 0.
    std::vector<uint8_t> rec(788, 0);
    std::memcpy(rec.data(), "QUARV", 5);
    std::memcpy(rec.data() + 100, "/fs/mp/apps/", 12);
    const char* app = QelGetAppName(h);
    std::memcpy(rec.data() + 700, app, std::strlen(app));
    const uint32_t one = 1;
    std::memcpy(rec.data() + 764, &one, 4);
    rec[774] = 11;
    const int32_t pid = static_cast<int32_t>(::getpid());
    std::memcpy(rec.data() + 776, &pid, 4);
    std::memcpy(rec.data() + 780, &one, 4);
    return SendTo("SYSMGR_MID", 0xE5, rec.data(), static_cast<uint32_t>(rec.size()));
}

// The heartbeat client: a session on every announcement, polls answered on it.
eQelStatus OnHeartbeat(void* h) {
    // Only a poll from the heartbeat service itself is answered, with an empty 0xE0 on the open
    // session; without a session there is nothing to reply on.
    const char* src = QelGetMsgSrc(h);
    if (src == nullptr || std::strcmp(src, kHeartBeat) != 0 || g_heartbeatSession == nullptr) {
        return 0;
    }
    return QelSendMsg(g_heartbeatSession, 0xE0, 0, nullptr);
}

// Keeps a single session: while one is recorded, another is refused with -2. OnHeartbeatAvailable
// therefore has to clear the old handle before it asks for a new session.
eQelStatus OnHeartbeatSessionOpened(void* h) {
    if (g_heartbeatSession != nullptr) {
        return -2;
    }
    g_heartbeatSession = QelGetOpenSessionHandle(h);
    return g_heartbeatSession != nullptr ? 0 : -2;
}

eQelStatus OnHeartbeatSessionClosed(void*) {
    g_heartbeatSession = nullptr;
    return 0;
}

eQelStatus OnHeartbeatAvailable(void* h) {
    // A repeated announcement replaces the service. The old session handle goes with it; left in
    // place, it would make OnHeartbeatSessionOpened reject the new session.
    if (g_heartbeatService != nullptr) {
        QelCloseService(h, g_heartbeatService);
        g_heartbeatService = nullptr;
        g_heartbeatSession = nullptr;
    }
    g_heartbeatService = QelOpenService(h, kHeartBeat);
    if (g_heartbeatService == nullptr) {
        return -2;
    }
    // The callbacks are attached before the session is requested, so that event 1, which delivers
    // the session handle, finds its handler. The count passed below must match this table.
    const _QelProtocolCallbackHandler table[] = {
        {1, &OnHeartbeatSessionOpened}, {3, &OnHeartbeatSessionClosed}, {0xE1, &OnHeartbeat}};
    const eQelStatus st = QelAttachCallbacksToDispatcher(h, kHeartBeat, table, 3);
    return st != QEL_STATUS_SUCCESS ? st : QelOpenSession(g_heartbeatService);
}

// Closes the session before the service it was opened on. Without an open session it does nothing;
// the service then stays open until the next announcement or OnStop closes it.
eQelStatus OnHeartbeatUnavailable(void* h) {
    if (g_heartbeatService == nullptr || g_heartbeatSession == nullptr) {
        return 0;
    }
    QelCloseSession(g_heartbeatService, g_heartbeatSession);
    g_heartbeatSession = nullptr;
    const eQelStatus st = QelCloseService(h, g_heartbeatService);
    g_heartbeatService = nullptr;
    return st;
}

// The CAN shadow's service is open while it says it is available.
eQelStatus OnCanShadowSession(void*) {
    return 0;
}

eQelStatus OnCanShadowAvailability(void* h) {
    // Acts only on a change: 1 opens the service if it is closed, any other value closes it if it
    // is open, and repeats do nothing. An empty payload reads as 0 and so counts as unavailable.
    const std::vector<uint8_t> p = Data(h);
    const uint32_t value = Word(p, 0);
    if (value == 1 && g_canShadowService == nullptr) {
        g_canShadowService = QelOpenService(h, kCanShadow);
        if (g_canShadowService == nullptr) {
            return 2;
        }
        QelOpenSession(g_canShadowService);
        QelAttachCallbackToDispatcher(h, kCanShadow, 1, &OnCanShadowSession);
        QelAttachCallbackToDispatcher(h, kCanShadow, 3, &OnCanShadowSession);
    } else if (value != 1 && g_canShadowService != nullptr) {
        // Both callbacks are detached along with the service, because the next opening attaches
        // them again.
        QelDetachCallbackFromDispatcher(h, kCanShadow, 1);
        QelDetachCallbackFromDispatcher(h, kCanShadow, 3);
        QelCloseService(h, g_canShadowService);
        g_canShadowService = nullptr;
    }
    return 0;
}

eQelStatus OnVin(void* h) {
    const std::vector<uint8_t> p = Data(h);
    // The text ends at the first zero byte or at the end of the payload, so the sender need not
    // terminate it.
    const std::string vin(reinterpret_cast<const char*>(p.data()),
                          strnlen(reinterpret_cast<const char*>(p.data()), p.size()));
    KXLOG_INFO("VIN got from GGC = %s", vin.c_str());
    return 0;
}

eQelStatus OnRebootControl(void*) {
    const uint32_t zero = 0;
    return ToPm(0xF40E, &zero, sizeof(zero));
}

// The counter advances only once the publication has succeeded. With g_writes at 4 it publishes 5;
// if that fails, g_writes stays 4 and the next request tries 5 again.
eQelStatus OnWriteControl(void* h) {
    const uint32_t next = g_writes + 1;
    const eQelStatus st = QelNPPublishNotification(h, kCounterRecord, &next, sizeof(next));
    if (st == QEL_STATUS_SUCCESS) {
        g_writes = next;
    }
    return st;
}

// Registers the stand-in's stored values and reads the counter back.
eQelStatus SetUpPersistence(void* h) {
    // OnInit publishes this notification later, so it has to be registered here first.
    const _QelNPNotification published[] = {{"OVRA/Availability", 4, QEL_NP_TYPE_PLAIN}};
    eQelStatus st = QelNPRegisterNotifications(h, published, 1);
    if (st == QEL_STATUS_SUCCESS) {
        st = QelNPRegisterImmediatePersistNotification(h, kCounterRecord, sizeof(g_writes), 0);
    }
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // A failed read does not fail the start-up, since a unit may have no stored count yet; only
    // the log line is missing then.
    if (NPSynchronousReadPersistentData(kName, kCounterRecord, &g_writes, sizeof(g_writes),
                                        QEL_NP_CATEGORY_DEFAULT) == QEL_STATUS_SUCCESS) {
        KXLOG_INFO("Write count read back %u", g_writes);
    }
    return 0;
}

// Attaches the command handlers, sets up persistence, subscribes, publishes availability and
// finally reports to the power manager. The first step that fails ends the start-up with its
// status. The partition names are only logged, and failing to get them stops nothing.
eQelStatus OnInit(void* h) {
    char active[MMC_PART_NAME_LEN] = {0};
    char passive[MMC_PART_NAME_LEN] = {0};
    if (mmc_get_active_part(active, passive) == 0) {
        KXLOG_INFO("Active App Partition %s", active);
        KXLOG_INFO("Passive App Partition %s", passive);
    }
    const struct {
        const char* source;
        uint32_t command;
        eQelStatus (*fn)(void*);
    } commands[] = {
        {"PowerManager", 0xF509, &OnCurrentState},
        {"PowerManager", 0xF302, &OnShutdown},
        {"PowerManager", 0xF401, &OnSuspend},
        {"quarv-sim", kRebootControl, &OnRebootControl},
        {"quarv-sim", kWriteControl, &OnWriteControl},
    };
    for (const auto& c : commands) {
        const eQelStatus st = QelAttachCallbackToDispatcher(h, c.source, c.command, c.fn);
        if (st != QEL_STATUS_SUCCESS) {
            return st;
        }
    }
    eQelStatus st = SetUpPersistence(h);
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    const struct {
        const char* name;
        eQelStatus (*fn)(void*);
    } notifications[] = {
        {"CANShadow/Availability", &OnCanShadowAvailability},
        {"PwrMgr/Power/Level3", &OnLevel3},
        {"PwrMgr/Power/LevelS", &OnShutdown},
        {"PwrMgr/Power/LevelE", &OnEShutdown},
        {"PwrMgr/Power/LevelSP", &OnSuspend},
        {"CANShadow/VIN", &OnVin},
    };
    for (const auto& n : notifications) {
        st = QelSubscribeNotificationWithCallback(h, n.name, n.fn);
        if (st != QEL_STATUS_SUCCESS) {
            return st;
        }
    }
    const uint32_t available = 1;
    st = QelNPPublishNotification(h, "OVRA/Availability", &available, sizeof(available));
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    // An unprovisioned unit: the system manager and the heartbeat service.
    const struct {
        const char* name;
        eQelStatus (*fn)(void*);
    } registration[] = {
        {"SysMgr/SysMgrRegistrationReady", &OnRegistrationReady},
        {"HeartBeat/Available", &OnHeartbeatAvailable},
        {"HeartBeat/Unavailable", &OnHeartbeatUnavailable},
    };
    for (const auto& n : registration) {
        st = QelSubscribeNotificationWithCallback(h, n.name, n.fn);
        if (st != QEL_STATUS_SUCCESS) {
            return st;
        }
    }
    // Sent last, when the handlers above are in place, so that no answer to it can arrive before
    // there is something to receive it.
    return ToPm(0xF508);
}

// At the end (SIGTERM, a reboot): the sessions and services it opened are closed,
// as a unit leaves nothing open behind.
eQelStatus OnStop(void* h) {
    // Sessions are closed before their service, and each handle is nulled once closed so that it
    // is not used again.
    if (g_heartbeatService != nullptr) {
        if (g_heartbeatSession != nullptr) {
            QelCloseSession(g_heartbeatService, g_heartbeatSession);
            g_heartbeatSession = nullptr;
        }
        QelCloseService(h, g_heartbeatService);
        g_heartbeatService = nullptr;
    }
    if (g_canShadowService != nullptr) {
        QelCloseService(h, g_canShadowService);
        g_canShadowService = nullptr;
    }
    return 0;
}

}  // namespace

int main() {
    KxLogSetZones(5, 31, 30, 9, 8, 3);  // as the unit: information lines only when forced
    KxLogSetProcessName(kName);
    // The callbacks are positional: OnInit takes the first slot and OnStop the fifth, and the null
    // slots are callbacks this program does not supply.
    const qel::ProgramCallbacks cb = {&OnInit, nullptr, nullptr, nullptr,
                                      &OnStop, nullptr, nullptr, nullptr};
    return qel::RunDispatcher(kName, cb, qel::DispatcherOptions()) == QEL_STATUS_SUCCESS ? 0 : 1;
}
