// The sessions a peer playing a service holds with its clients, told apart by
// the client's queue name as the platform's services do. Requests are
// answered with the platform's own session protocol (platform/qel_service.h).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class ServiceSessions {
  public:
    // Answers `m` when it is a session request: an open request opens (or
    // opens anew) the client's session, a close request ends it. True when
    // `m` was a session request, answered or not.
    bool Serve(const SimMessage& m, PeerContext& ctx);
    bool IsOpen(const std::string& client) const;
    std::vector<std::string> Clients() const;
    // Sessions opened so far, closed ones included.
    int Opened() const;
    // Ends the client's session from the service's side (command 3).
    bool Close(const std::string& client, PeerContext& ctx);
    // The client's process is gone, and its sessions with it.
    void Forget(const std::string& client);

  private:
    struct Open {
        uint32_t clientSession;
        uint32_t serviceSession;
    };
    mutable std::mutex mutex_;
    std::map<std::string, Open> open_;
    uint32_t next_ = 1;
    int opened_ = 0;
};

// Names and decodes the session protocol's messages (requests received,
// answers sent); false for any other message.
bool DecodeSessionMessage(SimMessage* m);

}  // namespace quarv_sim
