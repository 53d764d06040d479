// Test peer of the framework's queues.
//
//   quarv_testpeer send QUEUE SOURCE COMMAND COUNT SIZE
//       sends COUNT messages of SIZE bytes (at least 4: the first u32 is the
//       message's sequence number) to QUEUE under SOURCE as fast as it can.
//       Exit status 0 when all were sent, 2 when QUEUE does not exist, 3 when
//       a send failed.
//   quarv_testpeer echo QUEUE CLIENT
//       runs a dispatcher named QUEUE that answers every command 1 from the
//       source CLIENT with the same payload (to the queue CLIENT, source
//       QUEUE) and ends on command 2 from CLIENT or on SIGTERM.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qel_framework.h"

namespace {

std::string g_client;
McHandle g_reply = nullptr;

int Send(const char* queue, const char* source, uint32_t command, uint32_t count, uint32_t size) {
    if (size < 4) {
        size = 4;
    }
    McHandle s = McOpenSender(queue);
    if (s == nullptr) {
        std::fprintf(stderr, "testpeer: queue %s does not exist\n", queue);
        return 2;
    }
    std::vector<uint8_t> payload(size, 0xA5);
    for (uint32_t i = 0; i < count; ++i) {
        std::memcpy(payload.data(), &i, sizeof(i));
        eQelStatus st = McSend(s, source, command, size, payload.data());
        if (st != QEL_STATUS_SUCCESS) {
            std::fprintf(stderr, "testpeer: send %u failed with %d\n", i, st);
            McClose(s);
            return 3;
        }
    }
    McClose(s);
    return 0;
}

eQelStatus OnEcho(void* h) {
    std::vector<uint8_t> buf(QelGetMsgLength(h));
    eQelStatus st = QelGetMsgData(h, buf.data(), static_cast<uint32_t>(buf.size()));
    if (st != QEL_STATUS_SUCCESS) {
        return st;
    }
    if (g_reply == nullptr) {
        g_reply = McOpenSender(g_client.c_str());
        if (g_reply == nullptr) {
            return QEL_STATUS_NOT_FOUND;
        }
    }
    return McSend(g_reply, QelGetAppName(h), 1, static_cast<uint32_t>(buf.size()),
                  buf.empty() ? nullptr : buf.data());
}

eQelStatus OnQuit(void* h) {
    return qel::RequestExit(h);
}

eQelStatus OnInit(void* h) {
    eQelStatus st = QelAttachCallbackToDispatcher(h, g_client.c_str(), 1, &OnEcho);
    if (st == QEL_STATUS_SUCCESS) {
        st = QelAttachCallbackToDispatcher(h, g_client.c_str(), 2, &OnQuit);
    }
    std::printf("ready\n");
    std::fflush(stdout);
    return st;
}

int Echo(const char* queue, const char* client) {
    g_client = client;
    qel::ProgramCallbacks cb = {&OnInit, nullptr, nullptr, nullptr,
                                nullptr, nullptr, nullptr, nullptr};
    eQelStatus st = qel::RunDispatcher(queue, cb, qel::DispatcherOptions());
    if (g_reply != nullptr) {
        McClose(g_reply);
    }
    return st == QEL_STATUS_SUCCESS ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 7 && std::strcmp(argv[1], "send") == 0) {
        return Send(argv[2], argv[3], static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 0)),
                    static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 0)),
                    static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 0)));
    }
    if (argc == 4 && std::strcmp(argv[1], "echo") == 0) {
        return Echo(argv[2], argv[3]);
    }
    std::fprintf(stderr, "usage: %s send QUEUE SOURCE COMMAND COUNT SIZE | echo QUEUE CLIENT\n",
                 argv[0]);
    return 64;
}
