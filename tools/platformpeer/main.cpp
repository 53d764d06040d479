// Peer process of the notification, persistence and session tests. Every mode
// that takes part in a protocol prints "ready" once it is set up; deliveries
// and acknowledged values are printed one a line.
//
//   quarv_platformpeer publish NAME TEXT plain|persisted
//       registers NAME with that type and publishes TEXT (without NUL).
//       Exit status 0 when the publication succeeded, 3 otherwise.
//   quarv_platformpeer subscribe QUEUE COUNT NAME...
//       runs a dispatcher named QUEUE subscribed to each NAME (a name given
//       twice is subscribed twice) and prints "NAME|SOURCE|DATA" for each
//       delivery; ends after COUNT deliveries (exit 0) or on SIGTERM.
//   quarv_platformpeer service NAME CLIENT
//       runs the service NAME for the client queue CLIENT: answers session
//       requests, answers command 0x20 with 0x21 and the same payload, and
//       closes every session of CLIENT on its own at command 0x30. Ends on
//       SIGTERM.
//   quarv_platformpeer persist NAME SIZE
//       registers NAME as an immediately persisted record of SIZE bytes (a
//       multiple of 4), reads the stored counter k (0 when none) and publishes
//       records of k+1, k+2, ... (every u32 word of a record holds its
//       counter) until it is killed, printing each counter once its
//       publication returned.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qel_framework.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"

namespace {

std::vector<std::string> g_args;
uint32_t g_count = 0;
uint32_t g_seen = 0;
int g_exit = 0;

void Print(const std::string& line) {
    const std::string out = line + "\n";
    // One write per line: the reader sees whole lines, nothing stays buffered.
    if (::write(1, out.data(), out.size()) != static_cast<ssize_t>(out.size())) {
        std::_Exit(4);
    }
}

std::string Payload(void* h) {
    std::string s(QelGetMsgLength(h), '\0');
    if (!s.empty() && QelGetMsgData(h, &s[0], static_cast<uint32_t>(s.size())) != 0) {
        return "?";
    }
    return s;
}

int Run(const std::string& name, QelThreadCallback init) {
    qel::ProgramCallbacks cb = {init,    nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr};
    const eQelStatus st = qel::RunDispatcher(name.c_str(), cb, qel::DispatcherOptions());
    return st == QEL_STATUS_SUCCESS ? g_exit : 1;
}

eQelStatus PublishInit(void* h) {
    _QelNPNotification row{};
    std::snprintf(row.name, sizeof(row.name), "%s", g_args[0].c_str());
    row.maxSize = qel::kNpMaxData;
    row.type = g_args[2] == "persisted" ? QEL_NP_TYPE_PERSISTED : QEL_NP_TYPE_PLAIN;
    eQelStatus st = QelNPRegisterNotifications(h, &row, 1);
    if (st == QEL_STATUS_SUCCESS) {
        st = QelNPPublishNotification(h, g_args[0].c_str(), g_args[1].data(),
                                      static_cast<uint32_t>(g_args[1].size()));
    }
    g_exit = st == QEL_STATUS_SUCCESS ? 0 : 3;
    return qel::RequestExit(h);
}

eQelStatus OnDelivery(void* h) {
    const char* name = QelGetLastNotification(h);
    const char* source = QelGetMsgSrc(h);
    Print(std::string(name != nullptr ? name : "(none)") + "|" + (source != nullptr ? source : "") +
          "|" + Payload(h));
    if (++g_seen == g_count) {
        return qel::RequestExit(h);
    }
    return QEL_STATUS_SUCCESS;
}

eQelStatus SubscribeInit(void* h) {
    for (const std::string& name : g_args) {
        if (QelSubscribeNotificationWithCallback(h, name.c_str(), &OnDelivery) != 0) {
            g_exit = 3;
            return qel::RequestExit(h);
        }
    }
    Print("ready");
    return QEL_STATUS_SUCCESS;
}

// Service mode.
std::string g_service;
std::string g_client;
std::vector<uint32_t> g_clientSessions;

std::vector<uint8_t> Data(void* h) {
    std::vector<uint8_t> data(QelGetMsgLength(h));
    if (!data.empty() && QelGetMsgData(h, data.data(), static_cast<uint32_t>(data.size())) != 0) {
        data.clear();
    }
    return data;
}

// Open and close requests; the service keeps the client's open sessions.
eQelStatus OnSessionRequest(void* h, uint32_t command) {
    const std::vector<uint8_t> data = Data(h);
    qel::SessionWire w{};
    if (data.size() == sizeof(w)) {
        std::memcpy(&w, data.data(), sizeof(w));
        if (command == qel::kCmdSessionOpenRequest) {
            g_clientSessions.push_back(w.clientSession);
        } else {
            g_clientSessions.erase(
                std::remove(g_clientSessions.begin(), g_clientSessions.end(), w.clientSession),
                g_clientSessions.end());
        }
    }
    static uint32_t next = 100;
    return qel::AnswerSessionRequest(g_service.c_str(), QelGetMsgSrc(h), command, data.data(),
                                     static_cast<uint32_t>(data.size()), next++);
}

eQelStatus Reply(uint32_t command, const std::string& payload) {
    McHandle s = McOpenSender(g_client.c_str());
    if (s == nullptr) {
        return QEL_STATUS_NOT_FOUND;
    }
    const eQelStatus st = McSend(s, g_service.c_str(), command,
                                 static_cast<uint32_t>(payload.size()), payload.data());
    McClose(s);
    return st;
}

eQelStatus OnRequest20(void* h) {
    return Reply(0x21, Payload(h));
}

// Closes every session of the client from the service's side.
eQelStatus OnCloseAll(void*) {
    eQelStatus result = QEL_STATUS_SUCCESS;
    for (uint32_t id : g_clientSessions) {
        const qel::SessionWire w = {qel::kSessionMagic, id, 0, 0};
        const eQelStatus st = Reply(qel::kCmdSessionClosed,
                                    std::string(reinterpret_cast<const char*>(&w), sizeof(w)));
        if (st != QEL_STATUS_SUCCESS) {
            result = st;
        }
    }
    g_clientSessions.clear();
    return result;
}

eQelStatus ServiceInit(void* h) {
    const _QelProtocolCallbackHandler table[] = {
        {qel::kCmdSessionOpenRequest,
         [](void* h) { return OnSessionRequest(h, qel::kCmdSessionOpenRequest); }},
        {qel::kCmdSessionCloseRequest,
         [](void* h) { return OnSessionRequest(h, qel::kCmdSessionCloseRequest); }},
        {0x20, &OnRequest20},
        {0x30, &OnCloseAll},
    };
    const eQelStatus st = QelAttachCallbacksToDispatcher(h, g_client.c_str(), table, 4);
    Print("ready");
    return st;
}

// Persist mode.
eQelStatus PersistInit(void* h) {
    const std::string& name = g_args[0];
    const uint32_t size = static_cast<uint32_t>(std::strtoul(g_args[1].c_str(), nullptr, 0));
    if (size < 4 || size % 4 != 0 ||
        QelNPRegisterImmediatePersistNotification(h, name.c_str(), size, 1) != 0) {
        g_exit = 3;
        return qel::RequestExit(h);
    }
    std::vector<uint32_t> record(size / 4, 0);
    uint32_t k = 0;
    if (NPSynchronousReadPersistentData(QelGetAppName(h), name.c_str(), record.data(), size,
                                        QEL_NP_CATEGORY_DEFAULT) == 0) {
        k = record[0];
    }
    McHandle sender = McOpenSender(qel::kNpServiceName);
    if (sender == nullptr) {
        g_exit = 3;
        return qel::RequestExit(h);
    }
    Print("ready " + std::to_string(k));
    for (;;) {
        ++k;
        for (uint32_t& w : record) {
            w = k;
        }
        if (NPPublishNotification(sender, QelGetAppName(h), name.c_str(), record.data(), size) !=
            0) {
            Print("failed " + std::to_string(k));
            McClose(sender);
            g_exit = 3;
            return qel::RequestExit(h);
        }
        Print(std::to_string(k));
    }
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    for (int i = 2; i < argc; ++i) {
        g_args.push_back(argv[i]);
    }
    const std::string pid = std::to_string(::getpid());
    if (mode == "publish" && g_args.size() == 3) {
        return Run("PeerPublisher" + pid, &PublishInit);
    }
    if (mode == "subscribe" && g_args.size() >= 3) {
        const std::string queue = g_args[0];
        g_count = static_cast<uint32_t>(std::strtoul(g_args[1].c_str(), nullptr, 0));
        g_args.erase(g_args.begin(), g_args.begin() + 2);
        return Run(queue, &SubscribeInit);
    }
    if (mode == "service" && g_args.size() == 2) {
        g_service = g_args[0];
        g_client = g_args[1];
        return Run(g_service, &ServiceInit);
    }
    if (mode == "persist" && g_args.size() == 2) {
        return Run("PersistWriter" + pid, &PersistInit);
    }
    std::fprintf(stderr,
                 "usage: %s publish NAME TEXT plain|persisted | subscribe QUEUE COUNT NAME... | "
                 "service NAME CLIENT | persist NAME SIZE\n",
                 argv[0]);
    return 64;
}
