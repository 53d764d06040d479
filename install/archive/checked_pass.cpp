/*
 * Cuts a stream that arrives in pieces of any length into tar blocks and steers each block to the
 * gate as a header or to the writer as data. Run fetches pieces, TakePiece restores the block
 * boundaries, and Take asks the gate how many data blocks are still due to tell data from headers.
 * OnMember and DataEnded open and close what is written. A false return from these steps means
 * that the pass is over, successfully or not, with the outcome in result_.
 */
#include "install/archive/checked_pass.h"

#include <algorithm>
#include <cstring>

#include "install/archive/tar_gate.h"

namespace {

class CheckedPass {
  public:
    CheckedPass(PieceReader& pieces, MemberWriter& writer, const std::string& member)
        : pieces_(pieces), writer_(writer), member_(member) {}

    PassResult Run() {
        for (;;) {
            size_t len = 0;
            const uint8_t* at = pieces_.Next(&len);
            // Without an error text the stream simply ran out. As the gate's end of archive
            // returns earlier, this is a truncation even on a block boundary, and a part block
            // left in carry_ is dropped.
            if (at == nullptr) {
                const std::string& why = pieces_.Error();
                return Ended(why.empty() ? PassEnd::kTruncated : PassEnd::kReadError, why);
            }
            if (!TakePiece(at, len)) {
                return result_;
            }
        }
    }

  private:
    PassResult Ended(PassEnd end, const std::string& why = std::string()) {
        result_.end = end;
        result_.why = why;
        return result_;
    }

    // Whole blocks are taken where they lie; a block split between two pieces is
    // joined in carry_ first.
    bool TakePiece(const uint8_t* at, size_t len) {
        while (len > 0) {
            // With pieces of 700 and 836 bytes, the first gives one block in place and 188 bytes
            // to carry; the second gives 324 bytes to complete that block and then one block in
            // place.
            if (carried_ > 0 || len < TarGate::kBlock) {
                const size_t n = std::min(TarGate::kBlock - carried_, len);
                std::memcpy(carry_ + carried_, at, n);
                carried_ += n;
                at += n;
                len -= n;
                if (carried_ == TarGate::kBlock) {
                    carried_ = 0;
                    size_t used = 0;
                    if (!Take(carry_, TarGate::kBlock, &used)) {
                        return false;
                    }
                }
                continue;
            }
            const size_t whole = len - len % TarGate::kBlock;
            size_t used = 0;
            // Take adds to used what it consumed, one header or a run of data, so a piece may hold
            // several members.
            while (used < whole) {
                if (!Take(at + used, whole - used, &used)) {
                    return false;
                }
            }
            at += whole;
            len -= whole;
        }
        return true;
    }

    // Takes one header or a run of data blocks from `len` bytes at `at`; false when
    // the pass is over (result_ set).
    bool Take(const uint8_t* at, size_t len, size_t* used) {
        const uint64_t data = gate_.DataBlocks();
        if (data > 0) {
            const uint64_t blocks = std::min<uint64_t>(data, len / TarGate::kBlock);
            if (writing_) {
                // The last block is padded: a member of 700 bytes takes two blocks, of whose 1024
                // bytes only 700 are written.
                const uint64_t bytes = std::min<uint64_t>(blocks * TarGate::kBlock, left_);
                if (!writer_.Write(at, static_cast<size_t>(bytes))) {
                    Ended(PassEnd::kWriteError, writer_.Error());
                    return false;
                }
                left_ -= bytes;
            }
            // Skipped for unwanted members as well, or the gate would be fed their data as
            // headers.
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
            // When a single member is wanted, finding it ends the pass in DataEnded, so reaching
            // the archive's end means that it never came.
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

    // Decides whether the admitted member is written. In a single-member pass the others still go
    // through the gate, but their data is passed over.
    bool OnMember() {
        const TarMember& m = gate_.Member();
        bool wanted = member_.empty();
        if (!member_.empty() && m.name == member_) {
            // A directory of the wanted name ends the pass instead of being skipped in search of a
            // later file.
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
                // Going beyond the byte limit is the archive's fault and counts as a refusal; any
                // other failure is a write error.
                Ended(writer_.OverLimit() ? PassEnd::kRefused : PassEnd::kWriteError,
                      writer_.Error());
                return false;
            }
            writing_ = !m.directory;
            left_ = m.size;
        }
        // A directory or an empty file has no data blocks, so it must be closed here; no later
        // block would do it.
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
        // Stops before another header is taken, so nothing behind the wanted member can change the
        // outcome.
        if (wantedStarted_) {
            Ended(PassEnd::kMemberEnd);
            return false;
        }
        return true;
    }

    PieceReader& pieces_;
    MemberWriter& writer_;
    const std::string& member_;
    uint8_t carry_[TarGate::kBlock] = {};
    // Bytes waiting in carry_, always less than a block between two pieces.
    size_t carried_ = 0;
    TarGate gate_;
    // True only from a successful BeginFile until EndFile.
    bool writing_ = false;
    uint64_t left_ = 0;  // bytes of the current member still to write
    bool wantedStarted_ = false;
    PassResult result_;
};

}  // namespace

PassResult OVRA_CheckedPass(PieceReader& pieces, MemberWriter& writer, const std::string& member) {
    return CheckedPass(pieces, writer, member).Run();
}
