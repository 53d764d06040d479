/*
 * Runs a hierarchical state machine: posted events are queued, then dispatched one at a time to
 * the active state and passed up its parents until one has a reaction. A reaction with a target
 * leads to a transition, which exits up to the common parent, runs the action and enters down to
 * the target and its defaults. The tree is connected first, then QelStart enters it, and events
 * are accepted only from then on. m_busy keeps the handling from nesting, and while the machine's
 * own thread handles a message, the queue is left to the dispatcher. The machine owns the
 * connected states and reactions.
 */
#include "platform/qel_hsm.h"

#include <algorithm>

#include "platform/kxlog.h"
#include "platform/qel_app_thread.h"

#define HSMLOG(...) KXLOG(KX_ZONE_HSM, __VA_ARGS__)

namespace {

// True when `a` is `s` or one of its ancestors.
bool IsAncestorOrSelf(const CQelState* a, const CQelState* s) {
    for (; s != nullptr; s = s->QelGetParent()) {
        if (s == a) {
            return true;
        }
    }
    return false;
}

// Clears the busy flag however the handling ends.
class BusyGuard {
  public:
    // The guard clears the flag instead of restoring an earlier value, so it must not be nested;
    // QelProcessPostedEvents tests the flag first for that reason.
    explicit BusyGuard(bool* flag) : m_flag(flag) { *m_flag = true; }
    ~BusyGuard() { *m_flag = false; }

  private:
    bool* m_flag;
};

}  // namespace

CEventData::CEventData(uint32_t eventId) : m_eventId(eventId) {
    HSMLOG("CEventData parameterized constructor");
}

CEventData::~CEventData() {
    HSMLOG("CEventData destructor");
}

CQelState::CQelState(const std::string& name) : m_name(name) {}
CQelState::~CQelState() = default;

eQelStatus CQelState::QelOnEntry(boost::shared_ptr<CEventData>) {
    return QEL_STATUS_SUCCESS;
}
eQelStatus CQelState::QelOnExit(boost::shared_ptr<CEventData>) {
    return QEL_STATUS_SUCCESS;
}

// A state without a parent counts as active only as the top of a started machine; below that, the
// parent's m_active decides.
CQelState* CQelState::QelGetActiveState() {
    if (m_parent == nullptr) {
        return (m_hsm != nullptr && m_hsm->QelGetTopState() == this && m_hsm->QelIsStarted())
                   ? this
                   : nullptr;
    }
    auto* parent = static_cast<CQelCompositeState*>(m_parent);
    return parent->m_active == this ? this : nullptr;
}

void CQelState::QelPrintStates(int depth) const {
    HSMLOG("%*s%s", depth * 2, "", m_name.c_str());
    for (const auto& r : m_reactions) {
        CQelState* target = r.second.reaction->QelGetTarget();
        HSMLOG("%*s  on %s (%u) -> %s", depth * 2, "", r.second.eventName.c_str(), r.first,
               target != nullptr ? target->QelGetName().c_str() : "reaction");
    }
}

void* CQelState::QelGetAppHandle() const {
    return m_hsm != nullptr ? m_hsm->QelGetAppHandle() : nullptr;
}

bool CQelState::QelIsReactionAvailable(uint32_t eventId) const {
    return m_reactions.count(eventId) != 0;
}

eQelStatus CQelState::QelPostEvent(uint32_t eventId) {
    return QelPostEvent(boost::make_shared<CEventData>(eventId));
}

eQelStatus CQelState::QelPostEvent(boost::shared_ptr<CEventData> event) {
    if (m_hsm == nullptr) {
        KXLOG_ERR("State %s belongs to no state machine", m_name.c_str());
        return QEL_STATUS_WRONG_STATE;
    }
    return m_hsm->QelPostEvent(std::move(event));
}

CQelLeafState::CQelLeafState(const std::string& name) : CQelState(name) {}

CQelCompositeState::CQelCompositeState(const std::string& name) : CQelState(name) {}

CQelState* CQelCompositeState::QelGetActiveState() {
    if (!m_isActive) {
        return nullptr;
    }
    // The composite itself is the answer while no child is active: during its own entry, after its
    // child has been left, or when it has no default.
    return m_active != nullptr ? m_active->QelGetActiveState() : this;
}

void CQelCompositeState::QelPrintStates(int depth) const {
    CQelState::QelPrintStates(depth);
    for (CQelState* c : m_children) {
        if (c == m_default) {
            HSMLOG("%*s(default)", depth * 2 + 2, "");
        }
        c->QelPrintStates(depth + 1);
    }
}

CQelReaction::~CQelReaction() = default;

CQelHSM::CQelHSM(void* handle) : m_handle(handle) {}

CQelHSM::~CQelHSM() {
    qel::ForgetMachine(m_handle, this);
    // Both collections are sets, so a reaction bound to several events is deleted once. Connected
    // objects must come from new and belong to the machine from then on.
    for (CQelReaction* r : m_ownedReactions) {
        delete r;
    }
    for (CQelState* s : m_states) {
        delete s;
    }
}

void CQelHSM::Own(CQelState* s) {
    m_states.insert(s);
    s->m_hsm = this;
}

eQelStatus CQelHSM::QelConnect(CQelState* parent, CQelState* child, int isDefault) {
    if (parent == nullptr || child == nullptr || parent == child || !parent->QelHasSubStates()) {
        KXLOG_ERR("Invalid state connection");
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (m_started) {
        return QEL_STATUS_WRONG_STATE;
    }
    // Connecting the same pair again is allowed and can make the child the default; it is not
    // listed twice.
    if (child->m_parent != nullptr && child->m_parent != parent) {
        KXLOG_ERR("State %s has a parent already", child->m_name.c_str());
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    // With A above B, connecting B above A would close a ring, and the walks along m_parent would
    // not end.
    if (IsAncestorOrSelf(child, parent)) {
        KXLOG_ERR("State %s cannot contain itself", child->m_name.c_str());
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    auto* composite = static_cast<CQelCompositeState*>(parent);
    Own(parent);
    Own(child);
    if (child->m_parent == nullptr) {
        child->m_parent = parent;
        composite->m_children.push_back(child);
    }
    if (isDefault != 0) {
        composite->m_default = child;
    }
    return QEL_STATUS_SUCCESS;
}

eQelStatus CQelHSM::QelConnect(CQelState* state, uint32_t eventId, CQelReaction* reaction,
                               const char* eventName, uint32_t /*flags*/) {
    if (state == nullptr || reaction == nullptr) {
        KXLOG_ERR("Invalid reaction connection for event %u", eventId);
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    CQelState* target = reaction->QelGetTarget();
    // The target is owned from here, so QelStart also checks that it lies in the tree.
    if (target != nullptr) {
        Own(target);
    }
    Own(state);
    m_ownedReactions.insert(reaction);
    const std::string name = eventName != nullptr ? eventName : std::to_string(eventId);
    // A later connection for the same event replaces this one, while the earlier reaction stays
    // owned until the machine is destroyed. Without a name, event 7 is logged as "7".
    state->m_reactions[eventId] = CQelState::Connection{reaction, name};
    m_eventNames[eventId] = name;
    return QEL_STATUS_SUCCESS;
}

eQelStatus CQelHSM::QelConnect(CQelState* top) {
    if (top == nullptr || top->m_parent != nullptr) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (m_started) {
        return QEL_STATUS_WRONG_STATE;
    }
    Own(top);
    m_top = top;
    return QEL_STATUS_SUCCESS;
}

eQelStatus CQelHSM::QelStart(boost::shared_ptr<CEventData> event) {
    if (m_top == nullptr || m_started) {
        KXLOG_ERR("State machine cannot start: %s", m_top == nullptr ? "no top state" : "started");
        return QEL_STATUS_WRONG_STATE;
    }
    // Every target must be inside the tree, or a transition would leave it.
    for (CQelState* s : m_states) {
        for (auto* a = s; a != nullptr; a = a->m_parent) {
            if (a->m_parent == nullptr && a != m_top) {
                KXLOG_ERR("State %s is not inside the tree of %s", s->m_name.c_str(),
                          m_top->m_name.c_str());
                return QEL_STATUS_INVALID_ARGUMENT;
            }
        }
    }
    // Set before the first entry, so that entry code can already post events; with m_busy up they
    // are only queued. The guard's block ends before QelProcessPostedEvents, which would return at
    // once on a raised flag.
    m_started = true;
    {
        BusyGuard busy(&m_busy);
        Enter(m_top, event);
        EnterDefaults(m_top, event);
    }
    if (!DeferToDispatcher()) {
        QelProcessPostedEvents();
    }
    return QEL_STATUS_SUCCESS;
}

eQelStatus CQelHSM::QelPostEvent(boost::shared_ptr<CEventData> event) {
    if (!event) {
        return QEL_STATUS_INVALID_ARGUMENT;
    }
    if (!m_started) {
        KXLOG_ERR("Event %s (%u) posted to a state machine that has not started",
                  EventName(event->GetEventId()), event->GetEventId());
        return QEL_STATUS_WRONG_STATE;
    }
    HSMLOG("Event %s (%u) posted", EventName(event->GetEventId()), event->GetEventId());
    m_posted.push_back(std::move(event));
    // An event posted while another is handled stays queued, and the running loop takes it once
    // the present one is complete. With m_busy set DeferToDispatcher is not asked, as that loop,
    // or the end of QelStart, already sees to the queue.
    if (m_busy || DeferToDispatcher()) {
        return QEL_STATUS_SUCCESS;
    }
    QelProcessPostedEvents();
    return QEL_STATUS_SUCCESS;
}

eQelStatus CQelHSM::QelPostEvent(uint32_t eventId) {
    return QelPostEvent(boost::make_shared<CEventData>(eventId));
}

void CQelHSM::QelProcessPostedEvents() {
    if (m_busy) {
        return;
    }
    BusyGuard busy(&m_busy);
    // The queue is tested anew after each event, so those posted by reactions and state code run
    // in the same pass, in order of posting.
    while (!m_posted.empty()) {
        boost::shared_ptr<CEventData> event = std::move(m_posted.front());
        m_posted.pop_front();
        Dispatch(event);
    }
}

bool CQelHSM::DeferToDispatcher() {
    // While the machine's own thread handles a message, the dispatcher runs
    // the posted events once the handler has returned.
    qel::AppThread* self = qel::Self();
    if (self == nullptr || !self->handling || static_cast<void*>(self) != m_handle) {
        return false;
    }
    if (std::find(self->pendingMachines.begin(), self->pendingMachines.end(), this) ==
        self->pendingMachines.end()) {
        self->pendingMachines.push_back(this);
    }
    return true;
}

const char* CQelHSM::EventName(uint32_t id) const {
    auto it = m_eventNames.find(id);
    return it != m_eventNames.end() ? it->second.c_str() : "unnamed";
}

CQelState* CQelHSM::QelGetActiveState() const {
    return m_top != nullptr ? m_top->QelGetActiveState() : nullptr;
}

void CQelHSM::Dispatch(const boost::shared_ptr<CEventData>& event) {
    const uint32_t id = event->GetEventId();
    CQelState* active = QelGetActiveState();
    // The innermost state with a reaction wins: a leaf's reaction hides its parent's for the same
    // event.
    for (CQelState* s = active; s != nullptr; s = s->m_parent) {
        auto it = s->m_reactions.find(id);
        if (it == s->m_reactions.end()) {
            continue;
        }
        CQelReaction* reaction = it->second.reaction;
        CQelState* target = reaction->QelGetTarget();
        HSMLOG("Event %s (%u) in state %s", it->second.eventName.c_str(), id, s->m_name.c_str());
        if (target != nullptr) {
            Transition(s, target, reaction, event);
        } else if (reaction->QelReaction(s) == nullptr) {
            KXLOG_WARN("Reaction to event %s (%u) in state %s failed", it->second.eventName.c_str(),
                       id, s->m_name.c_str());
        }
        // The event ends here even when the reaction failed; parents do not get it.
        return;
    }
    HSMLOG("Event %s (%u) dropped: state %s does not handle it", EventName(id), id,
           active != nullptr ? active->m_name.c_str() : "(none)");
}

void CQelHSM::Transition(CQelState* source, CQelState* target, CQelReaction* reaction,
                         const boost::shared_ptr<CEventData>& event) {
    // The common parent is the deepest proper ancestor of both.
    CQelState* lca = source->m_parent;
    // With Top holding A and B, and A holding A1 and A2: A1 to A2 gives A, A1 to B gives Top, and
    // A1 to A gives Top, so A is left and entered again. For a target of Top the result is null
    // and the whole tree is left.
    while (lca != nullptr && (lca == target || !IsAncestorOrSelf(lca, target))) {
        lca = lca->m_parent;
    }
    // Leave from the active leaf up to the common parent.
    CQelState* s = QelGetActiveState();
    // Starts at the active leaf, not at the source, because the reaction may belong to one of the
    // leaf's parents.
    while (s != nullptr && s != lca) {
        CQelState* parent = s->m_parent;
        Exit(s, event);
        s = parent;
    }
    // The old states are left by now and the new ones not yet entered, so a failed action is only
    // logged and the transition goes on.
    if (reaction->QelReaction(source) == nullptr) {
        KXLOG_WARN("Transition action from %s to %s failed", source->m_name.c_str(),
                   target->m_name.c_str());
    }
    // Enter from below the common parent down to the target, then its defaults.
    std::vector<CQelState*> path;
    // Collected from the target upwards and entered in reverse, so a parent is entered before its
    // child. The walk ends because the common parent lies above the target or is null.
    for (CQelState* t = target; t != lca; t = t->m_parent) {
        path.push_back(t);
    }
    for (auto it = path.rbegin(); it != path.rend(); ++it) {
        Enter(*it, event);
    }
    EnterDefaults(target, event);
}

void CQelHSM::Enter(CQelState* s, const boost::shared_ptr<CEventData>& event) {
    // The links are set before QelOnEntry, so entry code that asks for the active state gets this
    // one.
    if (s->m_parent != nullptr) {
        static_cast<CQelCompositeState*>(s->m_parent)->m_active = s;
    }
    if (s->QelHasSubStates()) {
        auto* c = static_cast<CQelCompositeState*>(s);
        c->m_isActive = true;
        c->m_active = nullptr;
    }
    HSMLOG("Entering state %s", s->m_name.c_str());
    eQelStatus st = s->QelOnEntry(event);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_WARN("Entry of state %s returned %d", s->m_name.c_str(), st);
    }
}

void CQelHSM::EnterDefaults(CQelState* s, const boost::shared_ptr<CEventData>& event) {
    while (s->QelHasSubStates()) {
        CQelState* d = static_cast<CQelCompositeState*>(s)->m_default;
        // The composite then stays the active state itself.
        if (d == nullptr) {
            KXLOG_WARN("Composite state %s has no default state", s->m_name.c_str());
            return;
        }
        Enter(d, event);
        s = d;
    }
}

void CQelHSM::Exit(CQelState* s, const boost::shared_ptr<CEventData>& event) {
    HSMLOG("Exiting state %s", s->m_name.c_str());
    // Runs while the state still counts as active; the links are cleared afterwards, which makes
    // the parent the active state for the next exit.
    eQelStatus st = s->QelOnExit(event);
    if (st != QEL_STATUS_SUCCESS) {
        KXLOG_WARN("Exit of state %s returned %d", s->m_name.c_str(), st);
    }
    if (s->QelHasSubStates()) {
        auto* c = static_cast<CQelCompositeState*>(s);
        c->m_isActive = false;
        c->m_active = nullptr;
    }
    if (s->m_parent != nullptr) {
        static_cast<CQelCompositeState*>(s->m_parent)->m_active = nullptr;
    }
}

void CQelHSM::QelPrintAllStates() const {
    if (m_top == nullptr) {
        HSMLOG("State machine has no top state");
        return;
    }
    m_top->QelPrintStates(0);
}
