// Messages between this process and the test peer, a second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/qel_framework.h"
#include "tests/platform/qel_test_support.h"

extern char** environ;

namespace {

// The program run comes from PeerPath; args[0] is just the name the peer sees as its own. The
// EXPECT doesn't stop the test, so callers check the pid before they wait on it.
pid_t Spawn(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const std::string path = qeltest::PeerPath();
    EXPECT_EQ(posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv.data(), environ), 0) << path;
    return pid;
}

// Blocks until the child ends. Death by a signal gives -1, which no exit status can equal.
int ExitStatus(pid_t pid) {
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

// Probes by opening a sender and closing it at once; afterwards the handle is just compared with
// null, not used.
bool QueueExists(const char* name) {
    McHandle s = McOpenSender(name);
    McClose(s);
    return s != nullptr;
}

// Atomic because the handlers count on the dispatcher's thread while the test's thread polls. They
// are globals that outlive a test, so the test resets them.
std::atomic<uint32_t> g_received{0};
std::atomic<uint32_t> g_outOfOrder{0};
std::atomic<uint32_t> g_wrongSource{0};

// A slow first message lets thousands pile up behind it: none may be lost.
TEST(CrossProcess, PeerMessagesReachTheHandlerOfTheirSourceAndNoneIsLost) {
    g_received = 0;
    g_outOfOrder = 0;
    g_wrongSource = 0;
    qeltest::MainDispatcher main("PeerTarget");
    const _QelProtocolCallbackHandler table[] = {
        {4242, [](void* h) {
             if (g_received == 0) {
                 std::this_thread::sleep_for(std::chrono::milliseconds(300));
             }
             uint32_t seq = 0;
             // The first four bytes of each message hold its sequence number, which must equal the
             // number received so far. If message 5 were lost, 6 would arrive while the count is
             // 5.
             if (QelGetMsgLength(h) != 4096 || QelGetMsgData(h, &seq, sizeof(seq)) != 0 ||
                 seq != g_received) {
                 g_outOfOrder++;
             }
             g_received++;
             return 0;
         }}};
    ASSERT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "RemotePeer", table, 1), 0);
    // The same command number is attached under a second source, so a lookup by command alone
    // could pick this handler.
    ASSERT_EQ(QelAttachCallbackToDispatcher(main.Handle(), "OtherPeer", 4242,
                                            [](void*) {
                                                g_wrongSource++;
                                                return 0;
                                            }),
              0);
    constexpr uint32_t kCount = 5000;
    pid_t peer = Spawn({"quarv_testpeer", "send", "PeerTarget", "RemotePeer", "4242",
                        std::to_string(kCount), "4096"});
    ASSERT_GT(peer, 0);
    EXPECT_EQ(ExitStatus(peer), 0) << "every send was accepted";
    // The peer may exit while its messages are still queued, so its exit status says nothing yet
    // about their handling.
    EXPECT_TRUE(qeltest::WaitFor([] { return g_received == kCount; })) << g_received;
    // An empty turn on the dispatcher's thread before the final counts are read; a surplus message
    // would push g_received above kCount.
    main.Run([](void*) {});
    EXPECT_EQ(g_received, kCount);
    EXPECT_EQ(g_outOfOrder, 0u);
    EXPECT_EQ(g_wrongSource, 0u);
}

TEST(CrossProcess, SendToAMissingQueueFailsAtOnce) {
    pid_t peer = Spawn({"quarv_testpeer", "send", "NoSuchQueue", "RemotePeer", "1", "1", "4"});
    ASSERT_GT(peer, 0);
    EXPECT_EQ(ExitStatus(peer), 2);
}

TEST(CrossProcess, PeerDispatcherAnswersAndEndsOnRequestOrSignal) {
    // Opened before the peer starts, so its answers have a queue to go to.
    McHandle replies = McOpenReceiver("EchoClient");
    ASSERT_NE(replies, nullptr);
    pid_t peer = Spawn({"quarv_testpeer", "echo", "PeerEcho", "EchoClient"});
    ASSERT_GT(peer, 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return QueueExists("PeerEcho"); }));
    McHandle s = McOpenSender("PeerEcho");
    ASSERT_NE(s, nullptr);
    std::vector<uint8_t> payload(8192);
    for (size_t i = 0; i < payload.size(); ++i) {
        // A period of 251 doesn't line up with power-of-two blocks: byte 256 holds 5, not 0. A
        // block that was repeated or moved therefore shows in the comparison.
        payload[i] = static_cast<uint8_t>(i % 251);
    }
    ASSERT_EQ(McSend(s, "EchoClient", 1, 8192, payload.data()), 0);
    ASSERT_EQ(McSend(s, "EchoClient", 1, 0, nullptr), 0);
    char source[kQelMaxNameLength + 1];
    uint32_t command = 0;
    std::vector<uint8_t> buf(8192);
    ASSERT_EQ(McReceive(replies, source, &command, 8192, buf.data()), 0);
    EXPECT_STREQ(source, "PeerEcho");
    EXPECT_EQ(command, 1u);
    EXPECT_EQ(buf, payload);
    ASSERT_EQ(McReceive(replies, source, &command, 8192, buf.data()), 0);
    // The second answer is empty; buf still has the first payload, so the length is what tells
    // them apart.
    EXPECT_EQ(McGetLength(replies), 0u);
    // Command 2 asks the peer to end, where command 1 asked for an echo.
    ASSERT_EQ(McSend(s, "EchoClient", 2, 0, nullptr), 0);
    EXPECT_EQ(ExitStatus(peer), 0);
    EXPECT_FALSE(QueueExists("PeerEcho")) << "the queue ends with the process";
    McClose(s);

    pid_t second = Spawn({"quarv_testpeer", "echo", "PeerEcho", "EchoClient"});
    ASSERT_TRUE(qeltest::WaitFor([] { return QueueExists("PeerEcho"); }));
    ASSERT_EQ(kill(second, SIGTERM), 0);
    // Status 0 means the peer caught SIGTERM and exited in the normal way; being killed by it
    // would give -1.
    EXPECT_EQ(ExitStatus(second), 0);
    EXPECT_FALSE(QueueExists("PeerEcho"));
    McClose(replies);
}

}  // namespace
