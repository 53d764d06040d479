/*
 * Drives a hierarchical state machine through small trees and compares the exact order of its
 * entry, exit and reaction calls. The traced states and reactions append one text line per call to
 * a shared global trace, and a test machine wires them into one tree. The tests that compare a
 * trace clear it, build the tree, start the machine, post events and check the lines. The tree
 * must be built before the start, and events are accepted only after it. The last test runs the
 * machine on a dispatcher thread, where incoming messages are turned into events.
 */
#include "platform/qel_hsm.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/qel_framework.h"
#include "tests/platform/qel_test_support.h"

namespace {

// Shared by the states, reactions and message callbacks, which hold no pointer to the running
// test. It outlives a test, so a test that compares it must clear it first.
std::vector<std::string> g_trace;

// The payload of the message being handled, as text ("-" when none).
std::string MessageText(void* handle) {
    // Machines built with a null handle take this path, which is why their entry and reaction
    // lines end in " -".
    if (handle == nullptr || QelGetMsgLength(handle) == 0) {
        return "-";
    }
    std::string s(QelGetMsgLength(handle), '\0');
    // The length was non-zero, so &s[0] points at real storage. A failed read gives "?", which no
    // expected trace contains, and so cannot pass for a missing message.
    if (QelGetMsgData(handle, &s[0], static_cast<uint32_t>(s.size())) != QEL_STATUS_SUCCESS) {
        return "?";
    }
    return s;
}

// An event with a value of its own, used to show that the posted object itself reaches the exit
// and entry actions, not just its id.
class CIntData : public CEventData {
  public:
    CIntData(uint32_t id, int v) : CEventData(id), value(v) {}
    int value;
};

// A plain event 56 reads "56"; a CIntData with id 56 and value 7 reads "56/7". The pointer must
// not be null.
std::string Describe(const boost::shared_ptr<CEventData>& ev) {
    std::string s = std::to_string(ev->GetEventId());
    if (auto* i = dynamic_cast<CIntData*>(ev.get())) {
        s += "/" + std::to_string(i->value);
    }
    return s;
}

// Adds tracing to a leaf or a composite state alike. Base depends on the template parameter, so
// its members are reached through this->.
template <class Base>
class Traced : public Base {
  public:
    explicit Traced(const std::string& name, std::vector<uint32_t> postOnEntry = {})
        : Base(name), m_post(std::move(postOnEntry)) {}
    eQelStatus QelOnEntry(boost::shared_ptr<CEventData> ev) override {
        g_trace.push_back("entry " + this->QelGetName() + " " + Describe(ev) + " " +
                          MessageText(this->QelGetAppHandle()));
        // These posts happen while the transition into this state is still running. The trace line
        // is written first, so anything the posted events cause has to appear after it.
        for (uint32_t id : m_post) {
            this->QelPostEvent(id);
        }
        return 0;
    }
    // Exit lines carry no message text, so they end right after the event: "exit sIdle 56".
    eQelStatus QelOnExit(boost::shared_ptr<CEventData> ev) override {
        g_trace.push_back("exit " + this->QelGetName() + " " + Describe(ev));
        return 0;
    }

  private:
    std::vector<uint32_t> m_post;
};

// A reaction that stays where it is: it records the state it was called with, may post further
// events, and names no new state.
class Reaction : public CQelInternalTransition {
  public:
    explicit Reaction(std::string name, std::vector<uint32_t> post = {})
        : m_name(std::move(name)), m_post(std::move(post)) {}
    CQelState* QelReaction(CQelState* state) override {
        g_trace.push_back("react " + m_name + " in " + state->QelGetName() + " " +
                          MessageText(state->QelGetAppHandle()));
        for (uint32_t id : m_post) {
            state->QelPostEvent(id);
        }
        // Handing back the same state means no transition: no exit or entry line follows a
        // reaction.
        return state;
    }

  private:
    std::string m_name;
    std::vector<uint32_t> m_post;
};

// The traces show these ids as decimal numbers, so changing a value means changing the expected
// lines too. evUnknown is connected nowhere.
enum : uint32_t {
    evGo = 56,
    evNext = 57,
    evLeave = 58,
    evSelf = 59,
    evA = 60,
    evB = 61,
    evC = 62,
    evUnknown = 99,
};

// sRoot { sIdle (default), sBusy { sBusyA (default), sBusyB }, sDone }
class TestMachine : public CQelHSM {
  public:
    // The list is kept until BuildStateTree hands it to sBusyA, which posts those ids each time it
    // is entered.
    TestMachine(void* handle, std::vector<uint32_t> busyAPosts = {})
        : CQelHSM(handle), m_busyAPosts(std::move(busyAPosts)) {}

    // Results are or-ed together, so 0 comes back only if every connection was accepted.
    eQelStatus BuildStateTree() override {
        root = new Traced<CQelCompositeState>("sRoot");
        idle = new Traced<CQelLeafState>("sIdle");
        busy = new Traced<CQelCompositeState>("sBusy");
        busyA = new Traced<CQelLeafState>("sBusyA", m_busyAPosts);
        busyB = new Traced<CQelLeafState>("sBusyB");
        done = new Traced<CQelLeafState>("sDone");
        int st = 0;
        st |= QelConnect(root, idle, 1);
        st |= QelConnect(root, idle, 0);  // connected twice, owned once
        st |= QelConnect(root, busy, 0);
        st |= QelConnect(root, done, 0);
        st |= QelConnect(busy, busyA, 1);
        st |= QelConnect(busy, busyB, 0);
        auto* toBusy = new CQelExternalTransition(busy);
        // One transition object serves two connections below: evSelf in sIdle, where it leads back
        // to the same state, and evGo in sDone. Ownership must therefore be counted per object,
        // not per connection.
        auto* toIdle = new CQelExternalTransition(idle);
        st |= QelConnect(idle, evGo, toBusy, "evGo", 0);
        st |= QelConnect(idle, evSelf, toIdle, "evSelf", 0);
        st |= QelConnect(busyA, evNext, new CQelExternalTransition(busyB), "evNext", 0);
        // Placed on the composite, so it works from either child without being connected in each.
        // evB below relies on the same lookup through the parent.
        st |= QelConnect(busy, evLeave, new CQelExternalTransition(done), "evLeave", 0);
        st |= QelConnect(busyA, evA, new Reaction("A", {evC}), "evA", 0);
        st |= QelConnect(busy, evB, new CQelExternalTransition(done), "evB", 0);
        st |= QelConnect(done, evC, new Reaction("C"), "evC", 0);
        st |= QelConnect(done, evGo, toIdle, "evGo", 0);
        // Names the top of the tree. Without this call QelStart refuses with
        // QEL_STATUS_WRONG_STATE.
        st |= QelConnect(root);
        return st;
    }

    CQelState *root = nullptr, *idle = nullptr, *busy = nullptr, *busyA = nullptr, *busyB = nullptr,
              *done = nullptr;

  private:
    std::vector<uint32_t> m_busyAPosts;
};

using Trace = std::vector<std::string>;

TEST(QelHsm, StartEntersTopAndDefaultStatesAtOnce) {
    g_trace.clear();
    TestMachine m(nullptr);
    ASSERT_EQ(m.BuildStateTree(), 0);
    EXPECT_EQ(m.QelPostEvent(evGo), QEL_STATUS_WRONG_STATE) << "not started yet";
    ASSERT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), QEL_STATUS_SUCCESS);
    EXPECT_EQ(g_trace, (Trace{"entry sRoot 0 -", "entry sIdle 0 -"}));
    EXPECT_EQ(m.QelGetActiveState(), m.idle);
    // A second start is refused like a post before the first one.
    EXPECT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), QEL_STATUS_WRONG_STATE);
}

TEST(QelHsm, ExternalTransitionsLeaveUpToTheCommonParent) {
    g_trace.clear();
    TestMachine m(nullptr);
    ASSERT_EQ(m.BuildStateTree(), 0);
    ASSERT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), 0);
    g_trace.clear();

    m.QelPostEvent(boost::make_shared<CIntData>(evGo, 7));
    // sRoot contains both sIdle and sBusy, so it is neither left nor entered again. Entering the
    // composite sBusy goes on to its default child sBusyA, and both get the same event object.
    EXPECT_EQ(g_trace, (Trace{"exit sIdle 56/7", "entry sBusy 56/7 -", "entry sBusyA 56/7 -"}));
    EXPECT_EQ(m.QelGetActiveState(), m.busyA);

    g_trace.clear();
    m.QelPostEvent(evNext);
    // Here the common parent is sBusy itself, so only the children change places.
    EXPECT_EQ(g_trace, (Trace{"exit sBusyA 57", "entry sBusyB 57 -"}));

    // Connected in the composite: found from its active child, both are left.
    g_trace.clear();
    m.QelPostEvent(evLeave);
    EXPECT_EQ(g_trace, (Trace{"exit sBusyB 58", "exit sBusy 58", "entry sDone 58 -"}));
    EXPECT_EQ(m.QelGetActiveState(), m.done);

    g_trace.clear();
    // evGo leads from sDone to sIdle, while from sIdle it leads to sBusy: the active state
    // decides. evSelf then leaves sIdle and enters it again.
    m.QelPostEvent(evGo);
    m.QelPostEvent(evSelf);
    EXPECT_EQ(g_trace,
              (Trace{"exit sDone 56", "entry sIdle 56 -", "exit sIdle 59", "entry sIdle 59 -"}));
}

TEST(QelHsm, InternalReactionKeepsTheStateAndUnknownEventsAreDropped) {
    g_trace.clear();
    TestMachine m(nullptr);
    ASSERT_EQ(m.BuildStateTree(), 0);
    ASSERT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), 0);
    m.QelPostEvent(evGo);
    g_trace.clear();
    qel::LogCapture capture;
    m.QelPostEvent(evUnknown);
    m.QelPostEvent(evC);  // connected only in sDone
    EXPECT_TRUE(g_trace.empty());
    // The log can name evC because sDone connected it with a name, although the active state has
    // no use for it. An id that was never connected shows as "unnamed".
    EXPECT_TRUE(capture.Contains("Event unnamed (99) dropped: state sBusyA does not handle it"));
    EXPECT_TRUE(capture.Contains("Event evC (62) dropped: state sBusyA does not handle it"));
    m.QelPostEvent(evA);
    EXPECT_EQ(g_trace, (Trace{"react A in sBusyA -"})) << "evC it posted is dropped again";
    EXPECT_EQ(m.QelGetActiveState(), m.busyA);
}

// Events posted during a transition run after it, in posting order.
TEST(QelHsm, EventsPostedDuringATransitionRunAfterIt) {
    g_trace.clear();
    TestMachine m(nullptr, {evA, evB});
    ASSERT_EQ(m.BuildStateTree(), 0);
    ASSERT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), 0);
    g_trace.clear();
    // Entering sBusyA queues evA and evB. The reaction to evA queues evC behind evB, so evB moves
    // the machine to sDone first and evC finds its reaction there. Were evC handled at once,
    // sBusyA would drop it and the last line would be absent.
    m.QelPostEvent(evGo);
    EXPECT_EQ(g_trace, (Trace{"exit sIdle 56", "entry sBusy 56 -", "entry sBusyA 56 -",
                              "react A in sBusyA -", "exit sBusyA 61", "exit sBusy 61",
                              "entry sDone 61 -", "react C in sDone -"}));
}

TEST(QelHsm, RefusesBrokenTrees) {
    TestMachine m(nullptr);
    auto* leaf = new CQelLeafState("leaf");
    auto* other = new CQelLeafState("other");
    auto* top = new CQelCompositeState("top");
    auto* top2 = new CQelCompositeState("top2");
    EXPECT_EQ(m.QelConnect(leaf, other, 1), QEL_STATUS_INVALID_ARGUMENT) << "leaf as parent";
    EXPECT_EQ(m.QelConnect(top, leaf, 1), QEL_STATUS_SUCCESS);
    EXPECT_EQ(m.QelConnect(top2, leaf, 0), QEL_STATUS_INVALID_ARGUMENT) << "second parent";
    EXPECT_EQ(m.QelConnect(top, top, 0), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(m.QelConnect(leaf, 1, nullptr, "ev", 0), QEL_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), QEL_STATUS_WRONG_STATE) << "no top";
    // A transition to a state outside the tree is caught before the start.
    EXPECT_EQ(m.QelConnect(leaf, 1, new CQelExternalTransition(other), "ev", 0), 0);
    EXPECT_EQ(m.QelConnect(top), 0);
    // Connecting accepted the target outside the tree; the start is where it is refused.
    EXPECT_EQ(m.QelStart(boost::make_shared<CEventData>(0)), QEL_STATUS_INVALID_ARGUMENT);
    delete top2;  // never handed to the machine
}

// On a framework thread: a message of an event table starts a chain of
// events; the whole chain runs before the next message, with the message
// readable in every entry action and reaction.
TEST(QelHsm, ChainStartedByAMessageRunsBeforeTheNextWithTheMessageReadable) {
    g_trace.clear();
    qeltest::MainDispatcher main("HsmMain");
    TestMachine* m = nullptr;
    // Built and started inside the dispatcher's job, which supplies the handle that the actions
    // later read messages from.
    main.Run([&m](void* h) {
        m = new TestMachine(h, {evA, evB});
        ASSERT_EQ(m->BuildStateTree(), 0);
        ASSERT_EQ(QelSetStateMachine(h, m), 0);
        ASSERT_EQ(m->QelStart(boost::make_shared<CEventData>(0)), 0);
        // Maps message 1804 to evGo. Being static, the table stays valid after this function has
        // returned.
        static const _QelProtocolEvent events[] = {{1804, evGo}};
        ASSERT_EQ(QelAttachHSMEventsToDispatcher(h, "InstallThread", events, 1, 0), 0);
        ASSERT_EQ(
            QelAttachCallbackToDispatcher(h, "InstallThread", 77,
                                          [](void* hh) {
                                              g_trace.push_back("message 77 " + MessageText(hh));
                                              return 0;
                                          }),
            0);
        // A callback that posts: its events run once it has returned.
        ASSERT_EQ(QelAttachCallbackToDispatcher(h, "InstallThread", 78,
                                                [](void* hh) {
                                                    CQelHSM* hsm = QelGetStateMachine(hh);
                                                    hsm->QelPostEvent(evGo);
                                                    hsm->QelPostEvent(evSelf);
                                                    g_trace.push_back("callback 78 returns");
                                                    return 0;
                                                }),
                  0);
    });
    EXPECT_EQ(g_trace, (Trace{"entry sRoot 0 -", "entry sIdle 0 -"}));
    g_trace.clear();

    McHandle s = McOpenSender("HsmMain");
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(McSend(s, "InstallThread", 1804, 4, "ABCD"), 0);
    ASSERT_EQ(McSend(s, "InstallThread", 77, 4, "EFGH"), 0);
    // The trace is filled on the dispatcher's side. The test counts on this empty job returning
    // only after the two messages sent before it have been handled.
    main.Run([](void*) {});
    // The text stays ABCD even for events that actions posted themselves, since they still belong
    // to the first message. Message 77 comes last although it may already be waiting.
    EXPECT_EQ(g_trace, (Trace{"exit sIdle 56", "entry sBusy 56 ABCD", "entry sBusyA 56 ABCD",
                              "react A in sBusyA ABCD", "exit sBusyA 61", "exit sBusy 61",
                              "entry sDone 61 ABCD", "react C in sDone ABCD", "message 77 EFGH"}));

    g_trace.clear();
    ASSERT_EQ(McSend(s, "InstallThread", 78, 2, "XY"), 0);
    main.Run([](void*) {});
    // The machine was left in sDone. The callback's own line comes first, so its two posts were
    // only queued, and XY is still readable when they run.
    EXPECT_EQ(g_trace, (Trace{"callback 78 returns", "exit sDone 56", "entry sIdle 56 XY",
                              "exit sIdle 59", "entry sIdle 59 XY"}));
    McClose(s);
    // The handle lets go of the machine before it is deleted, so that it never points to a dead
    // object, and both happen in a dispatcher job.
    main.Run([m](void* h) {
        QelSetStateMachine(h, nullptr);
        delete m;
    });
}

}  // namespace
