#include "install/archive/checked_pass.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "install/archive/tar_gate.h"

namespace {

// Decompressed bytes in hand at a time: members are written from here in large
// pieces, and memory stays flat whatever the archive.
constexpr size_t kBufferSize = 1024 * 1024;
static_assert(kBufferSize % TarGate::kBlock == 0, "whole blocks");

class CheckedPass {
  public:
    CheckedPass(ByteSource& source, MemberWriter& writer, const std::string& member)
        : source_(source), writer_(writer), member_(member), buffer_(kBufferSize) {}

    PassResult Run() {
        size_t have = 0;
        for (;;) {
            const size_t n = source_.Read(buffer_.data() + have, buffer_.size() - have);
            if (n == 0) {
                return Ended(source_.Error().empty() ? PassEnd::kTruncated : PassEnd::kReadError,
                             source_.Error());
            }
            have += n;
            const size_t whole = have - have % TarGate::kBlock;
            size_t used = 0;
            while (used < whole) {
                if (!Take(buffer_.data() + used, whole - used, &used)) {
                    return result_;
                }
            }
            std::memmove(buffer_.data(), buffer_.data() + whole, have - whole);
            have -= whole;
        }
    }

  private:
    PassResult Ended(PassEnd end, const std::string& why = std::string()) {
        result_.end = end;
        result_.why = why;
        return result_;
    }

    // Takes one header or a run of data blocks from `len` bytes at `at`; false when
    // the pass is over (result_ set).
    bool Take(const uint8_t* at, size_t len, size_t* used) {
        const uint64_t data = gate_.DataBlocks();
        if (data > 0) {
            const uint64_t blocks = std::min<uint64_t>(data, len / TarGate::kBlock);
            if (writing_) {
                const uint64_t bytes = std::min<uint64_t>(blocks * TarGate::kBlock, left_);
                if (!writer_.Write(at, static_cast<size_t>(bytes))) {
                    Ended(PassEnd::kWriteError, writer_.Error());
                    return false;
                }
                left_ -= bytes;
            }
            gate_.SkipData(blocks);
            *used += blocks * TarGate::kBlock;
            return gate_.DataBlocks() > 0 || DataEnded();
        }
        *used += TarGate::kBlock;
        switch (gate_.Feed(at)) {
            case TarGate::Step::kForward:
            case TarGate::Step::kHold:
                return true;
            case TarGate::Step::kMember:
                return OnMember();
            case TarGate::Step::kEnd:
                Ended(member_.empty() ? PassEnd::kArchiveEnd : PassEnd::kNoMember,
                      member_.empty() ? "" : "member " + member_ + " is not in the archive");
                return false;
            case TarGate::Step::kRefused:
                break;
        }
        Ended(PassEnd::kRefused, gate_.Refusal());
        return false;
    }

    bool OnMember() {
        const TarMember& m = gate_.Member();
        bool wanted = member_.empty();
        if (!member_.empty() && m.name == member_) {
            if (m.directory) {
                Ended(PassEnd::kRefused, "member " + m.name + " is a directory");
                return false;
            }
            wanted = true;
            wantedStarted_ = true;
        }
        if (wanted) {
            const bool made = m.directory ? writer_.Directory(m) : writer_.BeginFile(m);
            if (!made) {
                Ended(writer_.OverLimit() ? PassEnd::kRefused : PassEnd::kWriteError,
                      writer_.Error());
                return false;
            }
            writing_ = !m.directory;
            left_ = m.size;
        }
        return gate_.DataBlocks() > 0 || DataEnded();
    }

    // The current member's data is through.
    bool DataEnded() {
        if (writing_) {
            writing_ = false;
            if (!writer_.EndFile()) {
                Ended(PassEnd::kWriteError, writer_.Error());
                return false;
            }
        }
        if (wantedStarted_) {
            Ended(PassEnd::kMemberEnd);
            return false;
        }
        return true;
    }

    ByteSource& source_;
    MemberWriter& writer_;
    const std::string& member_;
    std::vector<uint8_t> buffer_;
    TarGate gate_;
    bool writing_ = false;
    uint64_t left_ = 0;  // bytes of the current member still to write
    bool wantedStarted_ = false;
    PassResult result_;
};

}  // namespace

PassResult OVRA_CheckedPass(ByteSource& source, MemberWriter& writer, const std::string& member) {
    return CheckedPass(source, writer, member).Run();
}
