/*
 * Drives the dispatcher through its public calls: messages are put on its queue under a chosen
 * source name, handlers attached by source and command record what they see, and the test compares
 * the record. MainDispatcher supplies a running dispatcher, and its Run executes a function on the
 * dispatcher's thread, which also serves to wait until earlier messages are handled. Handlers
 * write to shared globals without a lock, so tests read these after such a Run or a wait. The last
 * tests call RunDispatcher directly, for the order of the lifecycle callbacks and for refused
 * starts.
 */
#include "platform/qel_dispatcher.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "platform/qel_framework.h"
#include "tests/platform/qel_test_support.h"

namespace {

using Trace = std::vector<std::string>;
Trace g_seen;  // written on the dispatcher's thread, read after MainDispatcher::Run

// Size 0 asks for the whole message, which fits because the string was made to its length. An
// empty message is read with a null pointer and must still succeed. It works only inside a
// handler.
std::string Payload(void* h) {
    std::string s(QelGetMsgLength(h), '\0');
    EXPECT_EQ(QelGetMsgData(h, s.empty() ? nullptr : &s[0], 0), QEL_STATUS_SUCCESS);
    return s;
}

// The tag is captured by value because the handler outlives this call. An entry reads "tag source
// payload", for example "insert USBInsertThread a".
QelCallbackFn Recorder(const std::string& tag) {
    return [tag](void* h) {
        g_seen.push_back(tag + " " + QelGetMsgSrc(h) + " " + Payload(h));
        return QEL_STATUS_SUCCESS;
    };
}

// The source is just a name given with the message, so one thread can pose as several services. A
// failed ASSERT leaves this helper, not the calling test.
void Send(const char* queue, const char* source, uint32_t command, const std::string& data) {
    McHandle s = McOpenSender(queue);
    ASSERT_NE(s, nullptr) << queue;
    ASSERT_EQ(McSend(s, source, command, static_cast<uint32_t>(data.size()),
                     data.empty() ? nullptr : data.data()),
              QEL_STATUS_SUCCESS);
    McClose(s);
}

TEST(QelDispatcher, LooksUpBySourceAndCommandAndDropsUnknownMessages) {
    g_seen.clear();
    qeltest::MainDispatcher main("DispMain");
    const _QelProtocolCallbackHandler insert[] = {{1801, Recorder("insert")}};
    // Command 1801 is also in the other source's table, so the two may not be confused.
    const _QelProtocolCallbackHandler frame1[] = {{1801, Recorder("frame-1801")}};
    const _QelProtocolCallbackHandler frame2[] = {{1832, Recorder("frame-1832")},
                                                  {1834, Recorder("frame-1834")}};
    ASSERT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "USBInsertThread", insert, 1, 0), 0);
    ASSERT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "USBUPDT_MID", frame1, 1), 0);
    // A second table for the same source adds to the first: 1801 from USBUPDT_MID still finds its
    // handler below.
    ASSERT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "USBUPDT_MID", frame2, 2), 0);
    EXPECT_EQ(QelAttachCallbacksToDispatcher(nullptr, "USBUPDT_MID", frame2, 2),
              QEL_STATUS_INVALID_HANDLE);
    EXPECT_EQ(QelAttachCallbacksToDispatcher(main.Handle(), "USBUPDT_MID", nullptr, 2),
              QEL_STATUS_INVALID_ARGUMENT);

    qel::LogCapture capture;
    Send("DispMain", "USBInsertThread", 1801, "a");
    Send("DispMain", "USBUPDT_MID", 1801, "b");
    Send("DispMain", "USBUPDT_MID", 1834, "c");
    Send("DispMain", "USBUPDT_MID", 9999, "d");
    Send("DispMain", "USBRemoveThread", 1801, "e");
    Send("DispMain", "USBUPDT_MID", 1832, "");
    main.Run([](void*) {});
    // "d" has a known source but an unknown command, "e" a known command but an unknown source;
    // both are missing here and logged instead. The last entry ends in a blank because its payload
    // is empty.
    EXPECT_EQ(g_seen, (Trace{"insert USBInsertThread a", "frame-1801 USBUPDT_MID b",
                             "frame-1834 USBUPDT_MID c", "frame-1832 USBUPDT_MID "}));
    EXPECT_TRUE(capture.Contains("DispMain: no handler for command 9999 from USBUPDT_MID"));
    EXPECT_TRUE(capture.Contains("DispMain: no handler for command 1801 from USBRemoveThread"));

    // Detaching one entry, then the whole service.
    g_seen.clear();
    EXPECT_EQ(QelDetachCallbackFromDispatcher(main.Handle(), "USBUPDT_MID", 1801), 0);
    EXPECT_EQ(QelDetachCallbackFromDispatcher(main.Handle(), "USBUPDT_MID", 1801),
              QEL_STATUS_NOT_FOUND);
    Send("DispMain", "USBUPDT_MID", 1801, "f");
    Send("DispMain", "USBUPDT_MID", 1832, "g");
    main.Run([](void*) {});
    // "f" is dropped after its entry was detached, while the source's other entries still work.
    EXPECT_EQ(g_seen, (Trace{"frame-1832 USBUPDT_MID g"}));
    EXPECT_EQ(QelDetachServiceFromDispatcher(main.Handle(), "Other"), QEL_STATUS_NOT_FOUND);
    // Given the dispatcher's own name, the call removes the entries of every source, as the two
    // dropped messages below show.
    EXPECT_EQ(QelDetachServiceFromDispatcher(main.Handle(), "DispMain"), 0);
    // (The helper's own control entries are gone too: wait on the log instead.)
    g_seen.clear();
    Send("DispMain", "USBUPDT_MID", 1832, "h");
    Send("DispMain", "USBInsertThread", 1801, "i");
    // "i" was sent last, so once its log line is there the one for "h" must be there as well.
    EXPECT_TRUE(qeltest::WaitFor([&capture] {
        return capture.Contains("DispMain: no handler for command 1801 from USBInsertThread");
    }));
    EXPECT_TRUE(capture.Contains("DispMain: no handler for command 1832 from USBUPDT_MID"));
    EXPECT_TRUE(g_seen.empty());
}

TEST(QelDispatcher, MessageIsReadableOnlyWhileItIsHandled) {
    qeltest::MainDispatcher main("ReadMain");
    struct Seen {
        uint32_t length = 0;
        char bounded[4] = {0};
        char whole[9] = {0};
        // This and the next field start at values no correct run leaves behind, so a handler that
        // never ran is noticed.
        eQelStatus emptyRead = -1;
        uint32_t emptyLength = 99;
    } seen;
    ASSERT_EQ(QelAttachCallbackToDispatcher(main.Handle(), "PowerManager", 0xF509,
                                            [&seen](void* h) {
                                                seen.length = QelGetMsgLength(h);
                                                // Copies 3 of the 8 bytes; the fourth element keeps
                                                // its zero and ends the string as "123".
                                                QelGetMsgData(h, seen.bounded, 3);
                                                return QelGetMsgData(h, seen.whole, 0);
                                            }),
              0);
    ASSERT_EQ(QelAttachCallbackToDispatcher(main.Handle(), "PowerManager", 0xF401,
                                            [&seen](void* h) {
                                                uint32_t preset = 0xFFFFFFFF;
                                                seen.emptyLength = QelGetMsgLength(h);
                                                seen.emptyRead = QelGetMsgData(h, &preset, 4);
                                                // Reading an empty message succeeds but leaves the
                                                // buffer alone, so a caller's preset value stands.
                                                EXPECT_EQ(preset, 0xFFFFFFFFu);
                                                return 0;
                                            }),
              0);
    Send("ReadMain", "PowerManager", 0xF509, "12345678");
    Send("ReadMain", "PowerManager", 0xF401, "");
    main.Run([](void*) {});
    EXPECT_EQ(seen.length, 8u);
    EXPECT_STREQ(seen.bounded, "123");
    EXPECT_STREQ(seen.whole, "12345678");
    EXPECT_EQ(seen.emptyLength, 0u);
    EXPECT_EQ(seen.emptyRead, QEL_STATUS_SUCCESS);

    char buf[8];
    // The handle is valid, but the call comes from the test's thread, where no message is being
    // handled. A null handle gets a different code below.
    EXPECT_EQ(QelGetMsgData(main.Handle(), buf, sizeof(buf)), QEL_STATUS_WRONG_STATE)
        << "another thread's message";
    EXPECT_EQ(QelGetMsgSrc(main.Handle()), nullptr);
    EXPECT_EQ(QelGetMsgData(nullptr, buf, sizeof(buf)), QEL_STATUS_INVALID_HANDLE);
    // Run's function is itself called as the handler of an empty message from TestControl, which
    // is why the message calls work in it.
    main.Run([](void* h) {
        EXPECT_STREQ(QelGetMsgSrc(h), "TestControl");
        EXPECT_EQ(QelGetMsgLength(h), 0u);
    });
}

// Parking a phone reply, handing the oldest back, dropping the rest.
TEST(QelDispatcher, DeferredMessagesComeBackRightAfterTheCurrentHandler) {
    g_seen.clear();
    qeltest::MainDispatcher main("DeferMain");
    static bool s_park = true;
    // The static is initialised once per process, so it is set again here in case the test is
    // repeated. Being static, it can be used by handlers that capture nothing.
    s_park = true;
    void* h = main.Handle();
    ASSERT_EQ(QelAttachCallbackToDispatcher(h, "TethraService", 185,
                                            [](void* hh) {
                                                if (s_park) {
                                                    eQelStatus st = QelDeferMessage(hh);
                                                    // The message stays readable after it was deferred,
                                                    // and the count already includes it.
                                                    g_seen.push_back(
                                                        "parked " + Payload(hh) + " count " +
                                                        std::to_string(QelGetDeferQueueCnt(hh)));
                                                    return st;
                                                }
                                                g_seen.push_back("handled " + Payload(hh));
                                                return 0;
                                            }),
              0);
    ASSERT_EQ(QelAttachCallbackToDispatcher(h, "USBUPDT_MID", 159,
                                            [](void* hh) {
                                                // Must change before the retrieval: the returned
                                                // message goes through the same handler and would
                                                // otherwise be parked again.
                                                s_park = false;
                                                g_seen.push_back("retrieve");
                                                return QelRetrieveDeferMessage(hh);
                                            }),
              0);
    ASSERT_EQ(QelAttachCallbackToDispatcher(h, "USBUPDT_MID", 7, Recorder("other")), 0);
    Send("DeferMain", "TethraService", 185, "r1");
    Send("DeferMain", "TethraService", 185, "r2");
    Send("DeferMain", "TethraService", 185, "r3");
    Send("DeferMain", "USBUPDT_MID", 159, "");
    Send("DeferMain", "USBUPDT_MID", 7, "x");
    main.Run([](void*) {});
    // "r1" is handled before "x", which was sent before it was retrieved. One retrieval brings
    // back one message, so r2 and r3 remain for the count of 2 below.
    EXPECT_EQ(g_seen, (Trace{"parked r1 count 1", "parked r2 count 2", "parked r3 count 3",
                             "retrieve", "handled r1", "other USBUPDT_MID x"}));
    main.Run([](void* hh) {
        EXPECT_FALSE(QelIsDeferQueueEmpty(hh));
        EXPECT_EQ(QelGetDeferQueueCnt(hh), 2u);
        EXPECT_EQ(QelClearDeferMessages(hh), 0);
        EXPECT_TRUE(QelIsDeferQueueEmpty(hh));
        EXPECT_EQ(QelRetrieveDeferMessage(hh), QEL_STATUS_NOT_FOUND);
    });
    EXPECT_EQ(QelDeferMessage(h), QEL_STATUS_WRONG_STATE) << "not on the dispatcher's thread";
}

TEST(QelDispatcher, NotificationReachesItsHandlerWithNameAndData) {
    g_seen.clear();
    qeltest::MainDispatcher main("NotifyMain");
    // Notifications are matched by the name inside the message, not by source; no source is given
    // here.
    ASSERT_EQ(qel::AttachNotificationHandler(
                  main.Handle(), "PwrMgr/Power/Level3",
                  [](void* h) {
                      g_seen.push_back(std::string(QelGetLastNotification(h)) + " " + Payload(h));
                      return 0;
                  }),
              0);
    auto notify = [](const char* name, const std::string& data) {
        // Zeroed, and strncpy leaves out the last byte, so the name always ends in a null.
        qel::NotificationHeader hdr{};
        std::strncpy(hdr.name, name, sizeof(hdr.name) - 1);
        // Built with an explicit length because the header contains null bytes, which would cut
        // the string short. The data follows directly after the header.
        std::string wire(reinterpret_cast<const char*>(&hdr), sizeof(hdr));
        Send("NotifyMain", "KX_NPPService", qel::kCmdNotification, wire + data);
    };
    qel::LogCapture capture;
    notify("PwrMgr/Power/Level3", "wake-up record");
    notify("PwrMgr/Power/LevelS", "shutdown");
    // Five bytes can't hold the header, so there is no name to look up and the message is dropped
    // as malformed.
    Send("NotifyMain", "KX_NPPService", qel::kCmdNotification, "short");
    // The name is available only while a notification is being handled.
    main.Run([](void* h) { EXPECT_EQ(QelGetLastNotification(h), nullptr); });
    // Payload gives just the data, so length and reads in a notification handler leave out the
    // header.
    EXPECT_EQ(g_seen, (Trace{"PwrMgr/Power/Level3 wake-up record"}));
    EXPECT_TRUE(capture.Contains("notification PwrMgr/Power/LevelS has no handler, dropped"));
    EXPECT_TRUE(capture.Contains("malformed notification from KX_NPPService dropped"));
}

// Each handler floods the other thread's queue while the other does the same:
// neither blocks for good and no message is lost.
std::atomic<uint32_t> g_flooded[2];
constexpr uint32_t kFlood = 3000;
const char* const kFloodNames[2] = {"FloodA", "FloodB"};

// Start callback of both threads; the name tells which one runs it. FloodA gets index 0 and the
// other name FloodB, FloodB the reverse. Command 1 from the test starts the flood, command 2 from
// the other thread carries it.
eQelStatus FloodStart(void* h) {
    const int me = std::strcmp(QelGetAppName(h), "FloodA") == 0 ? 0 : 1;
    const char* other = kFloodNames[1 - me];
    QelAttachCallbackToDispatcher(h, "TestControl", 1, [me, other](void* hh) {
        McHandle s = McOpenSender(other);
        EXPECT_NE(s, nullptr);
        // The handler doesn't return until all 3000 are sent, so this thread's own queue fills up
        // meanwhile. If each send simply waited for room, the two threads could wait for each
        // other for good.
        for (uint32_t i = 0; i < kFlood && s != nullptr; ++i) {
            EXPECT_EQ(McSend(s, QelGetAppName(hh), 2, sizeof(i), &i), 0);
        }
        McClose(s);
        (void)me;
        return 0;
    });
    QelAttachCallbackToDispatcher(h, other, 2, [me](void* hh) {
        uint32_t i = 0;
        EXPECT_EQ(QelGetMsgData(hh, &i, sizeof(i)), 0);
        // Each message carries its index, so it must equal the count so far; a lost, doubled or
        // swapped message shows at once.
        EXPECT_EQ(i, g_flooded[me].load()) << "order kept";
        g_flooded[me]++;
        return 0;
    });
    return 0;
}

TEST(QelDispatcher, ThreadsFloodingEachOtherNeitherDeadlockNorLose) {
    qeltest::MainDispatcher main("FloodMain");
    g_flooded[0] = 0;
    g_flooded[1] = 0;
    void* threads[2];
    for (int i = 0; i < 2; ++i) {
        threads[i] = QelCreateChildThread(main.Handle(), kFloodNames[i], &FloodStart, nullptr);
        ASSERT_NE(threads[i], nullptr);
        ASSERT_EQ(QelStartChildThread(main.Handle(), threads[i], 0, nullptr), 0);
    }
    // Both handlers are attached once the threads answer a first message.
    ASSERT_TRUE(qeltest::WaitFor([] {
        McHandle a = McOpenSender("FloodA");
        McHandle b = McOpenSender("FloodB");
        bool ok = a != nullptr && b != nullptr;
        McClose(a);
        McClose(b);
        return ok;
    }));
    // Give each start callback its turn before the go messages are queued.
    Send("FloodA", "TestControl", 99, "");
    Send("FloodB", "TestControl", 99, "");
    Send("FloodA", "TestControl", 1, "");
    Send("FloodB", "TestControl", 1, "");
    EXPECT_TRUE(qeltest::WaitFor([] { return g_flooded[0] == kFlood && g_flooded[1] == kFlood; }))
        << g_flooded[0] << " " << g_flooded[1];
    // Each child is stopped before it is destroyed.
    for (void* t : threads) {
        EXPECT_EQ(QelStopChildThread(main.Handle(), t, 0, nullptr), 0);
        EXPECT_EQ(QelDestroyChildThread(main.Handle(), t), 0);
    }
}

// The dispatcher calls the program's callbacks in their order.
Trace g_lifecycle;
// Keeps the handle beyond the run, so that the test can check that it no longer works.
void* g_lifecycleHandle = nullptr;
eQelStatus LcInit(void* h) {
    g_lifecycle.push_back(std::string("init ") + QelGetAppName(h));
    g_lifecycleHandle = h;
    return 0;
}
eQelStatus LcCreate(void*) {
    g_lifecycle.push_back("create state machine");
    return 0;
}
eQelStatus LcSs(void*) {
    g_lifecycle.push_back("framework interface");
    return 0;
}
// Both requests are made inside the start callback but take effect after it, in the order made:
// the record has "start", then "debug dump", then "stop".
eQelStatus LcStart(void* h) {
    g_lifecycle.push_back("start");
    // Ends the run after a debug dump.
    EXPECT_EQ(qel::RequestDebugDump(h), 0);
    EXPECT_EQ(qel::RequestExit(h), 0);
    return 0;
}
eQelStatus LcStop(void*) {
    g_lifecycle.push_back("stop");
    return 0;
}
eQelStatus LcDestroy(void*) {
    g_lifecycle.push_back("destroy");
    return 0;
}
// The nonzero result doesn't end the run or become its result: stop and destroy still follow, and
// RunDispatcher returns 0.
eQelStatus LcDump(void*) {
    g_lifecycle.push_back("debug dump");
    return 13;
}

TEST(QelDispatcher, CallsTheLifecycleCallbacksInOrder) {
    g_lifecycle.clear();
    const CQelVersion version(1, 0, 1);
    // Filled by position, so the order here must follow the struct's. The version is passed by
    // address and has to live as long as the run.
    qel::ProgramCallbacks cb = {&LcInit, &LcCreate,  &LcSs,   &LcStart,
                                &LcStop, &LcDestroy, &LcDump, &version};
    qel::DispatcherOptions options;
    options.handleSignals = false;
    qel::LogCapture capture;
    // Blocks until the exit requested in LcStart has been carried out, so the record is complete
    // when it returns.
    EXPECT_EQ(qel::RunDispatcher("USBUPDT_MID", cb, options), 0);
    EXPECT_EQ(g_lifecycle, (Trace{"init USBUPDT_MID", "create state machine", "framework interface",
                                  "start", "debug dump", "stop", "destroy"}));
    EXPECT_TRUE(capture.Contains("program built for framework 1.0.1"));
    EXPECT_EQ(QelGetAppName(g_lifecycleHandle), nullptr) << "handle ends with the run";
    EXPECT_EQ(McOpenSender("USBUPDT_MID"), nullptr) << "queue ends with the run";
}

TEST(QelDispatcher, OneDispatcherPerProcessAndItsNameMustBeFree) {
    qeltest::MainDispatcher main("OnlyMain");
    qel::ProgramCallbacks cb = {};
    qel::DispatcherOptions options;
    options.handleSignals = false;
    // The name is free, but main already runs this process's dispatcher, and that alone refuses
    // the second one.
    EXPECT_EQ(qel::RunDispatcher("SecondMain", cb, options), QEL_STATUS_WRONG_STATE);
    // Gets the argument error although a dispatcher is running, so the name is checked before the
    // running state.
    EXPECT_EQ(qel::RunDispatcher("bad/name", cb, options), QEL_STATUS_INVALID_ARGUMENT);
}

}  // namespace
