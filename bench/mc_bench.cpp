// Message throughput and round trip between two processes through the
// framework's queues and dispatcher, side by side with a bare Unix datagram
// socket ping-pong in the same run.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/qel_framework.h"

namespace {

// Queue names on the framework side. The client also passes its name as the source of each
// message, and the peer attaches its callbacks under that name.
constexpr const char* kEcho = "BenchEcho";
constexpr const char* kClient = "BenchClient";
constexpr uint32_t kPing = 1;
constexpr uint32_t kBulk = 2;
constexpr uint32_t kQuit = 9;
constexpr int kBatch = 10000;

// Set in main before the forks, so both children inherit it and build the same socket paths.
std::string g_dir;
pid_t g_qelPeer = -1;
pid_t g_barePeer = -1;
McHandle g_toEcho = nullptr;
McHandle g_replies = nullptr;
int g_bareSock = -1;
sockaddr_un g_bareEchoAddr{};

// ---- framework peer (child process) ----
McHandle g_peerReply = nullptr;

// Sends the payload back under the same command. The reply queue is opened on the first ping
// rather than at start, because the parent creates it only after forking this process; a failed
// open is tried again on the next ping.
eQelStatus PeerPing(void* h) {
    uint8_t buf[kQelMaxPayload];
    const uint32_t n = QelGetMsgLength(h);
    QelGetMsgData(h, buf, sizeof(buf));
    if (g_peerReply == nullptr) {
        g_peerReply = McOpenSender(kClient);
    }
    return McSend(g_peerReply, kEcho, kPing, n, n > 0 ? buf : nullptr);
}

// Sends no reply, which is what makes a bulk message one-way.
eQelStatus PeerBulk(void* h) {
    uint8_t buf[64];
    return QelGetMsgData(h, buf, sizeof(buf));
}

// Ends the dispatcher, so RunQelPeer returns and the child process exits.
eQelStatus PeerQuit(void* h) {
    return qel::RequestExit(h);
}

eQelStatus PeerInit(void* h) {
    const _QelProtocolCallbackHandler table[] = {
        {kPing, &PeerPing}, {kBulk, &PeerBulk}, {kQuit, &PeerQuit}};
    // The last argument is the number of table entries, so adding a command means changing both.
    return QelAttachCallbacksToDispatcher(h, kClient, table, 3);
}

// Blocks in the child until kQuit arrives. Only the first callback, the init one, is set.
int RunQelPeer() {
    qel::ProgramCallbacks cb = {&PeerInit, nullptr, nullptr, nullptr,
                                nullptr,   nullptr, nullptr, nullptr};
    return qel::RunDispatcher(kEcho, cb, qel::DispatcherOptions()) == 0 ? 0 : 1;
}

// ---- bare peer (child process) ----
sockaddr_un Address(const std::string& name) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // snprintf cuts a path that is too long for sun_path and still terminates it.
    std::snprintf(a.sun_path, sizeof(a.sun_path), "%s/%s", g_dir.c_str(), name.c_str());
    return a;
}

int BoundSocket(const std::string& name) {
    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un a = Address(name);
    // bind fails on a path that already exists, so a leftover socket file is removed first.
    unlink(a.sun_path);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
        std::perror("bind");
        std::exit(1);
    }
    return fd;
}

// The first byte of each datagram is its command: a ping goes back whole to the client's fixed
// address, kQuit ends the process, and a bulk message is dropped without an answer.
int RunBarePeer() {
    int fd = BoundSocket("bare-echo");
    sockaddr_un client = Address("bare-client");
    std::vector<uint8_t> buf(kQelMaxPayload);
    for (;;) {
        ssize_t n = recv(fd, buf.data(), buf.size(), 0);
        if (n <= 0) {
            continue;
        }
        if (buf[0] == kQuit) {
            return 0;
        }
        if (buf[0] == kPing) {
            sendto(fd, buf.data(), static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&client),
                   sizeof(client));
        }
    }
}

// ---- client side ----
void QelPing(std::vector<uint8_t>& payload, std::vector<uint8_t>& reply) {
    // One byte more than the longest name, for the terminator.
    char source[kQelMaxNameLength + 1];
    uint32_t command = 0;
    McSend(g_toEcho, kClient, kPing, static_cast<uint32_t>(payload.size()), payload.data());
    McReceive(g_replies, source, &command, static_cast<uint32_t>(reply.size()), reply.data());
}

void BarePing(std::vector<uint8_t>& payload, std::vector<uint8_t>& reply) {
    // Overwrites the first payload byte with the command, so a caller that reuses the buffer for
    // bulk messages must set it back.
    payload[0] = kPing;
    sendto(g_bareSock, payload.data(), payload.size(), 0,
           reinterpret_cast<sockaddr*>(&g_bareEchoAddr), sizeof(g_bareEchoAddr));
    recv(g_bareSock, reply.data(), reply.size(), 0);
}

// Both transports run through this one loop, with the ping as a template argument, so they are
// measured in the same way.
template <void (*Ping)(std::vector<uint8_t>&, std::vector<uint8_t>&)>
void RoundTrip(benchmark::State& state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> reply(kQelMaxPayload);
    std::vector<double> us;
    // Room for 65536 samples up front keeps reallocation out of most runs. Storing a sample falls
    // outside its own t0 to t1 span.
    us.reserve(1 << 16);
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        Ping(payload, reply);
        const auto t1 = std::chrono::steady_clock::now();
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    std::sort(us.begin(), us.end());
    // With 1000 sorted samples the median is index 500 and the 99th percentile index 990. Both
    // indexes stay below the size for any non-empty run.
    state.counters["median_us"] = us[us.size() / 2];
    state.counters["p99_us"] = us[us.size() * 99 / 100];
}

void QelRoundTrip(benchmark::State& s) {
    RoundTrip<QelPing>(s);
}
void BareRoundTrip(benchmark::State& s) {
    RoundTrip<BarePing>(s);
}

// A batch of one-way messages, then a ping that returns once all were handled.
void QelThroughput(benchmark::State& state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> reply(kQelMaxPayload);
    for (auto _ : state) {
        for (int i = 0; i < kBatch; ++i) {
            McSend(g_toEcho, kClient, kBulk, static_cast<uint32_t>(payload.size()), payload.data());
        }
        QelPing(payload, reply);
    }
    // The closing ping is part of the measured time but not of the count: 3 iterations report
    // 30000 items.
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

void BareThroughput(benchmark::State& state) {
    std::vector<uint8_t> payload(static_cast<size_t>(state.range(0)), 0x5A);
    std::vector<uint8_t> reply(kQelMaxPayload);
    payload[0] = kBulk;
    for (auto _ : state) {
        // BarePing left kPing in this byte at the end of the previous iteration. Without the reset
        // the peer would echo the whole batch.
        payload[0] = kBulk;
        for (int i = 0; i < kBatch; ++i) {
            sendto(g_bareSock, payload.data(), payload.size(), 0,
                   reinterpret_cast<sockaddr*>(&g_bareEchoAddr), sizeof(g_bareEchoAddr));
        }
        BarePing(payload, reply);
    }
    state.SetItemsProcessed(state.iterations() * kBatch);
    state.SetBytesProcessed(state.iterations() * kBatch * state.range(0));
}

// Much of the work happens in the peer process, so wall time is used; this process's CPU time
// would leave the peer's share out. The arguments are payload sizes in bytes.
BENCHMARK(QelRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BareRoundTrip)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(QelThroughput)->Arg(64)->Arg(4096)->UseRealTime();
BENCHMARK(BareThroughput)->Arg(64)->Arg(4096)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    // mkdtemp writes the final name into this array, so it can't be a pointer to a literal.
    char tmpl[] = "/tmp/qel-bench-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) {
        return 1;
    }
    g_dir = tmpl;
    // Set before the forks, so the framework peer inherits the same runtime directory.
    setenv("QEL_RUNTIME_DIR", tmpl, 1);
    // Peers are forked before this process starts any thread.
    g_qelPeer = fork();
    if (g_qelPeer == 0) {
        // _exit skips the exit handlers and stdio buffers copied from the parent.
        _exit(RunQelPeer());
    }
    g_barePeer = fork();
    if (g_barePeer == 0) {
        _exit(RunBarePeer());
    }
    g_bareSock = BoundSocket("bare-client");
    g_bareEchoAddr = Address("bare-echo");
    g_replies = McOpenReceiver(kClient);
    // The peer needs time to create its queue, so opening is tried up to 500 times, 10 ms apart,
    // about five seconds in all.
    for (int i = 0; i < 500 && g_toEcho == nullptr; ++i) {
        g_toEcho = McOpenSender(kEcho);
        if (g_toEcho == nullptr) {
            usleep(10000);
        }
    }
    // Stays 1 when a queue could not be opened; the clean-up below runs either way.
    int rc = 1;
    if (g_toEcho != nullptr && g_replies != nullptr) {
        benchmark::Initialize(&argc, argv);
        benchmark::RunSpecifiedBenchmarks();
        benchmark::Shutdown();
        rc = 0;
    }
    if (g_toEcho != nullptr) {
        McSend(g_toEcho, kClient, kQuit, 0, nullptr);
        McClose(g_toEcho);
    } else {
        // Without a sender there is no way to deliver kQuit, and the waitpid below would block for
        // ever on a running peer.
        kill(g_qelPeer, SIGTERM);
    }
    const uint8_t quit = kQuit;
    sendto(g_bareSock, &quit, 1, 0, reinterpret_cast<sockaddr*>(&g_bareEchoAddr),
           sizeof(g_bareEchoAddr));
    // Both children must be gone before their shared directory is deleted.
    waitpid(g_qelPeer, nullptr, 0);
    waitpid(g_barePeer, nullptr, 0);
    McClose(g_replies);
    close(g_bareSock);
    std::error_code ec;
    std::filesystem::remove_all(g_dir, ec);
    return rc;
}
