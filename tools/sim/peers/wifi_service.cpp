/*
 * Plays the Wi-Fi service in two steps per message: Decode turns the raw bytes into named fields,
 * and OnMessage acts on those fields without parsing the payload again. Decode therefore has to
 * run first on the same message, while sessions_ still shows the state before it. Session traffic
 * goes to sessions_; other requests are answered from the MAC address, access points and join
 * outcome held under mutex_. A join must pass the session test, the record check, the key
 * comparison and the configured outcome before it is acknowledged and announced. MAC, Wi-Fi-on and
 * join requests are recorded even when they get no answer.
 */
#include "tools/sim/peers/wifi_service.h"

#include <algorithm>

#include "platform/kx_config_reader.h"
#include "platform/qel_service.h"
#include "tools/sim/peer_registry.h"

namespace quarv_sim {

namespace {

// Tests the half-open range [from, to), so 131 to 149 covers bytes 131-148. The caller guarantees
// that p reaches `to`.
bool AllZero(const std::vector<uint8_t>& p, size_t from, size_t to) {
    return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(from),
                       p.begin() + static_cast<std::ptrdiff_t>(to),
                       [](uint8_t b) { return b == 0; });
}

// A NUL-terminated text that fills its field with zeros behind it.
bool TerminatedField(const std::vector<uint8_t>& p, size_t offset, size_t width) {
    // The first NUL decides: everything from it to the end of the field must be zero, so leftovers
    // behind a short text fail. A field filled to its last byte without a NUL fails too.
    for (size_t i = offset; i < offset + width; ++i) {
        if (p[i] == 0) {
            return AllZero(p, i, offset + width);
        }
    }
    return false;
}

// Upper-case digits fail. The NUL is expected at 149 + 64 = 213, the last byte before the security
// field.
bool KeyDigits(const std::vector<uint8_t>& p) {
    for (size_t i = 0; i < WifiServicePeer::kKeyDigits; ++i) {
        const uint8_t c = p[WifiServicePeer::kKeyOffset + i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return p[WifiServicePeer::kKeyOffset + WifiServicePeer::kKeyDigits] == 0;
}

// Takes all 64 bytes whatever they hold, so the record's size must be checked before the call.
std::string KeyText(const std::vector<uint8_t>& p) {
    return std::string(p.begin() + WifiServicePeer::kKeyOffset,
                       p.begin() + WifiServicePeer::kKeyOffset + WifiServicePeer::kKeyDigits);
}

// Writes two digits per byte, high half first: {0x02, 0x51} becomes "02:51".
std::string MacText(const std::vector<uint8_t>& p) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < p.size(); ++i) {
        out += (i == 0 ? "" : ":");
        out += kDigits[p[i] >> 4];
        out += kDigits[p[i] & 0x0F];
    }
    return out;
}

void DecodeConnectAck(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("status", std::to_string(ReadU32(p, 4)));
    // The text starts behind two 32-bit words. The size test keeps the unsigned subtraction from
    // wrapping on a shorter payload.
    f->emplace_back("ssid", ReadText(p, 8, p.size() > 8 ? p.size() - 8 : 0));
}

void DecodeMac(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("mac", MacText(p));
}

const std::vector<MessageSpec>& SentSpecs() {
    static const std::vector<MessageSpec> specs = {
        {WifiServicePeer::kMacResp, "OVRA_WIFI_MAC_RESP",
         static_cast<int>(WifiServicePeer::kMacBytes), &DecodeMac},
        {WifiServicePeer::kConnectApAck, "WIFI_SERVICE_CONNECTAP_ACK", -1, &DecodeConnectAck},
        {WifiServicePeer::kDisconnectApAck, "WIFI_SERVICE_DISCONNECTAP_ACK", -1, nullptr},
        {WifiServicePeer::kWifiOnAck, "WIFI_SERVICE_WIFION_ACK", 0, nullptr},
        {WifiServicePeer::kWifiOffAck, "WIFI_SERVICE_WIFIOFF_ACK", 0, nullptr},
        {WifiServicePeer::kConnTimeout, "WIFI_SERVICE_CONN_TIMEOUT", 0, nullptr},
        {WifiServicePeer::kIpTimeout, "WIFI_SERVICE_IP_TIMEOUT", 0, nullptr},
        {WifiServicePeer::kRxErrorLimit, "WIFI_SERVICE_RX_ERROR_LIMIT", 0, nullptr},
    };
    return specs;
}

// The join request has no decoder here because its fields depend on the peer's sessions and access
// points; Decode adds them itself.
const std::vector<MessageSpec>& ReceivedSpecs() {
    static const std::vector<MessageSpec> specs = {
        {WifiServicePeer::kMacReq, "OVRA_WIFI_MAC_REQ", 0, nullptr},
        {WifiServicePeer::kWifiOnReq, "WIFI_SERVICE_WIFION_REQ", 0, nullptr},
        {WifiServicePeer::kConnectApReq, "WIFI_SERVICE_CONNECTAP_REQ",
         static_cast<int>(WifiServicePeer::kAccessPointInfoSize), nullptr},
        {WifiServicePeer::kDilUploaded, "OVRA_WIFI_DIL_UPLOADED", 0, nullptr},
    };
    return specs;
}

}  // namespace

// Over-long input is cut without notice: at most 130 bytes of SSID, 64 of key and 49 of security
// are copied into the zeroed record, so each field keeps a terminating NUL. A key shorter than 64
// digits still gives a record, but one that CheckAccessPointRecord rejects.
std::vector<uint8_t> WifiServicePeer::AccessPointRecord(const std::string& ssid,
                                                        const std::string& key,
                                                        const std::string& security) {
    std::vector<uint8_t> p(kAccessPointInfoSize, 0);
    std::copy_n(ssid.begin(), std::min(ssid.size(), kSsidBytes - 1), p.begin());
    std::copy_n(key.begin(), std::min(key.size(), kKeyDigits), p.begin() + kKeyOffset);
    std::copy_n(security.begin(), std::min(security.size(), kSecurityBytes - 1),
                p.begin() + kSecurityOffset);
    return p;
}

std::string WifiServicePeer::CheckAccessPointRecord(const std::vector<uint8_t>& p) {
    // Returns at once on a wrong size, since the checks below read at fixed offsets up to byte
    // 307. From there on the problems are collected, so one answer names them all.
    if (p.size() != kAccessPointInfoSize) {
        return "record of " + std::to_string(p.size()) + " bytes, expected " +
               std::to_string(kAccessPointInfoSize);
    }
    std::vector<std::string> problems;
    // An empty SSID is a validly terminated field, so its first byte is tested separately.
    if (!TerminatedField(p, 0, kSsidBytes) || p[0] == 0) {
        problems.push_back("SSID not a terminated text");
    }
    if (!AllZero(p, kSsidBytes, kKeyOffset)) {
        problems.push_back("bytes 131-148 not zero");
    }
    if (!KeyDigits(p)) {
        problems.push_back("key not 64 lower-case hexadecimal digits and a NUL");
    }
    if (!TerminatedField(p, kSecurityOffset, kSecurityBytes)) {
        problems.push_back("security not a terminated text");
    } else if (ReadText(p, kSecurityOffset, kSecurityBytes) != "WPA2-PSK") {
        problems.push_back("security not WPA2-PSK");
    }
    if (!AllZero(p, kServiceFieldsOffset, kAccessPointInfoSize)) {
        problems.push_back("bytes 264-307 not zero");
    }
    std::string out;
    for (const std::string& s : problems) {
        out += (out.empty() ? "" : "; ") + s;
    }
    return out.empty() ? "ok" : out;
}

void WifiServicePeer::Decode(SimMessage* m) const {
    if (DecodeSessionMessage(m)) {
        if (m->command == qel::kCmdSessionOpenRequest) {
            // Has to be noted now: once OnMessage has passed the request to sessions_.Serve, a new
            // session could not be told from one that was open before.
            m->fields.emplace_back("already_open", sessions_.IsOpen(m->source) ? "1" : "0");
        }
        return;
    }
    DecodeWith(ReceivedSpecs(), m);
    if (m->command == kWifiOnReq || m->command == kConnectApReq) {
        m->fields.emplace_back("in_session", sessions_.IsOpen(m->source) ? "1" : "0");
    }
    if (m->command == kConnectApReq) {
        const std::string check = CheckAccessPointRecord(m->payload);
        m->fields.emplace_back("check", check);
        // KeyText and the field reads need the full record. A record of another size gets only its
        // check text, which is enough for OnMessage to leave it unanswered.
        if (m->payload.size() == kAccessPointInfoSize) {
            const std::string ssid = ReadText(m->payload, 0, kSsidBytes);
            m->fields.emplace_back("ssid", ssid);
            m->fields.emplace_back("security",
                                   ReadText(m->payload, kSecurityOffset, kSecurityBytes));
            // The key itself is a secret of the access point: only whether it fits.
            m->fields.emplace_back("key", KeyText(m->payload) == KeyOf(ssid) ? "matches" : "wrong");
        }
    }
}

void WifiServicePeer::DecodeSent(SimMessage* m) const {
    if (!DecodeSessionMessage(m)) {
        DecodeWith(SentSpecs(), m);
    }
}

void WifiServicePeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.command == qel::kCmdSessionOpenRequest && m.Field("already_open") == "1") {
        std::lock_guard<std::mutex> lock(mutex_);
        ++overOpen_;
    }
    if (sessions_.Serve(m, ctx)) {
        return;
    }
    const bool inSession = m.Field("in_session") == "1";
    switch (m.command) {
        case kMacReq: {
            std::array<uint8_t, kMacBytes> mac;
            {
                // The address is copied under the lock and sent after it is released, so SetMac
                // can run meanwhile and mutex_ is not held across Send.
                std::lock_guard<std::mutex> lock(mutex_);
                ++macRequests_;
                mac = mac_;
            }
            ctx.Send(kMacResp, std::vector<uint8_t>(mac.begin(), mac.end()), m.source);
            break;
        }
        case kWifiOnReq: {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                ++wifiOnRequests_;
            }
            // A request outside a session is counted but not acknowledged.
            if (inSession) {
                ctx.Send(kWifiOnAck, {}, m.source);
            }
            break;
        }
        case kConnectApReq: {
            JoinRequest j;
            j.ssid = m.Field("ssid");
            j.security = m.Field("security");
            j.inSession = inSession;
            j.keyMatches = m.Field("key") == "matches";
            j.check = m.Field("check");
            JoinOutcome outcome;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                // Stored before any decision, so JoinRequests also shows the joins that are
                // refused or ignored.
                joins_.push_back(j);
                outcome = outcome_;
            }
            // These cases end in silence and come before the key test: with kNoAnswer even a wrong
            // key brings no time-out.
            if (!inSession || j.check != "ok" || outcome == JoinOutcome::kNoAnswer) {
                break;
            }
            // A wrong key times out even when the outcome is kJoin.
            if (!j.keyMatches || outcome == JoinOutcome::kConnectionTimeout) {
                ctx.Send(kConnTimeout, {}, m.source);
                break;
            }
            // DecodeConnectAck reads this layout back: a zero word, the status at offset 4, the
            // SSID from offset 8. The acknowledgement goes out before the notification.
            std::vector<uint8_t> ack;
            PutU32(&ack, 0);
            PutU32(&ack, kStatusConnected);
            PutText(&ack, j.ssid, kSsidBytes);
            ctx.Send(kConnectApAck, ack, m.source);
            SendConnected(ctx, j.ssid);
            break;
        }
        default:
            break;
    }
}

std::vector<std::string> WifiServicePeer::Announcements() const {
    return {kAvailable};
}

void WifiServicePeer::OnSubscriber(const std::string& notification, PeerContext& ctx) {
    (void)notification;
    SendAvailable(ctx);
}

// Decode and SendOnSession ask sessions_ about the unit, so its session must not outlive it.
void WifiServicePeer::OnUnitEnded() {
    sessions_.Forget(kUnitQueue);
}

// Looks in the configured list first. The provisioning SSID falls back to the unit's configuration
// only while that list is empty. Any other SSID gets no key, which Decode reports as wrong.
// Callers must not hold mutex_, because it is locked here.
std::string WifiServicePeer::KeyOf(const std::string& ssid) const {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& ap : accessPoints_) {
            if (ap.first == ssid) {
                return ap.second;
            }
        }
        if (!accessPoints_.empty() || ssid != kProvisioningSsid) {
            return std::string();
        }
    }
    // Read outside the lock, so file access does not block the other methods, and read anew on
    // each call, so a changed configuration takes effect.
    return CKXConfigReader(kUnitConfig).GetString(kKeySetting);
}

// A known SSID gets its key replaced, so names stay unique. The first entry also ends the
// provisioning fallback in KeyOf; to keep that access point in range, add it too.
void WifiServicePeer::SetAccessPoint(const std::string& ssid, const std::string& key) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto& ap : accessPoints_) {
        if (ap.first == ssid) {
            ap.second = key;
            return;
        }
    }
    accessPoints_.emplace_back(ssid, key);
}

// Holds for every later join until it is set again; a request already past its locked read keeps
// the old outcome.
void WifiServicePeer::SetJoinOutcome(JoinOutcome outcome) {
    std::lock_guard<std::mutex> lock(mutex_);
    outcome_ = outcome;
}

void WifiServicePeer::SetMac(const std::array<uint8_t, kMacBytes>& mac) {
    std::lock_guard<std::mutex> lock(mutex_);
    mac_ = mac;
}

bool WifiServicePeer::SendAvailable(PeerContext& ctx) {
    return ctx.Publish(kAvailable);
}

bool WifiServicePeer::SendUnavailable(PeerContext& ctx) {
    return ctx.Publish(kUnavailable);
}

bool WifiServicePeer::SendConnected(PeerContext& ctx, const std::string& ssid) {
    std::vector<uint8_t> p;
    PutText(&p, ssid, kSsidBytes);
    return ctx.Publish(kConnected, p);
}

// The data goes out as given, without the fixed SSID field, so payloads of other sizes can be
// sent.
bool WifiServicePeer::SendConnectedData(PeerContext& ctx, const std::vector<uint8_t>& data) {
    return ctx.Publish(kConnected, data);
}

bool WifiServicePeer::SendDisconnected(PeerContext& ctx) {
    return ctx.Publish(kDisconnected);
}

bool WifiServicePeer::SendOnSession(PeerContext& ctx, uint32_t command,
                                    const std::vector<uint8_t>& payload) {
    // Without an open session the && stops before Send, so nothing goes out.
    return sessions_.IsOpen(kUnitQueue) && ctx.Send(command, payload, kUnitQueue);
}

std::vector<WifiServicePeer::JoinRequest> WifiServicePeer::JoinRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return joins_;
}

int WifiServicePeer::MacRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return macRequests_;
}

int WifiServicePeer::WifiOnRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wifiOnRequests_;
}

int WifiServicePeer::SessionsOpenedOverOpen() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return overOpen_;
}

QUARV_SIM_PEER(WifiServicePeer, WifiServicePeer::kQueue);

}  // namespace quarv_sim
