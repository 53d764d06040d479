#include "tools/sim/peer_host.h"

#include <cstring>
#include <utility>

#include "platform/mc_inbox.h"
#include "platform/mc_queue.h"
#include "platform/qel_dispatcher.h"

namespace quarv_sim {

bool PeerContext::Send(uint32_t command, const std::vector<uint8_t>& payload,
                       const std::string& to) {
    return host_->Send(queue_, to, command, payload);
}

bool PeerContext::Publish(const std::string& notification, const std::vector<uint8_t>& data) {
    return host_->Publish(queue_, notification, data);
}

void PeerContext::AnnounceUnitReady() {
    host_->AnnounceUnitReady();
}

UnitControl* PeerContext::Unit() {
    return host_->Unit();
}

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
    running_ = true;
    for (auto& h : hosted_) {
        Hosted* raw = h.get();
        h->thread = std::thread([this, raw] { Receive(raw); });
    }
    return true;
}

void PeerHost::Stop() {
    if (!running_) {
        return;
    }
    for (auto& h : hosted_) {
        qel::Message stop;
        stop.internal = true;  // no peer can send one: it ends the receiving loop
        h->inbox->Push(std::move(stop));
    }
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
        h->peer->Decode(&m);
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
    SimMessage m;
    m.direction = Direction::kSent;
    m.queue = to;
    m.source = source;
    m.command = command;
    m.payload = payload;
    if (const Peer* p = Find(source)) {
        p->DecodeSent(&m);
    }
    journal_->Append(std::move(m));
    return true;
}

bool PeerHost::Publish(const std::string& source, const std::string& notification,
                       const std::vector<uint8_t>& data) {
    qel::NotificationHeader hdr;
    if (notification.empty() || notification.size() >= sizeof(hdr.name)) {
        return false;
    }
    std::memset(&hdr, 0, sizeof(hdr));
    std::memcpy(hdr.name, notification.data(), notification.size());
    std::vector<uint8_t> wire(reinterpret_cast<const uint8_t*>(&hdr),
                              reinterpret_cast<const uint8_t*>(&hdr) + sizeof(hdr));
    wire.insert(wire.end(), data.begin(), data.end());
    McHandle sender = McOpenSender(kUnitQueue);
    if (sender == nullptr) {
        return false;
    }
    const eQelStatus st = McSend(sender, source.c_str(), qel::kCmdNotification,
                                 static_cast<uint32_t>(wire.size()), wire.data());
    McClose(sender);
    if (st != QEL_STATUS_SUCCESS) {
        return false;
    }
    SimMessage m;
    m.direction = Direction::kSent;
    m.queue = kUnitQueue;
    m.source = source;
    m.command = qel::kCmdNotification;
    m.notification = notification;
    m.payload = data;
    journal_->Append(std::move(m));
    return true;
}

void PeerHost::AnnounceUnitReady() {
    std::lock_guard<std::mutex> lock(readyMutex_);
    for (auto& h : hosted_) {
        PeerContext ctx(this, h->peer->Queue());
        h->peer->OnUnitReady(ctx);
    }
}

Peer* PeerHost::Find(const std::string& queue) const {
    for (const auto& h : hosted_) {
        if (h->peer->Queue() == queue) {
            return h->peer.get();
        }
    }
    return nullptr;
}

std::vector<std::string> PeerHost::Queues() const {
    std::vector<std::string> out;
    for (const auto& h : hosted_) {
        out.push_back(h->peer->Queue());
    }
    return out;
}

}  // namespace quarv_sim
