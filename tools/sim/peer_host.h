// Runs the peers: binds each peer's queue, receives on one thread per peer,
// records every message in the journal and lets the peer answer. Peers
// publish and subscribe through the platform's notifications like every other
// process; the host watches the subscription folders of the peers'
// announcements and lets a peer greet each new subscriber.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/folder_watch.h"
#include "tools/sim/journal.h"
#include "tools/sim/peer.h"

namespace qel {
class Inbox;
}

namespace quarv_sim {

class PeerHost {
  public:
    PeerHost(Journal* journal, UnitControl* unit);
    ~PeerHost();
    PeerHost(const PeerHost&) = delete;
    PeerHost& operator=(const PeerHost&) = delete;

    // Takes a peer before Start; false when its queue is taken by another peer.
    bool Add(std::unique_ptr<Peer> peer);
    // Binds every queue and starts receiving; false (nothing bound) when a
    // queue cannot be bound.
    bool Start();
    // Stops receiving and releases the queues.
    void Stop();

    // Sends from `source` to `to` and records the send.
    bool Send(const std::string& source, const std::string& to, uint32_t command,
              const std::vector<uint8_t>& payload);
    // Publishes through the platform's persistence service as `source`, to
    // every subscriber of the name, and records it.
    bool Publish(const std::string& source, const std::string& notification,
                 const std::vector<uint8_t>& data);
    // Subscribes the peer `queue` to `notification`; its deliveries are
    // recorded as received from "KX_NPPService" with the notification's name.
    bool Subscribe(const std::string& queue, const std::string& notification);
    // Answers a session request received by the peer `service` and records the answer.
    bool AnswerSession(const std::string& service, const SimMessage& request,
                       uint32_t serviceSession);
    // Tells every peer that the unit's process has ended.
    void UnitEnded();

    Peer* Find(const std::string& queue) const;
    std::vector<std::string> Queues() const;
    UnitControl* Unit() const { return unit_; }
    Journal* GetJournal() const { return journal_; }

  private:
    struct Hosted {
        std::unique_ptr<Peer> peer;
        std::unique_ptr<qel::Inbox> inbox;
        std::thread thread;
    };
    void Receive(Hosted* h);
    Hosted* FindHosted(const std::string& queue) const;
    bool WatchAnnouncements(Hosted* h);
    void Record(const std::string& source, const std::string& to, uint32_t command,
                const std::vector<uint8_t>& payload);

    Journal* journal_;
    UnitControl* unit_;
    std::vector<std::unique_ptr<Hosted>> hosted_;
    bool running_ = false;
    std::unique_ptr<FolderWatch> watch_;  // subscription folders of the announcements
};

}  // namespace quarv_sim
