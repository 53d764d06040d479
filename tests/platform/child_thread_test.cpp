/*
 * Follows child threads through create, start, stop and destroy, with callbacks that record what
 * they see on the child. Messages sent by name reach a thread's queue from its creation on, but
 * are handled only once its start callback has returned. A stop lets the queued messages run first
 * and then calls the stop callback. The later tests cover a thread that stops itself, threads too
 * busy to be stopped, and those that the main dispatcher stops at its own end.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "platform/qel_framework.h"
#include "platform/unit_time.h"
#include "tests/platform/qel_test_support.h"

namespace {

// What the child thread saw; written on it, read by the test after a stop.
struct ChildView {
    std::vector<std::string> events;
    void* startPointers[2] = {nullptr, nullptr};
    // Stays -1 until the start callback has run, so a start that never happened can't look like a
    // successful read.
    eQelStatus startRead = -1;
    std::string startSource;
    char osName[32] = {0};
    std::string appName;
};
ChildView g_view;
// Only the addresses of these three objects matter: they are passed around as pointers and
// compared, and their values are never read.
int g_recordA = 0;
int g_recordB = 0;
int g_threadObject = 0;

// Runs on the child thread. The data is requested with length 0, and the test expects both
// pointers to arrive all the same. The status returned is that of storing the thread's object.
eQelStatus ChildStart(void* h) {
    g_view.startRead = QelGetMsgData(h, g_view.startPointers, 0);
    g_view.startSource = QelGetMsgSrc(h);
    pthread_getname_np(pthread_self(), g_view.osName, sizeof(g_view.osName));
    g_view.appName = QelGetAppName(h);
    g_view.events.push_back("start");
    // The handler is attached before the object is set, yet it must find the object: no message is
    // dispatched until the start callback has returned.
    QelAttachCallbackToDispatcher(h, "OvraMgrThread", 1813, [](void* hh) {
        g_view.events.push_back(std::string("1813 object ") +
                                (QelGetThreadSpecificData(hh) == &g_threadObject ? "set" : "?"));
        return 0;
    });
    return QelSetThreadSpecificData(h, &g_threadObject);
}

// Also runs on the child, where the message at hand is the stop request, so its data and source
// are those of the caller of the stop. Afterwards it takes back what the start set up: the
// thread's object and the service.
eQelStatus ChildStop(void* h) {
    uint32_t data = 0;
    QelGetMsgData(h, &data, sizeof(data));
    g_view.events.push_back("stop " + std::to_string(data) + " from " + QelGetMsgSrc(h));
    QelSetThreadSpecificData(h, nullptr);
    return QelDetachServiceFromDispatcher(h, QelGetAppName(h));
}

TEST(QelChildThread, StartsWithItsDataAndStopsAfterItsQueue) {
    // The record is global and must be reset before the thread exists, as the callbacks write to
    // it without a lock.
    g_view = ChildView();
    qeltest::MainDispatcher main("ChildMain");
    void* t =
        QelCreateChildThread(main.Handle(), "OvraWifiConsUpdatThread", &ChildStart, &ChildStop);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(QelGetAppName(t), "OvraWifiConsUpdatThread");

    // A message sent before the start waits for it.
    McHandle s = McOpenSender("OvraWifiConsUpdatThread");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(McSend(s, "OvraMgrThread", 1813, 0, nullptr), 0);

    // The start data is copied: the caller's record may change at once.
    void* objects[2] = {&g_recordA, &g_recordB};
    ASSERT_EQ(QelStartChildThread(main.Handle(), t, sizeof(objects), objects), 0);
    objects[0] = objects[1] = nullptr;
    // A thread can be started once; a second start is refused and doesn't disturb the running one.
    EXPECT_EQ(QelStartChildThread(main.Handle(), t, 0, nullptr), QEL_STATUS_WRONG_STATE);

    // This second message is queued ahead of the stop, so both 1813 events must appear before
    // "stop 42" in the list.
    ASSERT_EQ(McSend(s, "OvraMgrThread", 1813, 0, nullptr), 0);
    const uint32_t stopData = 42;
    // Returns only after the stop callback has finished, which is what makes reading g_view below
    // free of a race.
    ASSERT_EQ(QelStopChildThread(main.Handle(), t, sizeof(stopData), &stopData), 0);
    EXPECT_EQ(g_view.startRead, QEL_STATUS_SUCCESS);
    EXPECT_EQ(g_view.startPointers[0], &g_recordA);
    EXPECT_EQ(g_view.startPointers[1], &g_recordB);
    EXPECT_EQ(g_view.startSource, "ChildMain");
    EXPECT_STREQ(g_view.osName, "OvraWifiConsUpd") << "the system keeps 15 characters";
    EXPECT_EQ(g_view.appName, "OvraWifiConsUpdatThread");
    EXPECT_EQ(g_view.events,
              (std::vector<std::string>{"start", "1813 object set", "1813 object set",
                                        "stop 42 from ChildMain"}));
    // A stopped thread takes no more messages.
    EXPECT_EQ(McSend(s, "OvraMgrThread", 1813, 0, nullptr), QEL_STATUS_NOT_FOUND);
    EXPECT_EQ(QelStopChildThread(main.Handle(), t, 0, nullptr), 0) << "second stop is harmless";
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
    // The handle is no longer known after the destroy, and asking for its name gives null.
    EXPECT_EQ(QelGetAppName(t), nullptr);
    McClose(s);

    // The name is free again.
    void* again = QelCreateChildThread(main.Handle(), "OvraWifiConsUpdatThread", nullptr, nullptr);
    // Both callbacks may be null, and a thread that was never started can be destroyed without a
    // stop.
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), again), 0) << "never started";
}

TEST(QelChildThread, RefusesATakenNameAndBadHandles) {
    qeltest::MainDispatcher main("ChildMain2");
    void* t = QelCreateChildThread(main.Handle(), "InstallThread", nullptr, nullptr);
    ASSERT_NE(t, nullptr);
    // A name is taken from creation on, even before a start, and the main dispatcher's own name
    // counts as taken too.
    EXPECT_EQ(QelCreateChildThread(main.Handle(), "InstallThread", nullptr, nullptr), nullptr);
    EXPECT_EQ(QelCreateChildThread(main.Handle(), "ChildMain2", nullptr, nullptr), nullptr);
    EXPECT_EQ(QelCreateChildThread(nullptr, "Orphan", nullptr, nullptr), nullptr);
    int notAThread = 0;
    EXPECT_EQ(QelStartChildThread(main.Handle(), &notAThread, 0, nullptr),
              QEL_STATUS_INVALID_HANDLE);
    // A length of 4 without data is refused, whereas a length of 0 with a null pointer is a normal
    // start.
    EXPECT_EQ(QelStartChildThread(main.Handle(), t, 4, nullptr), QEL_STATUS_INVALID_ARGUMENT);
    // The main dispatcher's handle is valid but is no child thread, so it can't be destroyed this
    // way. The refused calls leave t intact for the destroy below.
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), main.Handle()), QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
}

// The handler passes its own handle as both caller and target, so the stop is requested from the
// very thread that has to end.
eQelStatus StopsItself(void* h) {
    return QelAttachCallbackToDispatcher(
        h, "TestControl", 5, [](void* hh) { return QelStopChildThread(hh, hh, 0, nullptr); });
}

TEST(QelChildThread, CanStopFromItsOwnHandler) {
    qeltest::MainDispatcher main("ChildMain3");
    void* t = QelCreateChildThread(main.Handle(), "SelfStopper", &StopsItself, nullptr);
    ASSERT_EQ(QelStartChildThread(main.Handle(), t, 0, nullptr), 0);
    McHandle s = McOpenSender("SelfStopper");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(McSend(s, "TestControl", 5, 0, nullptr), 0);
    // The stop happens on the child some time after the send, so the test has to poll. Command 6
    // has no handler and serves as a probe: sending it succeeds until the thread no longer takes
    // messages.
    EXPECT_TRUE(qeltest::WaitFor([s] { return McSend(s, "TestControl", 6, 0, nullptr) != 0; }));
    McClose(s);
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
}

// A start callback that loops on its own work (like a watcher) cannot be
// stopped; destroying it lets it free itself when it ends.
std::atomic<bool> g_release{false};
eQelStatus Busy(void*) {
    // While this loops, the start callback hasn't returned and the thread can't get to its stop
    // request. The flag is atomic because the test sets it from another thread.
    while (!g_release) {
        delay(5);
    }
    return 0;
}

TEST(QelChildThread, BusyThreadIsLeftToEndOnItsOwn) {
    g_release = false;
    qeltest::MainDispatcher main("ChildMain4");
    void* t = QelCreateChildThread(main.Handle(), "USBInsertThread", &Busy, nullptr);
    ASSERT_EQ(QelStartChildThread(main.Handle(), t, 0, nullptr), 0);
    // The stop gives up waiting and reports a timeout, and the thread goes on running. The destroy
    // below still succeeds and only lets go of it.
    EXPECT_EQ(QelStopChildThread(main.Handle(), t, 0, nullptr), QEL_STATUS_TIMEOUT);
    EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
    g_release = true;
    // The name can no longer be opened once the thread has ended, which is the only sign left, as
    // its handle was given up.
    EXPECT_TRUE(qeltest::WaitFor([] {
        McHandle s = McOpenSender("USBInsertThread");
        McClose(s);
        return s == nullptr;
    }));
}

// A destroyed thread still running belongs to nobody: the end of the main
// dispatcher leaves it alone, and it still frees itself when it ends.
TEST(QelChildThread, DestroyedBusyThreadOutlivesTheDispatcher) {
    // The test before leaves the flag true, which would let the thread end at once.
    g_release = false;
    {
        qeltest::MainDispatcher main("ChildMain6");
        void* t = QelCreateChildThread(main.Handle(), "USBRemoveThread", &Busy, nullptr);
        ASSERT_EQ(QelStartChildThread(main.Handle(), t, 0, nullptr), 0);
        EXPECT_EQ(QelStopChildThread(main.Handle(), t, 0, nullptr), QEL_STATUS_TIMEOUT);
        EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
        EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0) << "a second destroy changes nothing";
    }
    // Released only after the block has closed, so the dispatcher ends while the thread is still
    // looping.
    g_release = true;
    EXPECT_TRUE(qeltest::WaitFor([] {
        McHandle s = McOpenSender("USBRemoveThread");
        McClose(s);
        return s == nullptr;
    }));
}

// Child threads still running when the main dispatcher ends are stopped by it.
std::atomic<int> g_stops{0};
// Runs on each of the three child threads, so the counter has to be atomic.
eQelStatus CountStop(void*) {
    g_stops++;
    return 0;
}

TEST(QelChildThread, EndOfTheDispatcherStopsRemainingThreads) {
    g_stops = 0;
    {
        qeltest::MainDispatcher main("ChildMain5");
        // The threads are deliberately neither stopped nor destroyed here; the end of the block
        // has to do it.
        for (const char* name : {"T1", "T2", "T3"}) {
            void* t = QelCreateChildThread(main.Handle(), name, nullptr, &CountStop);
            ASSERT_EQ(QelStartChildThread(main.Handle(), t, 0, nullptr), 0);
        }
    }
    // Read without polling: the end of the dispatcher must have waited for all three stop
    // callbacks.
    EXPECT_EQ(g_stops, 3);
    EXPECT_EQ(McOpenSender("T1"), nullptr);
}

}  // namespace
