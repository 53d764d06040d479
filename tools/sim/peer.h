// A peer of the unit: another process of the head unit played by the
// simulator. Each peer owns one queue name, is told of every message that
// arrives on it (after the journal has recorded it) and answers as the real
// process does. Peers keep their own state behind their own lock: the
// receiving thread and the test's thread both read it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/sim/sim_message.h"

namespace quarv_sim {

// Queue of the unit's main thread: the destination of peer answers and the
// client of the peers' sessions.
inline constexpr const char* kUnitQueue = "USBUPDT_MID";

class PeerHost;

// What the simulator does to the unit itself (implemented by the scenario).
class UnitControl {
  public:
    virtual ~UnitControl() = default;
    // Stops the unit, performs the unit's boot and starts it again; returns at once.
    virtual void RequestReboot() = 0;
};

// A peer's handle on the simulator, valid while the peer is hosted.
class PeerContext {
  public:
    PeerContext(PeerHost* host, std::string queue) : host_(host), queue_(std::move(queue)) {}
    // Sends `command` with `payload` from this peer to `to` (default: the unit).
    bool Send(uint32_t command, const std::vector<uint8_t>& payload = {},
              const std::string& to = kUnitQueue);
    // Sends under another source name, as a service whose messages reach the
    // unit through another process's queue name does.
    bool SendAs(const std::string& source, uint32_t command,
                const std::vector<uint8_t>& payload = {}, const std::string& to = kUnitQueue);
    // Publishes a notification from this peer to every subscriber of the name.
    bool Publish(const std::string& notification, const std::vector<uint8_t>& data = {});
    // Subscribes this peer's queue to `notification` (a stored value arrives at once).
    bool Subscribe(const std::string& notification);
    // Answers the session request `m` from this peer as a service of the
    // platform does; false when `m` is none or the answer cannot be sent.
    bool AnswerSession(const SimMessage& m, uint32_t serviceSession);
    UnitControl* Unit();
    const std::string& Queue() const { return queue_; }

  private:
    PeerHost* host_;
    std::string queue_;
};

// Name, payload size and decoder of one message a peer knows.
struct MessageSpec {
    uint32_t command;
    const char* name;
    int size;  // expected payload bytes; -1 for any
    void (*decode)(const std::vector<uint8_t>& payload, Fields* fields);
};

// Fills name, sizeOk and fields of `m` from the row of `specs` for its command.
void DecodeWith(const std::vector<MessageSpec>& specs, SimMessage* m);

class Peer {
  public:
    virtual ~Peer() = default;
    // The queue the peer binds ("PowerManager", "HMI_MID", ...).
    virtual std::string Queue() const = 0;
    // Names and decodes a message received on the peer's queue.
    virtual void Decode(SimMessage* m) const { (void)m; }
    // Names and decodes a message the peer sends (ids mean different things
    // in each direction, so the two are apart).
    virtual void DecodeSent(SimMessage* m) const { (void)m; }
    // Answers a received message or notification delivery (runs on the
    // peer's receiving thread).
    virtual void OnMessage(const SimMessage& m, PeerContext& ctx) {
        (void)m;
        (void)ctx;
    }
    // Notifications the peer announces. A client that subscribes to one hears
    // it at once (OnSubscriber), as a client starting after a service that has
    // long been up hears its announcements.
    virtual std::vector<std::string> Announcements() const { return {}; }
    // A new subscriber of `notification` (one of Announcements) appeared:
    // publish its current value. Runs on the simulator's watch thread.
    virtual void OnSubscriber(const std::string& notification, PeerContext& ctx) {
        (void)notification;
        (void)ctx;
    }
    // Notifications of the unit the peer subscribes to when it starts.
    virtual std::vector<std::string> Subscriptions() const { return {}; }
    // The unit's process has ended: what the peer held for it (sessions) is gone.
    virtual void OnUnitEnded() {}
    // The host stops: a peer that sends from threads of its own ends them here,
    // while every peer is still hosted.
    virtual void OnHostStopping() {}
};

}  // namespace quarv_sim
