// The head unit's Wi-Fi service: announces itself to each new subscriber,
// answers the MAC address request, serves sessions with the platform's session
// protocol, switches Wi-Fi on, and joins an access point when the join request
// names one in range with its key (checked field by field against its own
// table of the 308-byte record). A join is acknowledged on the session and
// announced as "WifiSrv/Connected" with the SSID; a wrong key ends in a
// connection time-out. Helpers send the time-outs, error reports and
// notifications the real service sends on its own.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tools/sim/peer.h"
#include "tools/sim/sessions.h"

namespace quarv_sim {

class WifiServicePeer : public Peer {
  public:
    static constexpr const char* kQueue = "WIFI_MID";
    static constexpr const char* kAvailable = "WifiSrv/Available";
    static constexpr const char* kUnavailable = "WifiSrv/Unavailable";
    static constexpr const char* kConnected = "WifiSrv/Connected";
    static constexpr const char* kDisconnected = "WifiSrv/Disconnected";

    // Requests of the unit.
    static constexpr uint32_t kMacReq = 0x302;
    static constexpr uint32_t kWifiOnReq = 0x20;
    static constexpr uint32_t kConnectApReq = 0x12;
    // The vehicle log of an installation reached the cloud (no body).
    static constexpr uint32_t kDilUploaded = 8215;
    // What the service sends the unit (acknowledgements on its session).
    static constexpr uint32_t kMacResp = 0x303;
    static constexpr uint32_t kConnectApAck = 0x13;
    static constexpr uint32_t kDisconnectApAck = 0x15;
    static constexpr uint32_t kWifiOnAck = 0x21;
    static constexpr uint32_t kWifiOffAck = 0x23;
    static constexpr uint32_t kConnTimeout = 0x36;
    static constexpr uint32_t kIpTimeout = 0x38;
    static constexpr uint32_t kRxErrorLimit = 0x39;

    // {SSID[131]; 18 unset; key[65]: 64 lower-case hex digits and NUL;
    // security[50]; 44 bytes of the service's own}.
    static constexpr size_t kAccessPointInfoSize = 308;
    static constexpr size_t kSsidBytes = 131;
    static constexpr size_t kKeyOffset = 149;
    static constexpr size_t kKeyDigits = 64;
    static constexpr size_t kSecurityOffset = 214;
    static constexpr size_t kSecurityBytes = 50;
    static constexpr size_t kServiceFieldsOffset = 264;
    static constexpr size_t kMacBytes = 6;
    static constexpr uint32_t kStatusConnected = 3;

    // The provisioning access point in range; its key is the one the unit's
    // configuration holds (the access points are set up with it).
    static constexpr const char* kProvisioningSsid = "RIZIVAVE0";
    static constexpr const char* kKeySetting = "PROVISIONING.Access_Point_Key";
    static constexpr const char* kUnitConfig = "/fs/mp/etc/system/config/lumogen3_sys.cfg";

    // One join request as the service read it.
    struct JoinRequest {
        std::string ssid;
        std::string security;
        bool inSession = false;
        bool keyMatches = false;   // the key of the access point named
        std::string check = "ok";  // every field as the table says, or what is not
    };

    // What a join request for a known access point ends in.
    enum class JoinOutcome { kJoin, kConnectionTimeout, kNoAnswer };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    std::vector<std::string> Announcements() const override;
    void OnSubscriber(const std::string& notification, PeerContext& ctx) override;
    void OnUnitEnded() override;

    // The access points in range, SSID and key (the provisioning one by default).
    void SetAccessPoint(const std::string& ssid, const std::string& key);
    void SetJoinOutcome(JoinOutcome outcome);
    void SetMac(const std::array<uint8_t, kMacBytes>& mac);

    bool SendAvailable(PeerContext& ctx);
    bool SendUnavailable(PeerContext& ctx);
    // "WifiSrv/Connected" with the SSID in a 131-byte field, or with raw data.
    bool SendConnected(PeerContext& ctx, const std::string& ssid);
    bool SendConnectedData(PeerContext& ctx, const std::vector<uint8_t>& data);
    bool SendDisconnected(PeerContext& ctx);
    // A message of the service on the unit's session; false without a session.
    bool SendOnSession(PeerContext& ctx, uint32_t command,
                       const std::vector<uint8_t>& payload = {});

    // The 308-byte record a unit sends for `ssid` with `key` (for the tests of the table).
    static std::vector<uint8_t> AccessPointRecord(const std::string& ssid, const std::string& key,
                                                  const std::string& security);
    // The service's check of a join record: "ok" or the fields that are not.
    static std::string CheckAccessPointRecord(const std::vector<uint8_t>& p);

    std::vector<JoinRequest> JoinRequests() const;
    int MacRequests() const;
    int WifiOnRequests() const;
    // Session requests of a client that still held a session on this service.
    int SessionsOpenedOverOpen() const;
    const ServiceSessions& Sessions() const { return sessions_; }

  private:
    std::string KeyOf(const std::string& ssid) const;

    ServiceSessions sessions_;
    mutable std::mutex mutex_;
    std::vector<std::pair<std::string, std::string>> accessPoints_;  // set by the test
    JoinOutcome outcome_ = JoinOutcome::kJoin;
    std::array<uint8_t, kMacBytes> mac_ = {0x02, 0x51, 0x55, 0x41, 0x52, 0x56};
    std::vector<JoinRequest> joins_;
    int macRequests_ = 0;
    int wifiOnRequests_ = 0;
    int overOpen_ = 0;
};

}  // namespace quarv_sim
