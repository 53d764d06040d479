/*
 * Computes SHA-256 digests of chosen archive members while the archive streams through memory. The
 * outer loop reads decompressed bytes, passes on whole tar blocks and carries a partial block over
 * to the next read. For each block the gate decides whether it is a header or member data: an
 * accepted header may start a digest, data feeds it, and the last data block finishes it. The pass
 * ends early on a refusal, at the archive's end or once all wanted digests exist, and the number
 * of digests found decides the result.
 */
#include "install/checks/member_digest.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <memory>

#include "install/archive/gzip_source.h"
#include "install/archive/tar_gate.h"
#include "install/checks/crypto_support.h"
#include "install/checks/package_hash.h"
#include "platform/kxlog.h"

namespace {

constexpr size_t kBufferSize = 256 * 1024;

// Hashes the data of the wanted members as the gate lets the stream pass.
class DigestPass {
  public:
    DigestPass(const std::vector<std::string>& wanted, std::map<std::string, std::string>* out)
        : wanted_(wanted), out_(out) {}

    // Takes whole blocks; false once the pass is over (Done() tells how).
    bool Take(const uint8_t* at, size_t len) {
        size_t used = 0;
        while (used < len) {
            // While the gate expects data, as many blocks as the buffer holds are consumed in one
            // run. The gate must be told through SkipData, or it would take the following data for
            // a header.
            const uint64_t data = gate_.DataBlocks();
            if (data > 0) {
                const uint64_t blocks = std::min<uint64_t>(data, (len - used) / TarGate::kBlock);
                Hash(at + used, blocks * TarGate::kBlock);
                gate_.SkipData(blocks);
                used += blocks * TarGate::kBlock;
                if (gate_.DataBlocks() == 0 && !FinishMember()) {
                    return false;
                }
                continue;
            }
            const TarGate::Step step = gate_.Feed(at + used);
            used += TarGate::kBlock;
            if (step == TarGate::Step::kRefused) {
                KXLOG_ERR("SWHOOK:: Archive refused: %s", gate_.Refusal().c_str());
                return false;
            }
            if (step == TarGate::Step::kEnd) {
                return false;
            }
            if (step == TarGate::Step::kMember && !StartMember()) {
                return false;
            }
        }
        return true;
    }
    // Comparing sizes is enough because only wanted names enter the map. It needs the wanted names
    // to be distinct: a repeated one could never be matched by a second entry.
    bool AllFound() const { return out_->size() == wanted_.size(); }

  private:
    bool StartMember() {
        const TarMember& m = gate_.Member();
        // A skipped member leaves ctx_ empty, so Hash ignores its data. Skipping names that
        // already have a digest keeps a later duplicate from replacing it.
        if (m.directory || out_->count(m.name) != 0 ||
            std::find(wanted_.begin(), wanted_.end(), m.name) == wanted_.end()) {
            return true;
        }
        ctx_.reset(EVP_MD_CTX_new());
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) {
            return false;
        }
        name_ = m.name;
        remaining_ = m.size;
        // An empty member has no data blocks to trigger FinishMember, so it is finished here with
        // the digest of no bytes.
        return m.size > 0 || FinishMember();
    }
    void Hash(const uint8_t* data, uint64_t len) {
        if (!ctx_) {
            return;
        }
        // Tar pads a member's last block, and the padding must stay out of the digest. A member of
        // 700 bytes fills two 512-byte blocks: all 1024 bytes arrive here, but only 700 are
        // hashed.
        const uint64_t n = std::min(len, remaining_);
        if (n > 0 && EVP_DigestUpdate(ctx_.get(), data, n) != 1) {
            ctx_.reset();  // that member gets no digest
        }
        remaining_ -= n;
    }
    // After a member's data; false when every wanted member has its digest.
    bool FinishMember() {
        if (ctx_) {
            unsigned char digest[EVP_MAX_MD_SIZE];
            unsigned int length = 0;
            if (EVP_DigestFinal_ex(ctx_.get(), digest, &length) == 1) {
                (*out_)[name_] = OVRA_DigestText(digest, length);
            }
            ctx_.reset();
        }
        return !AllFound();
    }

    const std::vector<std::string>& wanted_;
    std::map<std::string, std::string>* out_;
    TarGate gate_;
    ovra_crypto::MdCtxPtr ctx_;
    std::string name_;
    uint64_t remaining_ = 0;
};

}  // namespace

bool OVRA_MemberDigests(const std::string& archive, const std::vector<std::string>& members,
                        std::map<std::string, std::string>* digests) {
    // Old entries would be counted by AllFound, so the map has to start empty.
    digests->clear();
    if (members.empty()) {
        return false;
    }
    GzipSource source;
    if (!source.Open(archive)) {
        KXLOG_ERR("SWHOOK:: %s can't be read: %s", archive.c_str(), source.Error().c_str());
        return false;
    }
    DigestPass pass(members, digests);
    std::vector<uint8_t> buffer(kBufferSize);
    size_t have = 0;
    for (;;) {
        const size_t n = source.Read(buffer.data() + have, buffer.size() - have);
        if (n == 0) {
            break;  // cut off or unreadable: what was not found whole has no digest
        }
        have += n;
        // Only whole blocks may reach Take. With 1300 bytes held and 512-byte blocks, 1024 are
        // passed on and the other 276 move to the front, where the next read appends to them.
        const size_t whole = have - have % TarGate::kBlock;
        if (!pass.Take(buffer.data(), whole)) {
            break;
        }
        std::copy(buffer.begin() + whole, buffer.begin() + have, buffer.begin());
        have -= whole;
    }
    // The result depends on the digests alone, whichever way the loop ended: a refusal before the
    // last wanted member leaves the map short.
    const bool found = pass.AllFound();
    if (!found) {
        KXLOG_ERR("SWHOOK:: Not every member of %s could be read for its digest", archive.c_str());
    }
    return found;
}
