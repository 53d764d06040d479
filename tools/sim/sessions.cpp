/*
 * Plays the service side of the platform's session protocol for a peer. Serve takes requests and
 * keeps one session per client queue name; Close and Forget end one from this side, with and
 * without a message to the client. Decoding needs the message alone and shares only the payload
 * check with Serve. One mutex guards the table and its counters, and it is released before
 * anything is sent.
 */
#include "tools/sim/sessions.h"

#include <cstring>

#include "platform/qel_service.h"

namespace quarv_sim {

namespace {

// A payload of another size is refused before the copy and leaves *w unset, so callers read it
// only on true. The bytes are copied because the buffer need not be aligned for the struct.
bool ReadWire(const SimMessage& m, qel::SessionWire* w) {
    if (m.payload.size() != sizeof(*w)) {
        return false;
    }
    std::memcpy(w, m.payload.data(), sizeof(*w));
    return w->magic == qel::kSessionMagic;
}

}  // namespace

bool DecodeSessionMessage(SimMessage* m) {
    const bool received = m->direction == Direction::kReceived;
    const char* name = nullptr;
    if (received && m->command == qel::kCmdSessionOpenRequest) {
        name = "SESSION_OPEN_REQ";
    } else if (received && m->command == qel::kCmdSessionCloseRequest) {
        name = "SESSION_CLOSE_REQ";
    } else if (!received && m->command == qel::kCmdSessionOpened) {
        name = "SESSION_OPENED";
    } else if (!received && m->command == qel::kCmdSessionClosed) {
        name = "SESSION_CLOSED";
    } else {
        return false;
    }
    m->name = name;
    qel::SessionWire w;
    // A known command keeps its name even when the size or the magic is wrong; sizeOk is then
    // false and no fields are added.
    m->sizeOk = ReadWire(*m, &w);
    if (m->sizeOk) {
        m->fields.emplace_back("client_session", std::to_string(w.clientSession));
        m->fields.emplace_back("service_session", std::to_string(w.serviceSession));
        m->fields.emplace_back("status", std::to_string(w.status));
    }
    return true;
}

bool ServiceSessions::Serve(const SimMessage& m, PeerContext& ctx) {
    qel::SessionWire w;
    const bool open = m.command == qel::kCmdSessionOpenRequest;
    if (m.direction != Direction::kReceived ||
        (!open && m.command != qel::kCmdSessionCloseRequest)) {
        return false;
    }
    if (!ReadWire(m, &w)) {
        return true;  // not the platform's protocol: nothing to answer
    }
    uint32_t serviceSession = w.serviceSession;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open) {
            // A second open from the same client replaces its entry under a new number, while
            // opened_ counts both.
            serviceSession = next_++;
            open_[m.source] = Open{w.clientSession, serviceSession};
            ++opened_;
        } else {
            auto it = open_.find(m.source);
            // A close must name the session now held: after opens with client sessions 5 and 7, a
            // late close of 5 leaves 7 open. It is answered all the same, with the service session
            // from the request.
            if (it != open_.end() && it->second.clientSession == w.clientSession) {
                open_.erase(it);
            }
        }
    }
    ctx.AnswerSession(m, serviceSession);
    return true;
}

bool ServiceSessions::IsOpen(const std::string& client) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return open_.count(client) != 0;
}

std::vector<std::string> ServiceSessions::Clients() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& o : open_) {
        out.push_back(o.first);
    }
    return out;
}

int ServiceSessions::Opened() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

bool ServiceSessions::Close(const std::string& client, PeerContext& ctx) {
    qel::SessionWire w;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = open_.find(client);
        if (it == open_.end()) {
            return false;
        }
        w.magic = qel::kSessionMagic;
        w.clientSession = it->second.clientSession;
        w.serviceSession = it->second.serviceSession;
        w.status = 0;
        // Erased before the send, so the session is gone even if that fails; false means either no
        // session or a failed send.
        open_.erase(it);
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(&w);
    return ctx.Send(qel::kCmdSessionClosed, std::vector<uint8_t>(bytes, bytes + sizeof(w)), client);
}

void ServiceSessions::Forget(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase(client);
}

}  // namespace quarv_sim
