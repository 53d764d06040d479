// Services and sessions with a service peer in another process.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qel_framework.h"
#include "platform/qel_service.h"
#include "tests/platform/peer_process_support.h"
#include "tests/platform/qel_test_support.h"

namespace {

// Guards g_opened and g_replies, which the handlers fill on the dispatcher's thread while the test
// reads them on its own.
std::mutex g_mutex;
std::vector<void*> g_opened;  // what QelGetOpenSessionHandle gave in each ack 1
std::vector<std::string> g_replies;
std::atomic<int> g_closed{0};

// Returns a copy made under the lock, so the caller can look at it while handlers go on adding
// entries.
std::vector<void*> Opened() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_opened;
}

std::vector<std::string> Replies() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_replies;
}

// Tells whether a sender can be opened for the name; the sender is closed again at once.
bool ServiceExists(const char* name) {
    McHandle s = McOpenSender(name);
    McClose(s);
    return s != nullptr;
}

TEST(Sessions, OpenSendAndCloseWithTheAcknowledgementsOfAPeerService) {
    qeltest::MainDispatcher main("SessClient");
    void* h = main.Handle();
    qeltest::PeerProcess peer(qeltest::PlatformPeerPath(),
                              {"quarv_platformpeer", "service", "PeerSvc", "SessClient"});
    std::string line;
    // The ready line must come first, since opening a service that does not exist gives null, as
    // the next check shows.
    ASSERT_TRUE(peer.ReadLine(&line));
    ASSERT_EQ(line, "ready");

    EXPECT_EQ(QelOpenService(h, "NoSuchService"), nullptr);
    void* service = QelOpenService(h, "PeerSvc");
    ASSERT_NE(service, nullptr);
    // Command 1 acknowledges an opened session, 3 a closed one, and 0x21 brings the peer's reply.
    // The handler of 1 stores a null handle too, which the forged acknowledgement below relies on.
    const _QelProtocolCallbackHandler acks[] = {
        {1,
         [](void* hh) {
             std::lock_guard<std::mutex> lock(g_mutex);
             g_opened.push_back(QelGetOpenSessionHandle(hh));
             return 0;
         }},
        {3,
         [](void* hh) {
             EXPECT_EQ(QelGetOpenSessionHandle(hh), nullptr);
             g_closed++;
             return 0;
         }},
        {0x21,
         [](void* hh) {
             std::string s(QelGetMsgLength(hh), '\0');
             EXPECT_EQ(QelGetMsgData(hh, &s[0], 0), 0);
             std::lock_guard<std::mutex> lock(g_mutex);
             g_replies.push_back(s);
             return 0;
         }},
    };
    // Attached before the first session is requested, so that its acknowledgement finds a handler.
    ASSERT_EQ(QelAttachCallbacksToDispatcher(h, "PeerSvc", acks, 3), 0);

    // A result of 0 does not yet mean an open session. The handle comes with the acknowledgement
    // on the dispatcher's thread, hence the wait.
    ASSERT_EQ(QelOpenSession(service), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return Opened().size() == 1; }));
    void* session = Opened()[0];
    ASSERT_NE(session, nullptr);
    EXPECT_EQ(QelGetOpenSessionHandle(h), nullptr) << "only inside the acknowledgement";

    // The peer answers 0x20 with 0x21 and the same bytes.
    ASSERT_EQ(QelSendMsg(session, 0x20, 5, "hello"), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return Replies().size() == 1; }));
    EXPECT_EQ(Replies()[0], "hello");

    // A forged acknowledgement of a session nobody asked for opens nothing.
    McHandle forge = McOpenSender("SessClient");
    // The message has the proper magic but a session number that was not requested. Its handler
    // still runs, so the list grows to 2 with a null entry.
    const qel::SessionWire fake = {qel::kSessionMagic, 99999, 1, 0};
    ASSERT_EQ(McSend(forge, "PeerSvc", 1, sizeof(fake), &fake), 0);
    McClose(forge);
    ASSERT_TRUE(qeltest::WaitFor([] { return Opened().size() == 2; }));
    EXPECT_EQ(Opened()[1], nullptr);

    EXPECT_EQ(QelCloseSession(service, session), 0);
    // The peer's acknowledgement raises the counter. Afterwards the old handle must be refused for
    // sending and for a second close.
    ASSERT_TRUE(qeltest::WaitFor([] { return g_closed == 1; }));
    EXPECT_EQ(QelSendMsg(session, 0x20, 0, nullptr), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(QelCloseSession(service, session), QEL_STATUS_INVALID_HANDLE);

    // The service may end a session on its own; a new session works alike.
    ASSERT_EQ(QelOpenSession(service), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return Opened().size() == 3; }));
    // Index 2, because the forged acknowledgement took index 1.
    void* second = Opened()[2];
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, session);
    // Command 0x30 makes the peer end the session: the counter reaches 2 without a call of
    // QelCloseSession.
    ASSERT_EQ(QelSendMsg(second, 0x30, 0, nullptr), 0);
    ASSERT_TRUE(qeltest::WaitFor([] { return g_closed == 2; }));

    EXPECT_EQ(QelCloseService(h, service), 0);
    EXPECT_EQ(QelSendMsg(second, 0x20, 0, nullptr), QEL_STATUS_INVALID_HANDLE)
        << "closing the service ends its sessions";
    EXPECT_EQ(QelOpenSession(service), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(QelCloseService(h, service), QEL_STATUS_INVALID_HANDLE);

    // SIGTERM lets the peer shut down by itself. Wait gives 0 only for a normal exit with status
    // 0; death by the signal would give -1.
    peer.Kill(SIGTERM);
    EXPECT_EQ(peer.Wait(), 0);
    EXPECT_FALSE(ServiceExists("PeerSvc"));
    EXPECT_EQ(QelOpenService(h, "PeerSvc"), nullptr);
}

}  // namespace
