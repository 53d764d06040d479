/*
 * Plays the phone's side of package downloads and cloud uploads: the unit asks by message, one
 * worker thread does the slow HTTP and file work, and the results go back as messages. OnMessage
 * records what arrives and, while the application is registered under the same id, queues jobs
 * that Work runs one at a time in order. Settings, records and the queue are guarded by mutex_;
 * wake_ signals new jobs, releases and stops. A running transfer looks at stop_ for each piece of
 * data, so a pause, an unregistering or an ending unit can cut it short.
 */
#include "tools/sim/peers/tethra_service.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "tools/sim/peer_registry.h"
#include "tools/sim/peers/phone_http.h"

namespace quarv_sim {

namespace {

// OnMessage reads a request at these same offsets, so a change of layout must be made in both
// places. The name takes bytes 16 to 271 and the source 272 to 621.
void DecodeRequest(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("total", std::to_string(ReadU32(p, 0)));
    f->emplace_back("remaining", std::to_string(ReadU32(p, 4)));
    f->emplace_back("offset", std::to_string(ReadU32(p, 8)));
    f->emplace_back("app", std::to_string(ReadU32(p, 12)));
    f->emplace_back("name", ReadText(p, 16, 256));
    f->emplace_back("source", ReadText(p, 272, 350));
}

void DecodeFile(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("app", std::to_string(ReadU32(p, 0)));
    f->emplace_back("path", ReadText(p, 4, 256));
}

void DecodePauseReq(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("app", std::to_string(ReadU32(p, 0)));
    f->emplace_back("byte", std::to_string(ReadU8(p, 4)));
}

void DecodeApp(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("app", std::to_string(ReadU32(p, 0)));
}

// Mirrors the message that RunTransfer builds for each chunk: three words, then the name at offset
// 12.
void DecodeChunk(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("chunk", std::to_string(ReadU32(p, 0)));
    f->emplace_back("flag", std::to_string(ReadU32(p, 4)));
    f->emplace_back("total", std::to_string(ReadU32(p, 8)));
    f->emplace_back("name", ReadText(p, 12, 256));
}

void DecodePauseRes(const std::vector<uint8_t>& p, Fields* f) {
    f->emplace_back("app", std::to_string(ReadU32(p, 0)));
    f->emplace_back("paused", std::to_string(ReadU32(p, 4)));
}

// The file name the phone stores a package under: the source's last part.
std::string PackageName(const std::string& source) {
    // "maps/eu.bin" gives "eu.bin". A source without a slash is taken whole, and one ending in a
    // slash gives an empty name.
    const size_t slash = source.rfind('/');
    return slash == std::string::npos ? source : source.substr(slash + 1);
}

// False means the file could not be opened, and then the output is untouched; an empty file gives
// true and an empty text.
bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return false;
    }
    std::ostringstream s;
    s << in.rdbuf();
    *out = s.str();
    return true;
}

bool WriteWhole(const std::string& path, const std::string& text) {
    // The text goes to a side file first and is renamed when complete, so a reader of the final
    // path never meets a half-written reply.
    const std::string temp = path + ".part";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Flushing here brings out a failed write, such as on a full disk, before the rename could
        // put a cut file in place.
        if (!out.flush()) {
            return false;
        }
    }
    return std::rename(temp.c_str(), path.c_str()) == 0;
}

// Reply files of an earlier registration: the unit took them or never will.
void RemoveOldReplies() {
    // With the error code a missing cache directory gives an empty loop instead of an exception.
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(TethraServicePeer::kCacheDir, ec)) {
        // rfind from position 0 tests for a leading prefix, so other files in the directory, such
        // as partly loaded packages, stay.
        if (e.path().filename().string().rfind(TethraServicePeer::kReplyPrefix, 0) == 0) {
            std::filesystem::remove(e.path(), ec);
        }
    }
}

}  // namespace

void TethraServicePeer::Decode(SimMessage* m) const {
    static const std::vector<MessageSpec> received = {
        {kDownloadReq, "OVRA_TETHRA_DOWNLOAD_BINARY_REQ", static_cast<int>(kDownloadReqSize),
         &DecodeRequest},
        {kReplyAck, "TETHRA_PKG_AVAILABILITY_TO_OVRA_ACK", 0, nullptr},
        {kPauseReq, "OVRA_TETHRA_DOWNLOAD_PAUSE_REQ", static_cast<int>(kPauseReqSize),
         &DecodePauseReq},
        {kCloudFile, "OVRA_TETHRA_CLOUD_MSG", static_cast<int>(kFileMsgSize), &DecodeFile},
    };
    DecodeWith(received, m);
}

void TethraServicePeer::DecodeSent(SimMessage* m) const {
    static const std::vector<MessageSpec> sent = {
        {kAppConnected, "TETHRA_APP_CONNECTED", 4, &DecodeApp},
        {kReplyAvailable, "TETHRA_PKG_AVAILABILITY_TO_OVRA", static_cast<int>(kFileMsgSize),
         &DecodeFile},
        {kChunkWritten, "TETHRA_BINARY_PKG_AVAILABILITY_TO_OVRA", static_cast<int>(kChunkMsgSize),
         &DecodeChunk},
        {kPauseRes, "OVRA_TETHRA_DOWNLOAD_PAUSE_RES", 8, &DecodePauseRes},
        {kReleaseReply, "OVRA_KEPA_RETRIEVE_DEFERRED", 0, nullptr},
        {kDropReplies, "OVRA_KEPA_CLEAR_DEFERRED", 0, nullptr},
    };
    DecodeWith(sent, m);
}

// A running transfer or post works on the copy it took at its start, so new settings reach it with
// the next job.
void TethraServicePeer::Configure(const Settings& settings) {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
}

TethraServicePeer::Settings TethraServicePeer::Current() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return settings_;
}

// Takes mutex_ itself, so a caller must have let go of it.
void TethraServicePeer::Enqueue(Job job, PeerContext& ctx) {
    std::lock_guard<std::mutex> lock(mutex_);
    ctx_ = ctx;
    // The thread starts with the first job, and none is started once stopping_ is set. A new
    // worker waits for the lock held here, so it finds the job already queued.
    if (!worker_.joinable() && !stopping_) {
        worker_ = std::thread([this] { Work(); });
    }
    jobs_.push_back(std::move(job));
    wake_.notify_all();
}

void TethraServicePeer::OnMessage(const SimMessage& m, PeerContext& ctx) {
    if (m.source != kUnitQueue || !m.sizeOk) {
        return;
    }
    std::unique_lock<std::mutex> lock(mutex_);
    const uint32_t app = ReadU32(m.payload, 0);
    switch (m.command) {
        case kDownloadReq: {
            Request r;
            r.total = ReadU32(m.payload, 0);
            r.remaining = ReadU32(m.payload, 4);
            r.offset = ReadU32(m.payload, 8);
            r.appId = ReadU32(m.payload, 12);
            r.name = ReadText(m.payload, 16, 256);
            r.source = ReadText(m.payload, 272, 350);
            // Recorded before the checks, so Requests also shows those that are not served. The id
            // to compare is the one at offset 12; the first word, read into app above, is the
            // total in this message.
            requests_.push_back(r);
            if (!registered_ || r.appId != settings_.appId) {
                return;
            }
            // Enqueue locks the same mutex, which is not recursive; keeping it here would
            // deadlock.
            lock.unlock();
            Enqueue({Job::kTransfer, r, {}}, ctx);
            return;
        }
        case kCloudFile:
            if (!registered_ || app != settings_.appId) {
                return;
            }
            lock.unlock();
            Enqueue({Job::kPost, {}, ReadText(m.payload, 4, 256)}, ctx);
            return;
        case kPauseReq: {
            // Counted even when the application is not registered or the id differs.
            ++pauses_;
            if (!registered_ || app != settings_.appId) {
                return;
            }
            const PauseAnswer answer = settings_.pauseAnswer;
            lock.unlock();
            // A refusal is answered at once from this thread, and the transfer runs on.
            if (answer == PauseAnswer::kRefused) {
                SendPauseAnswer(ctx, false);
                return;
            }
            {
                std::lock_guard<std::mutex> guard(mutex_);
                // The running transfer is stopped first and the answer queued behind it, so the
                // unit hears of the pause after the transfer's last chunk. The notify also wakes a
                // transfer that is being held after a chunk.
                stop_ = true;
                wake_.notify_all();
            }
            Enqueue({Job::kPauseAnswer, {}, {}}, ctx);
            return;
        }
        case kReplyAck: {
            // The acknowledgement carries no application id, so it is counted without a check.
            ++acks_;
            const bool release = settings_.releaseEachReply;
            lock.unlock();
            if (release) {
                ctx.SendAs(kUnitSource, kReleaseReply);
            }
            return;
        }
        default:
            return;
    }
}

void TethraServicePeer::Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
        // Stopping goes before waiting jobs, which are then left undone.
        if (stopping_) {
            return;
        }
        Job job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // A copy, because Register or Enqueue may replace ctx_ while the job runs. Enqueue sets
        // ctx_ before it adds a job, so it is filled by now.
        PeerContext ctx = *ctx_;
        const PauseAnswer answer = settings_.pauseAnswer;
        // The job runs unlocked; otherwise no message could be taken, and no stop requested, until
        // it ended.
        lock.unlock();
        switch (job.kind) {
            case Job::kTransfer:
                // A stop left over from an earlier pause or unregistering would end this transfer
                // at its first piece.
                stop_ = false;
                RunTransfer(job.request, ctx);
                break;
            case Job::kPost:
                RunPost(job.path, ctx);
                break;
            case Job::kPauseAnswer:
                // For any other setting no answer goes out here, and AnswerPause can send one by
                // hand.
                if (answer == PauseAnswer::kPaused) {
                    SendPauseAnswer(ctx, true);
                }
                break;
        }
        lock.lock();
        busy_ = false;
        wake_.notify_all();
    }
}

// Downloads a package into the cache from the requested offset and reports it chunk by chunk. The
// HTTP callback writes and calls report at each full chunk; what is left over is reported after
// the transfer. Runs on the worker with mutex_ free, as report and Unregister take it.
void TethraServicePeer::RunTransfer(const Request& r, PeerContext ctx) {
    const Settings s = Current();
    const std::string name = PackageName(r.source);
    const std::string path = kCacheDir + name;
    // There is no O_TRUNC, because the bytes before the offset are kept for the transfer to go on
    // from.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        return;
    }
    // The unit goes on from the bytes it found: whatever lies beyond them is redone.
    if (::ftruncate(fd, r.offset) != 0) {
        ::close(fd);
        return;
    }
    // The next file position to write; the bytes from chunkStart up to it are written but not yet
    // reported.
    uint64_t at = r.offset;
    uint64_t chunkStart = r.offset;
    uint64_t skipped = 0;  // of a whole-file answer, the bytes before the offset
    bool first = true;
    bool halted = false;  // a chunk's end stopped the transfer (gone, paused)
    // Reports the bytes written since the last chunk; false when the transfer stops here.
    auto report = [&](uint64_t total) {
        // The size goes with the first chunk of a package the unit knows no true size of.
        const uint32_t flag = first && r.total != total ? 0 : 1;
        // Only the first report can carry flag 0. With a requested total of 0 and a true size of
        // 1000 the flags run 0, 1, 1; with a requested total of 1000 they are all 1.
        first = false;
        const auto bytes = static_cast<uint32_t>(at - chunkStart);
        std::vector<uint8_t> msg;
        PutU32(&msg, bytes);
        PutU32(&msg, flag);
        PutU32(&msg, static_cast<uint32_t>(total));
        PutText(&msg, name, 256);
        int count = 0;
        {
            // Recorded before the message goes out, so Chunks already holds the entry when the
            // unit reacts to it.
            std::lock_guard<std::mutex> lock(mutex_);
            chunks_.push_back({name, chunkStart, bytes, flag, static_cast<uint32_t>(total)});
            count = ++chunksSinceRegistration_;
        }
        chunkStart = at;
        ctx.Send(kChunkWritten, msg);
        // The count starts again with each registration, so the same setting can act once in each.
        if (s.unregisterAfterChunk != 0 && count == s.unregisterAfterChunk) {
            Unregister(ctx);
            halted = true;
            return false;
        }
        if (s.holdAfterChunk != 0 && count == s.holdAfterChunk) {
            std::unique_lock<std::mutex> lock(mutex_);
            // Waits for Release or a stop. The release is used up afterwards, so the next hold
            // needs its own; one given before the hold was reached lets it pass at once.
            wake_.wait(lock, [this] { return released_ || stop_ || stopping_; });
            released_ = false;
        }
        halted = stop_;
        return !halted;
    };
    bool written = true;
    uint64_t total = 0;
    const PhoneHttpResult got =
        PhoneHttpGetFrom(r.source, at, [&](const char* data, size_t n, long status, uint64_t size) {
            // A stop takes effect here before the chunk is full. Bytes already written stay in the
            // file, but halted keeps them from being reported.
            if (stop_) {
                halted = true;
                return false;
            }
            if (status != 200 && status != 206) {
                return true;  // an answer without the package's bytes (416 past its end)
            }
            total = size;
            // A 200 means the server ignored the range and sends the file from its start. With an
            // offset of 1000 and pieces of 600 bytes, the first piece is dropped whole, then 400
            // bytes of the second, and its other 200 are written at 1000.
            if (status == 200 && skipped < r.offset) {
                const auto drop = static_cast<size_t>(std::min<uint64_t>(n, r.offset - skipped));
                skipped += drop;
                data += drop;
                n -= drop;
            }
            // Splits a piece at chunk ends. With chunks of 1000 bytes, 900 already pending and 300
            // arriving, 100 are written and reported, then 200 start the next chunk. chunkBytes
            // must be above 0, or the loop makes no progress.
            while (n > 0) {
                const auto take =
                    static_cast<size_t>(std::min<uint64_t>(n, s.chunkBytes - (at - chunkStart)));
                // A short write counts as a failure too; written then keeps the last report from
                // going out.
                if (::pwrite(fd, data, take, static_cast<off_t>(at)) !=
                    static_cast<ssize_t>(take)) {
                    written = false;
                    return false;
                }
                at += take;
                data += take;
                n -= take;
                if (at - chunkStart == s.chunkBytes && !report(total)) {
                    return false;
                }
            }
            return true;
        });
    // The rest of the package, or (nothing was left to fetch) an empty chunk with its size.
    const bool served = got.status == 200 || got.status == 206 || got.status == 416;
    // A package that ends exactly on a chunk's end was already reported in full, so nothing more
    // is sent. The empty chunk goes out only if no report was made at all. An error leaves the
    // pending bytes unreported.
    if (written && served && !halted && got.error.empty() && (at > chunkStart || first)) {
        report(got.status == 416 ? got.total : total);
    }
    ::close(fd);
}

// Posts a file of the unit to the cloud and, for a log, hands the reply back through a file. It
// records the outcome in either case, with status 0 when the request failed.
void TethraServicePeer::RunPost(const std::string& path, PeerContext ctx) {
    const Settings s = Current();
    CloudFile f;
    f.path = path;
    std::string content;
    // A file that cannot be read leaves the content empty, which is then posted as an empty status
    // message.
    ReadWhole(path, &content);
    // A vehicle log comes as the cloud's upload body; a status message as its
    // bare text, which the phone wraps, and the cloud's answer to it is none.
    const bool log = !content.empty() && content.front() == '{';
    // Only a bare status text loses its line ends, "ok\r\n" becoming "ok"; a log is posted byte
    // for byte.
    while (!log && !content.empty() && (content.back() == '\n' || content.back() == '\r')) {
        content.pop_back();
    }
    f.posted = log ? content : nlohmann::json({{"data", {content}}}).dump();
    const PhoneHttpResult got = PhoneHttpPost(s.cloudUrl, f.posted);
    f.status = got.status;
    if (log) {
        // Whatever came back goes to the unit, an empty answer too: it decides.
        int n = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            n = ++replies_;
        }
        // Register does not reset the counter, so a reply never takes the name of one from an
        // earlier registration of this peer.
        f.reply = std::string(kCacheDir) + kReplyPrefix + std::to_string(n) + ".txt";
        // The unit is told of the file only after it is complete under its final name.
        if (WriteWhole(f.reply, got.body)) {
            std::vector<uint8_t> msg;
            PutU32(&msg, s.appId);
            PutText(&msg, f.reply, 256);
            ctx.Send(kReplyAvailable, msg);
        }
    }
    // Stored last, so once CloudFiles shows an entry its reply has already been announced.
    std::lock_guard<std::mutex> lock(mutex_);
    files_.push_back(std::move(f));
}

// Takes the id from the current settings, which locks mutex_, so it must be called with the lock
// free.
bool TethraServicePeer::SendPauseAnswer(PeerContext& ctx, bool paused) {
    std::vector<uint8_t> msg;
    PutU32(&msg, Current().appId);
    PutU32(&msg, paused ? 1 : 0);
    return ctx.Send(kPauseRes, msg);
}

bool TethraServicePeer::AnswerPause(PeerContext& ctx, bool paused) {
    return SendPauseAnswer(ctx, paused);
}

// The release is remembered even when no transfer is waiting, and several before one hold count as
// one.
void TethraServicePeer::Release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    wake_.notify_all();
}

bool TethraServicePeer::Register(PeerContext& ctx) {
    // Done before the unit hears of the connection, so no new reply can be among the files removed
    // for this registration.
    RemoveOldReplies();
    uint32_t app = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registered_ = true;
        // Starts the counting for unregisterAfterChunk and holdAfterChunk afresh.
        chunksSinceRegistration_ = 0;
        app = settings_.appId;
        ctx_ = ctx;
    }
    std::vector<uint8_t> msg;
    PutU32(&msg, app);
    return ctx.Send(kAppConnected, msg);
}

// Also called on the worker, from a transfer's chunk report. New requests are shut out and the
// transfer told to stop before the notice is published.
bool TethraServicePeer::Unregister(PeerContext& ctx) {
    uint32_t app = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        registered_ = false;
        app = settings_.appId;
        stop_ = true;
        wake_.notify_all();
    }
    std::vector<uint8_t> notice;
    PutU32(&notice, app);
    // Fills the notice up with zeros after the four bytes of the id.
    notice.resize(kUnregisteredSize, 0);
    return ctx.Publish(kUnregistered, notice);
}

bool TethraServicePeer::Registered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return registered_;
}

// Drops waiting jobs and stops the transfer, but leaves the registration as it is.
void TethraServicePeer::OnUnitEnded() {
    // The unit that asked is gone: the next one asks again.
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.clear();
    stop_ = true;
    wake_.notify_all();
}

void TethraServicePeer::OnHostStopping() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that the worker cannot miss the wakeup between testing its
        // condition and going to sleep.
        stopping_ = true;
        jobs_.clear();
        stop_ = true;
        wake_.notify_all();
    }
    // Joined with the lock released, because the worker needs it to leave its wait. A post under
    // way is waited out, up to its 120 second limit; without any job there was no thread to join.
    if (worker_.joinable()) {
        worker_.join();
    }
}

std::vector<TethraServicePeer::Request> TethraServicePeer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::vector<TethraServicePeer::Chunk> TethraServicePeer::Chunks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
}

std::vector<TethraServicePeer::CloudFile> TethraServicePeer::CloudFiles() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return files_;
}

int TethraServicePeer::PauseRequests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pauses_;
}

int TethraServicePeer::Acks() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return acks_;
}

// The queue alone is not enough: a running job has already left it, and busy_ covers that time.
// Work changes both under one lock, so no gap shows between them.
bool TethraServicePeer::Idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return jobs_.empty() && !busy_;
}

QUARV_SIM_PEER(TethraServicePeer, TethraServicePeer::kQueue);

}  // namespace quarv_sim
