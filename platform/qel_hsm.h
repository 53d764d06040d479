// Hierarchical state machines: a tree of composite and leaf states with a
// default child per composite, reactions and transitions connected per
// (state, event id), and event data passed by shared pointer.
//
// Posting rule: an event posted while a message, an event or a transition is
// being handled is handled after it, in posting order, and on a framework
// thread before its next message (the message stays readable meanwhile).
// A machine is used only from the thread of its handle.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include "platform/qel_types.h"

// Log zone of the state machines (entries, exits, posted and dropped events).
constexpr uint32_t KX_ZONE_HSM = 5;

class CQelHSM;
class CQelReaction;

class CEventData {
  public:
    explicit CEventData(uint32_t eventId);
    virtual ~CEventData();

    uint32_t GetEventId() const { return m_eventId; }

  protected:
    uint32_t m_eventId;
};

class CQelState {
  public:
    explicit CQelState(const std::string& name);
    virtual ~CQelState();
    CQelState(const CQelState&) = delete;
    CQelState& operator=(const CQelState&) = delete;

    // Actions when the machine enters or leaves the state, with the event
    // that caused it. The framework logs a non-zero result.
    virtual eQelStatus QelOnEntry(boost::shared_ptr<CEventData> event);
    virtual eQelStatus QelOnExit(boost::shared_ptr<CEventData> event);

    virtual bool QelHasSubStates() const { return false; }
    virtual bool QelHasOrthogoanlRegions() const { return false; }
    // The deepest active state at or below this one (null when inactive).
    virtual CQelState* QelGetActiveState();
    virtual void QelPrintStates(int depth) const;

    const std::string& QelGetName() const { return m_name; }
    CQelState* QelGetParent() const { return m_parent; }
    CQelHSM* QelGetHSM() const { return m_hsm; }
    void QelSetHSM(CQelHSM* hsm) { m_hsm = hsm; }
    // Handle of the framework thread the machine belongs to (null without one).
    void* QelGetAppHandle() const;
    bool QelIsReactionAvailable(uint32_t eventId) const;

    // Posts to the machine the state belongs to.
    eQelStatus QelPostEvent(uint32_t eventId);
    eQelStatus QelPostEvent(boost::shared_ptr<CEventData> event);

  private:
    friend class CQelHSM;
    friend class CQelCompositeState;
    struct Connection {
        CQelReaction* reaction;
        std::string eventName;
    };

    std::string m_name;
    CQelState* m_parent = nullptr;
    CQelHSM* m_hsm = nullptr;
    std::map<uint32_t, Connection> m_reactions;
};

class CQelLeafState : public CQelState {
  public:
    explicit CQelLeafState(const std::string& name);
};

class CQelCompositeState : public CQelState {
  public:
    explicit CQelCompositeState(const std::string& name);

    bool QelHasSubStates() const override { return true; }
    CQelState* QelGetActiveState() override;
    void QelPrintStates(int depth) const override;
    CQelState* QelGetDefaultState() const { return m_default; }

  private:
    friend class CQelHSM;
    friend class CQelState;
    std::vector<CQelState*> m_children;
    CQelState* m_default = nullptr;
    CQelState* m_active = nullptr;
    bool m_isActive = false;
};

// What happens when an event arrives in the state it is connected in.
class CQelReaction {
  public:
    virtual ~CQelReaction();
    // Runs on the machine's thread with the state the event was connected in;
    // returns that state, or null when it failed (logged, nothing else).
    virtual CQelState* QelReaction(CQelState* state) = 0;
    // Target of an external transition; null for reactions that stay.
    virtual CQelState* QelGetTarget() const { return nullptr; }
};

// A reaction after which the state stays active: no exit, no entry.
class CQelInternalTransition : public CQelReaction {};

// Leaves the active states up to the common parent of the source and the
// target (a transition to itself leaves and re-enters the state), then enters
// the target and its default children. QelReaction runs between exit and entry.
class CQelExternalTransition : public CQelReaction {
  public:
    explicit CQelExternalTransition(CQelState* target) : m_target(target) {}
    CQelState* QelReaction(CQelState* state) override { return state; }
    CQelState* QelGetTarget() const override { return m_target; }

  private:
    CQelState* m_target;
};

// The machine. Every state and reaction handed to QelConnect belongs to it
// from then on and is deleted with it (once, however often it was connected).
class CQelHSM {
  public:
    explicit CQelHSM(void* handle);
    virtual ~CQelHSM();
    CQelHSM(const CQelHSM&) = delete;
    CQelHSM& operator=(const CQelHSM&) = delete;

    // Builds the tree with the QelConnect calls below; 0 on success.
    virtual eQelStatus BuildStateTree() = 0;

    // Makes `child` a sub-state of the composite `parent`; a non-zero
    // `isDefault` makes it the state entered with the parent.
    eQelStatus QelConnect(CQelState* parent, CQelState* child, int isDefault);
    // Connects `reaction` for `eventId` in `state`; `eventName` is for the log.
    eQelStatus QelConnect(CQelState* state, uint32_t eventId, CQelReaction* reaction,
                          const char* eventName, uint32_t flags);
    // Makes `top` the top state of the machine.
    eQelStatus QelConnect(CQelState* top);

    // Enters the top state and its default children at once, with `event`.
    eQelStatus QelStart(boost::shared_ptr<CEventData> event);
    eQelStatus QelPostEvent(boost::shared_ptr<CEventData> event);
    eQelStatus QelPostEvent(uint32_t eventId);
    // Handles the posted events now unless something is being handled already.
    void QelProcessPostedEvents();

    CQelState* QelGetActiveState() const;
    CQelState* QelGetTopState() const { return m_top; }
    void* QelGetAppHandle() const { return m_handle; }
    bool QelIsStarted() const { return m_started; }
    void QelPrintAllStates() const;

  private:
    void Own(CQelState* s);
    void Dispatch(const boost::shared_ptr<CEventData>& event);
    void Transition(CQelState* source, CQelState* target, CQelReaction* reaction,
                    const boost::shared_ptr<CEventData>& event);
    void Enter(CQelState* s, const boost::shared_ptr<CEventData>& event);
    void EnterDefaults(CQelState* s, const boost::shared_ptr<CEventData>& event);
    void Exit(CQelState* s, const boost::shared_ptr<CEventData>& event);
    bool DeferToDispatcher();
    const char* EventName(uint32_t id) const;

    void* m_handle;
    CQelState* m_top = nullptr;
    bool m_started = false;
    bool m_busy = false;
    std::deque<boost::shared_ptr<CEventData>> m_posted;
    std::set<CQelState*> m_states;
    std::set<CQelReaction*> m_ownedReactions;
    std::map<uint32_t, std::string> m_eventNames;
};
