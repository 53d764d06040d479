// The phone-link service "TethraService" with a phone application on it: the
// application registers (184); each file the unit hands over (164) the phone
// carries to the cloud over HTTP, and the cloud's reply to a vehicle log comes
// back as a file of the cache (185); each package the unit asks for (143) the
// phone fetches from the cloud chunk by chunk into the cache, telling the unit
// of each chunk (186); it answers pauses (162 -> 163) and can go away at any
// chunk ("TethraSrv/OnAppUnregistered") and come back. The transfers run on a
// thread of the peer's own, so pauses and losses reach a running download.
// Every record is checked against the peer's own table of sizes.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/sim/peer.h"

namespace quarv_sim {

class TethraServicePeer : public Peer {
  public:
    static constexpr const char* kQueue = "TethraService";
    static constexpr const char* kUnregistered = "TethraSrv/OnAppUnregistered";
    // 159 and 161 reach the unit under its own name, as the service's commands do.
    static constexpr const char* kUnitSource = "USBUPDT_MID";
    static constexpr const char* kCacheDir = "/fs/images/ovra_cache/";
    // The phone's reply files in the cache: this prefix and a number.
    static constexpr const char* kReplyPrefix = "Tethra_cloud_reply_";

    // From the unit.
    static constexpr uint32_t kDownloadReq = 143;  // 624 bytes
    static constexpr uint32_t kReplyAck = 144;     // no body
    static constexpr uint32_t kPauseReq = 162;     // 8 bytes {u32 app id; u8 0; 3 zero}
    static constexpr uint32_t kCloudFile = 164;    // 260 bytes {u32 app id; char path[256]}
    static constexpr size_t kDownloadReqSize = 624;
    static constexpr size_t kFileMsgSize = 260;
    static constexpr size_t kPauseReqSize = 8;
    // To the unit.
    static constexpr uint32_t kAppConnected = 184;  // u32 app id
    static constexpr uint32_t kReplyAvailable = 185;
    static constexpr uint32_t kChunkWritten = 186;  // {u32 chunk; u32 flag; u32 total; name[256]}
    static constexpr uint32_t kPauseRes = 163;      // {u32 app id; u32 paused}
    static constexpr uint32_t kReleaseReply = 159;
    static constexpr uint32_t kDropReplies = 161;
    static constexpr size_t kChunkMsgSize = 268;
    static constexpr size_t kUnregisteredSize = 104;

    // What the phone does with a pause request.
    enum class PauseAnswer {
        kPaused,   // stops after the chunk in transfer and says so
        kRefused,  // says no at once and goes on
        kSilent,   // stops and never answers
        kHeld,     // stops; the answer waits for AnswerPause
    };

    struct Settings {
        std::string cloudUrl;  // where the files the unit hands over are posted
        uint32_t appId = 7;
        uint32_t chunkBytes = 64 * 1024;
        PauseAnswer pauseAnswer = PauseAnswer::kPaused;
        // Goes away right after the n-th chunk since the last registration (0: never).
        int unregisterAfterChunk = 0;
        // Waits after the n-th chunk since the last registration until Release,
        // a pause or a loss (0: never).
        int holdAfterChunk = 0;
        // Releases the next parked reply (159) once the unit took one (144).
        bool releaseEachReply = true;
    };

    // One package request as the phone read it.
    struct Request {
        uint32_t total = 0;
        uint32_t remaining = 0;
        uint32_t offset = 0;
        uint32_t appId = 0;
        std::string name;
        std::string source;
    };
    // One chunk the phone wrote and reported.
    struct Chunk {
        std::string name;
        uint64_t offset = 0;
        uint32_t bytes = 0;
        uint32_t flag = 0;
        uint32_t total = 0;
    };
    // One file the unit handed over, and what came of it.
    struct CloudFile {
        std::string path;
        std::string posted;  // the body posted to the cloud
        long status = 0;     // the cloud's answer, 0 for none
        std::string reply;   // the reply file delivered (185), empty for none
    };

    std::string Queue() const override { return kQueue; }
    void Decode(SimMessage* m) const override;
    void DecodeSent(SimMessage* m) const override;
    void OnMessage(const SimMessage& m, PeerContext& ctx) override;
    void OnUnitEnded() override;
    void OnHostStopping() override;

    void Configure(const Settings& settings);
    Settings Current() const;

    // The application registers (184); chunks are counted from here. Replies
    // left from before go.
    bool Register(PeerContext& ctx);
    // The application goes away: the notification, and the running transfer stops.
    bool Unregister(PeerContext& ctx);
    // Answers a held pause.
    bool AnswerPause(PeerContext& ctx, bool paused);
    // Lets a transfer held after a chunk go on.
    void Release();
    bool Registered() const;

    std::vector<Request> Requests() const;
    std::vector<Chunk> Chunks() const;
    std::vector<CloudFile> CloudFiles() const;
    int PauseRequests() const;
    int Acks() const;
    // True when no job waits and none runs.
    bool Idle() const;

  private:
    struct Job {
        enum Kind { kTransfer, kPost, kPauseAnswer } kind;
        Request request;   // kTransfer
        std::string path;  // kPost
    };
    void Work();
    void RunTransfer(const Request& r, PeerContext ctx);
    void RunPost(const std::string& path, PeerContext ctx);
    bool SendPauseAnswer(PeerContext& ctx, bool paused);
    void Enqueue(Job job, PeerContext& ctx);

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    bool busy_ = false;
    bool stopping_ = false;
    std::thread worker_;
    std::optional<PeerContext> ctx_;
    // Set by a pause, a loss or the unit's end: the running transfer stops at
    // its next chunk.
    std::atomic<bool> stop_{false};
    bool released_ = false;
    Settings settings_;
    bool registered_ = false;
    int chunksSinceRegistration_ = 0;
    int replies_ = 0;
    std::vector<Request> requests_;
    std::vector<Chunk> chunks_;
    std::vector<CloudFile> files_;
    int pauses_ = 0;
    int acks_ = 0;
};

}  // namespace quarv_sim
