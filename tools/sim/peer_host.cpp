/*
 * Hosts the simulated peers: each has an inbox and a thread that decodes what arrives, journals
 * it, lets the peer react and then marks it handled. What peers send goes out through the platform
 * calls and is journaled once that succeeds. A folder watch notices new subscribers and has the
 * announcing peer greet them. The list of peers is read without a lock from several threads, so it
 * is filled before Start and stays fixed while the host runs.
 */
#include "tools/sim/peer_host.h"

#include <sys/inotify.h>

#include <cstring>
#include <utility>

#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/np_names.h"
#include "platform/np_service.h"
#include "platform/np_store.h"
#include "platform/np_subscriptions.h"
#include "platform/qel_dispatcher.h"
#include "platform/qel_notify.h"
#include "platform/qel_service.h"

namespace quarv_sim {

bool PeerContext::Send(uint32_t command, const std::vector<uint8_t>& payload,
                       const std::string& to) {
    return host_->Send(queue_, to, command, payload);
}

bool PeerContext::SendAs(const std::string& source, uint32_t command,
                         const std::vector<uint8_t>& payload, const std::string& to) {
    return host_->Send(source, to, command, payload);
}

bool PeerContext::Publish(const std::string& notification, const std::vector<uint8_t>& data) {
    return host_->Publish(queue_, notification, data);
}

bool PeerContext::Subscribe(const std::string& notification) {
    return host_->Subscribe(queue_, notification);
}

bool PeerContext::AnswerSession(const SimMessage& m, uint32_t serviceSession) {
    return host_->AnswerSession(queue_, m, serviceSession);
}

UnitControl* PeerContext::Unit() {
    return host_->Unit();
}

// The first row with the command wins; with no such row, `m` stays as it was. The decoder runs
// even when sizeOk comes out false, so it has to cope with a payload of any length.
void DecodeWith(const std::vector<MessageSpec>& specs, SimMessage* m) {
    for (const auto& s : specs) {
        if (s.command != m->command) {
            continue;
        }
        m->name = s.name;
        m->sizeOk = s.size < 0 || static_cast<size_t>(s.size) == m->payload.size();
        if (s.decode != nullptr) {
            s.decode(m->payload, &m->fields);
        }
        return;
    }
}

PeerHost::PeerHost(Journal* journal, UnitControl* unit) : journal_(journal), unit_(unit) {}

PeerHost::~PeerHost() {
    Stop();
}

// Refused while running, because the receiving threads search hosted_ without a lock. Queue names
// must be unique, since FindHosted returns the first match and a second peer of that name would
// never be found.
bool PeerHost::Add(std::unique_ptr<Peer> peer) {
    if (running_ || !peer || Find(peer->Queue()) != nullptr) {
        return false;
    }
    auto h = std::make_unique<Hosted>();
    h->peer = std::move(peer);
    hosted_.push_back(std::move(h));
    return true;
}

bool PeerHost::Start() {
    if (running_) {
        return true;
    }
    // Every inbox is opened before the first thread starts, so a failure here has no thread to end
    // and only needs to close the inboxes.
    for (auto& h : hosted_) {
        eQelStatus st = QEL_STATUS_SUCCESS;
        h->inbox = qel::Inbox::Open(h->peer->Queue().c_str(), &st);
        if (!h->inbox) {
            for (auto& o : hosted_) {
                o->inbox.reset();
            }
            return false;
        }
    }
    // Set before the subscriptions are tried, because Stop does nothing unless it is set and has
    // to end the threads if one of them fails.
    running_ = true;
    for (auto& h : hosted_) {
        Hosted* raw = h.get();
        h->thread = std::thread([this, raw] { Receive(raw); });
    }
    watch_ = std::make_unique<FolderWatch>();
    bool ok = true;
    for (auto& h : hosted_) {
        for (const std::string& name : h->peer->Subscriptions()) {
            // The call stands before `&& ok`, so the remaining names are still subscribed after
            // one has failed.
            ok = Subscribe(h->peer->Queue(), name) && ok;
        }
        ok = WatchAnnouncements(h.get()) && ok;
    }
    if (!ok) {
        Stop();
    }
    return ok;
}

bool PeerHost::WatchAnnouncements(Hosted* h) {
    for (const std::string& name : h->peer->Announcements()) {
        if (qel::CheckNotificationName(name.c_str()) != QEL_STATUS_SUCCESS) {
            return false;
        }
        const std::string dir = qel::NotificationDir(name);
        Peer* peer = h->peer.get();
        auto greet = [this, peer, name](const std::string&, const std::string& entry, uint32_t) {
            if (entry.rfind("s-", 0) == 0) {  // a subscription, not the folder's lock
                PeerContext ctx(this, peer->Queue());
                peer->OnSubscriber(name, ctx);
            }
        };
        // The folder is made first because a watch can only be put on one that exists.
        if (!qel::MakeDirs(dir) || !watch_->Add(dir, IN_CREATE, greet)) {
            return false;
        }
        // Looked up after the watch is in place, so a client subscribing between the two steps is
        // not missed. It may be greeted twice instead, once here on the thread that called Start
        // and once on the watch thread.
        if (!qel::Subscribers(name).empty()) {  // subscribed before the peer came up
            PeerContext ctx(this, peer->Queue());
            peer->OnSubscriber(name, ctx);
        }
    }
    return true;
}

void PeerHost::Stop() {
    if (!running_) {
        return;
    }
    watch_.reset();  // no greeting runs once the receivers stop
    for (auto& h : hosted_) {
        h->peer->OnHostStopping();
    }
    for (auto& h : hosted_) {
        qel::Message stop;
        stop.internal = true;  // no peer can send one: it ends the receiving loop
        h->inbox->Push(std::move(stop));
    }
    // The inbox is released only after the join, as the receiving loop uses it until it has taken
    // the stop message.
    for (auto& h : hosted_) {
        h->thread.join();
        h->inbox.reset();
    }
    running_ = false;
}

void PeerHost::Receive(Hosted* h) {
    PeerContext ctx(this, h->peer->Queue());
    for (;;) {
        qel::Message in = h->inbox->Pop();
        if (in.internal) {
            return;
        }
        SimMessage m;
        m.direction = Direction::kReceived;
        m.queue = h->peer->Queue();
        m.source = in.source;
        m.command = in.command;
        m.payload = std::move(in.data);
        qel::NotificationHeader hdr;
        // A delivered notification carries its name in a header before the data. The name is cut
        // off at the end of its field in case it has no terminator, then the header is removed so
        // that peers and matches see only the data. A payload shorter than the header is passed on
        // unchanged.
        if (m.command == qel::kCmdNotification && m.source == kNotificationDeliverySource &&
            m.payload.size() >= sizeof(hdr)) {
            std::memcpy(&hdr, m.payload.data(), sizeof(hdr));
            hdr.name[sizeof(hdr.name) - 1] = '\0';
            m.notification = hdr.name;
            m.payload.erase(m.payload.begin(), m.payload.begin() + sizeof(hdr));
        }
        h->peer->Decode(&m);
        // Stored as unhandled until OnMessage returns, which holds back the waits. If a request
        // gets number 7 and the peer's answer 8, a wait for either returns only after 7 is marked
        // handled, when the peer's state already reflects it. Append numbers its own copy, so the
        // number is put into `m` here.
        m.seq = journal_->Append(m, false);
        h->peer->OnMessage(m, ctx);
        journal_->Handled(m.seq);
    }
}

bool PeerHost::Send(const std::string& source, const std::string& to, uint32_t command,
                    const std::vector<uint8_t>& payload) {
    McHandle sender = McOpenSender(to.c_str());
    if (sender == nullptr) {
        return false;
    }
    const eQelStatus st =
        McSend(sender, source.c_str(), command, static_cast<uint32_t>(payload.size()),
               payload.empty() ? nullptr : payload.data());
    McClose(sender);
    if (st != QEL_STATUS_SUCCESS) {
        return false;
    }
    // Reached only after a successful send, so a failed one leaves no entry in the journal.
    Record(source, to, command, payload);
    return true;
}

void PeerHost::Record(const std::string& source, const std::string& to, uint32_t command,
                      const std::vector<uint8_t>& payload) {
    SimMessage m;
    m.direction = Direction::kSent;
    m.queue = to;
    m.source = source;
    m.command = command;
    m.payload = payload;
    // The sender's own table names the message. A source that no hosted peer owns, as SendAs
    // allows, is journaled without name or fields.
    if (const Peer* p = Find(source)) {
        p->DecodeSent(&m);
    }
    journal_->Append(std::move(m));
}

bool PeerHost::Publish(const std::string& source, const std::string& notification,
                       const std::vector<uint8_t>& data) {
    // Who hears it, for the journal; the platform looks again when it sends.
    std::string heard;
    // Joins the queue names with commas: subscribers A and B give "A,B", and none gives an empty
    // string.
    for (const std::string& q : qel::Subscribers(notification)) {
        heard += (heard.empty() ? "" : ",") + q;
    }
    McHandle sender = McOpenSender(qel::kNpServiceName);
    if (sender == nullptr) {
        return false;
    }
    const eQelStatus st = NPPublishNotification(sender, source.c_str(), notification.c_str(),
                                                data.empty() ? nullptr : data.data(),
                                                static_cast<uint32_t>(data.size()));
    McClose(sender);
    if (st != QEL_STATUS_SUCCESS) {
        return false;
    }
    SimMessage m;
    m.direction = Direction::kSent;
    m.queue = qel::kNpServiceName;
    m.source = source;
    m.command = qel::kCmdNotification;
    m.notification = notification;
    m.payload = data;
    m.fields.emplace_back("subscribers", heard);
    journal_->Append(std::move(m));
    return true;
}

bool PeerHost::Subscribe(const std::string& queue, const std::string& notification) {
    Hosted* h = FindHosted(queue);
    // There is an inbox only between Start and Stop, so subscribing outside that time fails.
    if (h == nullptr || !h->inbox ||
        qel::CheckNotificationName(notification.c_str()) != QEL_STATUS_SUCCESS) {
        return false;
    }
    // As the platform subscribes a thread: under the name's lock, so a stored
    // value is never overtaken by a newer publication.
    qel::NotificationLock lock(notification);
    if (!lock.Held() || qel::AddSubscription(notification, queue) != QEL_STATUS_SUCCESS) {
        return false;
    }
    // The stored value goes straight into this peer's inbox, in the form of a delivered
    // notification, so Receive unwraps and journals it like one. Other subscribers do not get it
    // again.
    qel::StoredValue stored;
    if (qel::LoadValue(notification, &stored)) {
        qel::Message m;
        m.command = qel::kCmdNotification;
        m.source = kNotificationDeliverySource;
        m.data = qel::NotificationWire(notification, stored.data.data(),
                                       static_cast<uint32_t>(stored.data.size()));
        h->inbox->Push(std::move(m));
    }
    return true;
}

bool PeerHost::AnswerSession(const std::string& service, const SimMessage& request,
                             uint32_t serviceSession) {
    qel::SessionWire w;
    // The size must match exactly before the copy below, which fills the whole structure from the
    // payload.
    if (request.payload.size() != sizeof(w)) {
        return false;
    }
    std::memcpy(&w, request.payload.data(), sizeof(w));
    const eQelStatus st = qel::AnswerSessionRequest(
        service.c_str(), request.source.c_str(), request.command, request.payload.data(),
        static_cast<uint32_t>(request.payload.size()), serviceSession);
    if (st != QEL_STATUS_SUCCESS) {
        return false;
    }
    // The journal entry is built from the request's own bytes. Opening puts in the new service
    // session, while closing keeps the one the request named; any command other than the open
    // request is recorded as a close.
    const bool open = request.command == qel::kCmdSessionOpenRequest;
    if (open) {
        w.serviceSession = serviceSession;
    }
    w.status = 0;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&w);
    Record(service, request.source, open ? qel::kCmdSessionOpened : qel::kCmdSessionClosed,
           std::vector<uint8_t>(bytes, bytes + sizeof(w)));
    return true;
}

// Runs on the caller's thread while receivers may be inside OnMessage, so peers must guard the
// state they clear here.
void PeerHost::UnitEnded() {
    for (auto& h : hosted_) {
        h->peer->OnUnitEnded();
    }
}

// Gives null for a name that is not hosted. The pointer stays good as the list grows, because each
// entry is allocated on its own.
PeerHost::Hosted* PeerHost::FindHosted(const std::string& queue) const {
    for (const auto& h : hosted_) {
        if (h->peer->Queue() == queue) {
            return h.get();
        }
    }
    return nullptr;
}

Peer* PeerHost::Find(const std::string& queue) const {
    Hosted* h = FindHosted(queue);
    return h != nullptr ? h->peer.get() : nullptr;
}

std::vector<std::string> PeerHost::Queues() const {
    std::vector<std::string> out;
    for (const auto& h : hosted_) {
        out.push_back(h->peer->Queue());
    }
    return out;
}

}  // namespace quarv_sim
