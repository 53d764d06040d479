#include "install/archive/checked_untar.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <vector>

#include "frame/util/ovra_fs_flush.h"
#include "install/archive/extraction_undo.h"
#include "install/archive/tar_gate.h"
#include "platform/command_execute.h"
#include "platform/kxlog.h"
#include "platform/sigpipe_guard.h"
#include "platform/unique_fd.h"

namespace {

// Read buffer of the decompressed stream: memory stays flat whatever the archive.
constexpr size_t kBufferSize = 256 * 1024;
// Larger pipes mean fewer switches between gzip, this process and tar.
constexpr int kPipeSize = 1024 * 1024;

const uint8_t kZeroBlocks[2 * TarGate::kBlock] = {};

std::string Joined(const std::vector<std::string>& argv) {
    std::string text;
    for (const std::string& a : argv) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

bool OpenPipe(qel::UniqueFd* readEnd, qel::UniqueFd* writeEnd) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return false;
    }
    readEnd->Reset(fds[0]);
    writeEnd->Reset(fds[1]);
    (void)::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);  // the default size only costs speed
    return true;
}

// Hands bytes on to tar, joining neighbouring pieces of the read buffer into one write.
class Forwarder {
  public:
    explicit Forwarder(int fd) : fd_(fd) {}

    // `data` stays valid until Flush.
    void Add(const uint8_t* data, size_t len) {
        if (start_ != nullptr && start_ + len_ == data) {
            len_ += len;
            return;
        }
        Flush();
        start_ = data;
        len_ = len;
    }
    void Send(const uint8_t* data, size_t len) {
        Flush();
        Write(data, len);
    }
    void Flush() {
        if (start_ != nullptr) {
            Write(start_, len_);
        }
        start_ = nullptr;
        len_ = 0;
    }
    // tar is gone (its end of the pipe closed) or a write failed.
    bool Gone() const { return error_ != 0; }
    int Error() const { return error_; }

  private:
    void Write(const uint8_t* data, size_t len) {
        while (len > 0 && error_ == 0) {
            const ssize_t n = ::write(fd_, data, len);
            if (n < 0) {
                if (errno != EINTR) {
                    error_ = errno;
                }
                continue;
            }
            data += n;
            len -= static_cast<size_t>(n);
        }
    }

    int fd_;
    int error_ = 0;
    const uint8_t* start_ = nullptr;
    size_t len_ = 0;
};

enum class PassEnd {
    kArchiveEnd,  // the closing zero blocks went to tar
    kMemberEnd,   // the wanted member went to tar, followed by an end of archive
    kRefused,
    kTruncated,
    kReadError,
    kTarGone,  // tar stopped reading before the whole archive was handed on
};

struct Pass {
    PassEnd end = PassEnd::kTruncated;
    std::string refusal;
};

// Reads the decompressed stream from `in` through the gate and hands what passed on
// to `out`. With a member, stops after its data.
class CheckedPass {
  public:
    CheckedPass(int in, int out, const std::string& member, ExtractionUndo* undo)
        : in_(in), out_(out), member_(member), undo_(undo), buffer_(kBufferSize) {}

    Pass Run() {
        size_t have = 0;
        for (;;) {
            const ssize_t n = ::read(in_, buffer_.data() + have, buffer_.size() - have);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return Ended(PassEnd::kReadError);
            }
            if (n == 0) {
                return Ended(PassEnd::kTruncated);
            }
            have += static_cast<size_t>(n);
            const size_t whole = have - have % TarGate::kBlock;
            size_t used = 0;
            while (used < whole) {
                if (!Take(buffer_.data() + used, whole - used, &used)) {
                    out_.Flush();
                    return result_;
                }
            }
            out_.Flush();
            if (out_.Gone() && member_.empty()) {
                return Ended(PassEnd::kTarGone);
            }
            std::copy(buffer_.begin() + whole, buffer_.begin() + have, buffer_.begin());
            have -= whole;
        }
    }

  private:
    Pass Ended(PassEnd end) {
        result_.end = end;
        return result_;
    }

    // Takes one header or a run of data blocks from `len` bytes at `at`; false when
    // the pass is over (result_ set).
    bool Take(const uint8_t* at, size_t len, size_t* used) {
        const uint64_t data = gate_.DataBlocks();
        if (data > 0) {
            const uint64_t blocks = std::min<uint64_t>(data, len / TarGate::kBlock);
            out_.Add(at, blocks * TarGate::kBlock);
            gate_.SkipData(blocks);
            *used += blocks * TarGate::kBlock;
            return !WantedMemberDone();
        }
        *used += TarGate::kBlock;
        switch (gate_.Feed(at)) {
            case TarGate::Step::kForward:
                out_.Add(at, TarGate::kBlock);
                return true;
            case TarGate::Step::kHold:
                return true;
            case TarGate::Step::kMember:
                return OnMember(at);
            case TarGate::Step::kEnd:
                out_.Add(at, TarGate::kBlock);
                Ended(PassEnd::kArchiveEnd);
                return false;
            case TarGate::Step::kRefused:
                break;
        }
        result_.refusal = gate_.Refusal();
        Ended(PassEnd::kRefused);
        return false;
    }

    bool OnMember(const uint8_t* header) {
        const TarMember& m = gate_.Member();
        if (!member_.empty() && m.name == member_) {
            if (m.directory) {
                result_.refusal = "member " + m.name + " is a directory";
                Ended(PassEnd::kRefused);
                return false;
            }
            wantedStarted_ = true;
        }
        // With a member, tar writes nothing of the others: they are not ours to take back.
        if (member_.empty() || wantedStarted_) {
            undo_->Note(m);
        }
        const std::string& held = gate_.Held();
        if (!held.empty()) {
            out_.Send(reinterpret_cast<const uint8_t*>(held.data()), held.size());
        }
        out_.Add(header, TarGate::kBlock);
        return !WantedMemberDone();
    }

    // After the wanted member's data, tar gets an end of archive and nothing more.
    bool WantedMemberDone() {
        if (!wantedStarted_ || gate_.DataBlocks() > 0) {
            return false;
        }
        out_.Send(kZeroBlocks, sizeof(kZeroBlocks));
        Ended(PassEnd::kMemberEnd);
        return true;
    }

    int in_;
    Forwarder out_;
    const std::string& member_;
    ExtractionUndo* undo_;
    std::vector<uint8_t> buffer_;
    TarGate gate_;
    bool wantedStarted_ = false;
    Pass result_;
};

// Reads what gzip still writes after the end of the archive, so its own checks of
// the compressed stream (length, CRC) decide as well.
void Drain(int fd) {
    std::vector<uint8_t> sink(64 * 1024);
    for (;;) {
        const ssize_t n = ::read(fd, sink.data(), sink.size());
        if (n == 0 || (n < 0 && errno != EINTR)) {
            return;
        }
    }
}

}  // namespace

bool OVRA_CheckedUntar(const std::string& archive, const std::string& dir,
                       const std::string& member) {
    qel::UniqueFd gzipOut;
    qel::UniqueFd gzipOutWrite;
    qel::UniqueFd tarIn;
    qel::UniqueFd tarInWrite;
    if (!OpenPipe(&gzipOut, &gzipOutWrite) || !OpenPipe(&tarIn, &tarInWrite)) {
        KXLOG_ERR("SWHOOK:: No pipe for extracting %s: errno %d", archive.c_str(), errno);
        return false;
    }
    std::vector<std::string> tarArgv = {"tar", "-x", "-f", "-", "-C", dir, "--no-same-owner"};
    if (!member.empty()) {
        tarArgv.insert(tarArgv.end(), {"--occurrence=1", "--no-wildcards", "--", member});
    }
    const std::string tarText = Joined(tarArgv);

    CommandChild gzip;
    if (!gzip.Start({"gzip", "-d", "-c", "--", archive}, -1, gzipOutWrite.Get())) {
        KXLOG_ERR("SWHOOK:: gzip could not be started for %s: errno %d", archive.c_str(),
                  gzip.Outcome().startError);
        return false;
    }
    gzipOutWrite.Reset();  // gzip holds its own copy: the end of its output shows as EOF
    CommandChild tar;
    if (!tar.Start(tarArgv, tarIn.Get(), -1)) {
        KXLOG_ERR("Command(%s) status (%d) exec error (errno %d)", tarText.c_str(), -1,
                  tar.Outcome().startError);
        gzipOut.Reset();  // ends gzip, which its owner then waits for
        return false;
    }
    tarIn.Reset();

    ExtractionUndo undo(dir);
    Pass pass;
    {
        qel::SigpipeGuard sigpipe;
        CheckedPass checked(gzipOut.Get(), tarInWrite.Get(), member, &undo);
        pass = checked.Run();
        (void)tarInWrite.Close();  // tar's end of input; a late write error was seen already
    }
    if (pass.end == PassEnd::kArchiveEnd) {
        Drain(gzipOut.Get());
    }
    gzipOut.Reset();
    const CommandOutcome tarEnd = tar.Wait();
    const CommandOutcome gzipEnd = gzip.Wait();

    // Stopping after the wanted member cuts gzip off. How it ends then (a SIGPIPE, or
    // an error about the stream beyond the member when it got there first) says
    // nothing of the member, which its caller's signature or hash check vouches for.
    const bool gzipOk = gzipEnd.Succeeded() || pass.end == PassEnd::kMemberEnd;
    const bool passOk = pass.end == PassEnd::kArchiveEnd || pass.end == PassEnd::kMemberEnd;
    const bool ok = passOk && gzipOk && tarEnd.Succeeded();
    if (pass.end == PassEnd::kRefused) {
        KXLOG_ERR("SWHOOK:: Archive %s refused: %s", archive.c_str(), pass.refusal.c_str());
    } else if (!passOk) {
        KXLOG_ERR(
            "SWHOOK:: Archive %s could not be read to its end: %s", archive.c_str(),
            pass.end == PassEnd::kTarGone ? "tar stopped reading" : "stream cut off or unreadable");
    } else if (!gzipOk) {
        KXLOG_ERR("SWHOOK:: gzip failed on %s (status %d, signal %d)", archive.c_str(),
                  gzipEnd.exitStatus, gzipEnd.termSignal);
    }
    if (!ok) {
        undo.Undo();
    }
    // Logged after the run, flushed first, as for every command the unit runs.
    OVRA_FlushFileSystems();
    KXLOG_INFO("Command(%s) Executing using spawnvp", tarText.c_str());
    if (ok) {
        KXLOG_INFO("Command(%s) Execution Success using spawnvp!", tarText.c_str());
    } else {
        KXLOG_ERR("Command(%s) failed =%d", tarText.c_str(), tarEnd.exitStatus);
    }
    return ok;
}
