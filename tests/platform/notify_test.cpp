// Notifications between threads and processes, delivered without a broker.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/np_names.h"
#include "platform/np_subscriptions.h"
#include "platform/qel_framework.h"
#include "platform/qel_notify.h"
#include "tests/platform/peer_process_support.h"
#include "tests/platform/qel_test_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

using Lines = std::vector<std::string>;

// Guards g_seen, which the delivery callbacks fill while the test body reads or clears it.
std::mutex g_mutex;
Lines g_seen;

// Copies the payload by its reported length, so null bytes inside it are kept. The fetch is
// skipped for an empty payload, where there is nothing to copy into.
std::string Data(void* h) {
    std::string s(QelGetMsgLength(h), '\0');
    if (!s.empty()) {
        EXPECT_EQ(QelGetMsgData(h, &s[0], static_cast<uint32_t>(s.size())), 0);
    }
    return s;
}

// Records "<tag> <name> <source> <data>" for each delivery.
QelCallbackFn Recorder(const std::string& tag) {
    // The tag is captured by copy because the callback stays subscribed long after the caller's
    // temporary string is gone.
    return [tag](void* h) {
        const char* name = QelGetLastNotification(h);
        std::lock_guard<std::mutex> lock(g_mutex);
        // A greeting recorded under tag a reads "a Test/Greeting KX_NPPService hello"; an empty
        // payload leaves a trailing space.
        g_seen.push_back(tag + " " + (name != nullptr ? name : "(none)") + " " + QelGetMsgSrc(h) +
                         " " + Data(h));
        return 0;
    };
}

Lines Seen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    // Returns a copy made under the lock, so callers can compare it while deliveries go on.
    return g_seen;
}

void ClearSeen() {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_seen.clear();
}

int Publish(const std::string& name, const std::string& text, const char* type) {
    qeltest::PeerProcess pub(qeltest::PlatformPeerPath(),
                             {"quarv_platformpeer", "publish", name, text, type});
    EXPECT_TRUE(pub.Running());
    // Waiting for the peer to exit means that its publication has been handed over by the time the
    // caller goes on; the exit status is the result.
    return pub.Wait();
}

// Starts a subscriber peer and waits until its subscriptions stand.
void StartSubscriber(qeltest::PeerProcess& peer) {
    // A failed assertion in this helper leaves only the helper, not the test that called it.
    ASSERT_TRUE(peer.Running());
    std::string line;
    // Without this wait a plain publication could come before the subscription and be missed,
    // since plain values are not kept.
    ASSERT_TRUE(peer.ReadLine(&line));
    ASSERT_EQ(line, "ready");
}

// Reads the subscriptions straight from the notification's directory, where each one is an entry
// starting with "s-". A directory that does not exist counts as having no subscribers.
std::vector<std::string> SubscriptionEntryNames(const std::string& name) {
    std::vector<std::string> names;
    DIR* d = ::opendir(qel::NotificationDir(name).c_str());
    if (d == nullptr) {
        return names;
    }
    while (dirent* e = ::readdir(d)) {
        // Also skips the "." and ".." entries that readdir returns.
        if (std::strncmp(e->d_name, "s-", 2) == 0) {
            names.emplace_back(e->d_name);
        }
    }
    ::closedir(d);
    return names;
}

size_t SubscriptionEntries(const std::string& name) {
    return SubscriptionEntryNames(name).size();
}

TEST(Notifications, PeerPublicationReachesEverySubscriptionHereAndInAnotherPeer) {
    ClearSeen();
    qeltest::MainDispatcher main("NotifyHost");
    ASSERT_EQ(QelSubscribeNotificationWithCallback(main.Handle(), "Test/Greeting", Recorder("a")),
              0);
    // Tag b repeats the name that a already has, to show that one queue can hold two subscriptions
    // to it. Nothing publishes the name of c here, so a line from it would mean a wrong match.
    const _QelNotificationCallbackHandler table[] = {{"Test/Greeting", Recorder("b")},
                                                     {"Test/Other", Recorder("c")}};
    ASSERT_EQ(QelSubscribeNotificationsWithCallback(main.Handle(), table, 2), 0);
    // The number after the queue name matches the deliveries expected from this peer, here one for
    // each of its two equal subscriptions.
    qeltest::PeerProcess sub(
        qeltest::PlatformPeerPath(),
        {"quarv_platformpeer", "subscribe", "PeerSub", "2", "Test/Greeting", "Test/Greeting"});
    StartSubscriber(sub);

    EXPECT_EQ(Publish("Test/Greeting", "hello", "plain"), 0);

    EXPECT_EQ(sub.RestOfOutput(),
              (Lines{"Test/Greeting|KX_NPPService|hello", "Test/Greeting|KX_NPPService|hello"}))
        << "subscribed twice, delivered twice";
    EXPECT_EQ(sub.Wait(), 0);
    // The peer finishing says nothing about deliveries in this process, so they are awaited
    // separately.
    ASSERT_TRUE(qeltest::WaitFor([] { return Seen().size() >= 2; }));
    // The empty task goes through the same dispatcher, so a surplus third delivery ahead of it
    // would be recorded before the exact comparison.
    main.Run([](void*) {});
    EXPECT_EQ(Seen(), (Lines{"a Test/Greeting KX_NPPService hello",
                             "b Test/Greeting KX_NPPService hello"}));
}

TEST(Notifications, ThisProcessPublishesToAPeerThroughTheServiceItServesItself) {
    qeltest::MainDispatcher main("NotifyPublisher");
    qeltest::PeerProcess sub(qeltest::PlatformPeerPath(),
                             {"quarv_platformpeer", "subscribe", "PeerSub2", "3",
                              "PwrMgr/Power/Level3", "OVRA/Availability"});
    StartSubscriber(sub);
    // Publishes through the dispatcher handle; the calls below use a plain sender instead.
    // Subscribers see the service as the source both ways, not the publisher's own name.
    ASSERT_EQ(QelNPPublishNotification(main.Handle(), "OVRA/Availability", "1", 1), 0);
    // A plain thread publishes through a sender on the service, no handle needed.
    McHandle np = McOpenSender("KX_NPPService");
    ASSERT_NE(np, nullptr) << "the persistence service needs no process of its own";
    EXPECT_STREQ(McGetQueueName(np), "KX_NPPService");
    EXPECT_EQ(NPPublishNotification(np, "PowerManager", "PwrMgr/Power/Level3", "wake", 4), 0);
    // Null data with length 0 is a valid publication with an empty payload; it is the last line
    // expected from the peer, with nothing after the bar.
    EXPECT_EQ(NPPublishNotification(np, "PowerManager", "PwrMgr/Power/Level3", nullptr, 0), 0);
    EXPECT_EQ(NPPublishNotification(np, "PowerManager", "", "x", 1), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(McSend(np, "PowerManager", 77, 0, nullptr), QEL_STATUS_INVALID_ARGUMENT)
        << "the service knows only publications";
    McClose(np);
    EXPECT_EQ(sub.RestOfOutput(),
              (Lines{"OVRA/Availability|KX_NPPService|1", "PwrMgr/Power/Level3|KX_NPPService|wake",
                     "PwrMgr/Power/Level3|KX_NPPService|"}));
    EXPECT_EQ(sub.Wait(), 0);
}

TEST(Notifications, LateSubscriberGetsTheStoredValueOfAPersistedNotificationOnly) {
    QUARV_REQUIRE_UNITROOT();
    ClearSeen();
    // These publishers have exited before anyone subscribes, so v2 can only reach the late
    // subscriber from storage, where it has replaced v1.
    ASSERT_EQ(Publish("Test/Late", "v1", "persisted"), 0);
    ASSERT_EQ(Publish("Test/Late", "v2", "persisted"), 0);
    ASSERT_EQ(Publish("Test/PlainLate", "old", "plain"), 0);

    qeltest::MainDispatcher main("LateHost");
    qeltest::PeerProcess sub(
        qeltest::PlatformPeerPath(),
        {"quarv_platformpeer", "subscribe", "LateSub", "2", "Test/Late", "Test/PlainLate"});
    StartSubscriber(sub);
    std::string line;
    // Taking the stored value first fixes the order of the output, as the plain notification is
    // published only after it has arrived.
    ASSERT_TRUE(sub.ReadLine(&line));
    EXPECT_EQ(line, "Test/Late|KX_NPPService|v2") << "the stored value, and only the last";
    ASSERT_EQ(QelNPPublishNotification(main.Handle(), "Test/PlainLate", "new", 3), 0);
    EXPECT_EQ(sub.RestOfOutput(), (Lines{"Test/PlainLate|KX_NPPService|new"}))
        << "a plain notification is not kept for late subscribers";
    EXPECT_EQ(sub.Wait(), 0);

    // Asked for explicitly, the value comes as an answer of the service.
    const _QelProtocolCallbackHandler answers[] = {
        {qel::kNpsGetPersDataAck, Recorder("ack")},
        {qel::kNpsGetPersDataFailedAck, Recorder("failed")}};
    // Answers come as messages from the service and are matched by source and command, so the
    // handlers must be attached before the reads below are requested.
    ASSERT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "KX_NPPService", answers, 2), 0);
    ASSERT_EQ(QelNPReadPersistedData(main.Handle(), "Test/Late"), 0);
    ASSERT_EQ(QelNPReadPersistedData(main.Handle(), "Test/NeverPublished"), 0);
    ASSERT_EQ(QelNPReadPersistedData(main.Handle(), "Test/PlainLate"), 0);
    // Lets the dispatcher work through the three answers before they are compared.
    main.Run([](void*) {});
    EXPECT_EQ(Seen(),
              (Lines{"ack Test/Late KX_NPPService v2",
                     "failed Test/NeverPublished KX_NPPService Test/NeverPublished" +
                         std::string(1, '\0'),
                     "failed Test/PlainLate KX_NPPService Test/PlainLate" + std::string(1, '\0')}));

    // A subscriber in this process gets the stored value as well, once for
    // each of its subscriptions.
    // Subscribing happens on the thread's own dispatcher, as it does in the system.
    ClearSeen();
    // Starts as a failure code, so a task that never ran could not pass for a successful
    // subscription.
    eQelStatus first = -1;
    eQelStatus second = -1;
    // Run returns after the task has finished, which is what allows the local results to be
    // captured by reference and checked right after it.
    main.Run([&](void* h) {
        first = QelSubscribeNotificationWithCallback(h, "Test/Late", Recorder("x"));
        second = QelSubscribeNotificationWithCallback(h, "Test/Late", Recorder("y"));
    });
    ASSERT_EQ(first, 0);
    ASSERT_EQ(second, 0);
    main.Run([](void*) {});
    // The two subscriptions share a name and a queue, yet each gets its own stored value and
    // neither gets the other's a second time.
    EXPECT_EQ(Seen(), (Lines{"x Test/Late KX_NPPService v2", "y Test/Late KX_NPPService v2"}));
}

TEST(Notifications, SubscriptionOfAKilledPeerIsDroppedAndPublishingGoesOn) {
    qeltest::PeerProcess sub(qeltest::PlatformPeerPath(),
                             {"quarv_platformpeer", "subscribe", "DoomedSub", "5", "Test/Stale"});
    StartSubscriber(sub);
    EXPECT_EQ(SubscriptionEntries("Test/Stale"), 1u);
    // SIGKILL cannot be handled, so the peer has no chance to remove its subscription or its
    // queue; the wait then reports -1 instead of an exit status.
    sub.Kill(SIGKILL);
    EXPECT_EQ(sub.Wait(), -1);
    // A dead subscriber must not turn the publication into an error for the publisher.
    EXPECT_EQ(Publish("Test/Stale", "anyone", "plain"), 0);
    // Takes the same queue name as the killed peer. If the old entry still counted, it would lead
    // to this new queue too and "you" would arrive twice.
    qeltest::PeerProcess again(qeltest::PlatformPeerPath(),
                               {"quarv_platformpeer", "subscribe", "DoomedSub", "1", "Test/Stale"});
    StartSubscriber(again);
    EXPECT_EQ(Publish("Test/Stale", "you", "plain"), 0);
    EXPECT_EQ(again.RestOfOutput(), (Lines{"Test/Stale|KX_NPPService|you"}))
        << "the new queue of the same name gets each publication once";
    EXPECT_EQ(again.Wait(), 0);
    EXPECT_EQ(Publish("Test/Stale", "nobody", "plain"), 0);
    // The last subscriber has exited and one more publication has gone out, after which no entry
    // for either peer may remain.
    EXPECT_EQ(SubscriptionEntries("Test/Stale"), 0u);
}

TEST(Notifications, BadNamesHandlesAndSizesAreRefused) {
    qeltest::MainDispatcher main("NotifyChecks");
    void* h = main.Handle();
    // 127 characters is the longest name accepted, so 128 is the first one refused.
    const std::string tooLong(128, 'n');
    const std::string longest(127, 'n');
    struct Case {
        const char* name;
        eQelStatus expected;
    } cases[] = {{nullptr, QEL_STATUS_INVALID_ARGUMENT},
                 {"", QEL_STATUS_INVALID_ARGUMENT},
                 {tooLong.c_str(), QEL_STATUS_TOO_LARGE},
                 {"../../escape", QEL_STATUS_SUCCESS},
                 {longest.c_str(), QEL_STATUS_SUCCESS}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name != nullptr ? c.name : "(null)");
        // Subscribing and publishing must judge each name alike, otherwise one side could use a
        // name the other rejects.
        EXPECT_EQ(QelSubscribeNotificationWithCallback(h, c.name, Recorder("z")), c.expected);
        EXPECT_EQ(QelNPPublishNotification(h, c.name, "x", 1), c.expected);
    }
    // Dots and slashes are written as percent codes, so a name that looks like a path stays a
    // single file name and can be accepted.
    EXPECT_EQ(qel::NotificationFileName("../../escape"), "%2E%2E%2F%2E%2E%2Fescape");
    EXPECT_EQ(QelSubscribeNotificationWithCallback(h, "Test/NoHandler", QelCallbackFn()),
              QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QelSubscribeNotificationWithCallback(nullptr, "Test/X", Recorder("z")),
              QEL_STATUS_INVALID_HANDLE);
    // A valid pointer that is not a dispatcher handle, so the check has to go beyond comparing
    // with null.
    EXPECT_EQ(QelNPPublishNotification(&main, "Test/X", "x", 1), QEL_STATUS_INVALID_HANDLE);

    // Each row holds a name, its largest payload and a type. The bad type in the second row makes
    // the call fail, yet the first row still takes effect: 4 bytes pass below and 5 are refused.
    const _QelNPNotification rows[] = {{"Test/Small", 4, QEL_NP_TYPE_PLAIN},
                                       {"Test/BadType", 4, 3}};
    EXPECT_EQ(QelNPRegisterNotifications(h, rows, 2), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(QelNPPublishNotification(h, "Test/Small", "1234", 4), 0);
    EXPECT_EQ(QelNPPublishNotification(h, "Test/Small", "12345", 5), QEL_STATUS_TOO_LARGE);
    const std::vector<uint8_t> big(qel::kNpMaxData + 1);
    // A name without a registered limit falls under the general one, which is accepted exactly and
    // refused at one byte more.
    EXPECT_EQ(QelNPPublishNotification(h, "Test/Unregistered", big.data(), qel::kNpMaxData), 0);
    EXPECT_EQ(QelNPPublishNotification(h, "Test/Unregistered", big.data(), qel::kNpMaxData + 1),
              QEL_STATUS_TOO_LARGE);
}

}  // namespace

// A process that restarts often gets its queue's freed inode back; its new
// subscription must still be a new entry, since peers greet new subscribers.
TEST(Notifications, ARestartedQueueSubscribesUnderANewEntry) {
    // Collects the distinct entry names over all rounds. The lookup is needed because a listing
    // may still show entries from earlier rounds, which must not be counted twice. A name built
    // from a reused inode alone could repeat and leave fewer than five.
    std::vector<std::string> seen;
    for (int round = 0; round < 5; ++round) {
        McHandle queue = McOpenReceiver("RestartingSub");
        ASSERT_NE(queue, nullptr);
        ASSERT_EQ(qel::AddSubscription("Test/Restart", "RestartingSub"), 0);
        const std::vector<std::string> names = SubscriptionEntryNames("Test/Restart");
        ASSERT_FALSE(names.empty());
        for (const std::string& n : names) {
            if (std::find(seen.begin(), seen.end(), n) == seen.end()) {
                seen.push_back(n);
            }
        }
        // Closing here makes the next round bind the queue anew, which is the restart being
        // tested.
        EXPECT_EQ(McClose(queue), 0);
    }
    EXPECT_EQ(seen.size(), 5u) << "each binding of the queue is a new subscriber";
}
