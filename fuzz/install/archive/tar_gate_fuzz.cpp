// The header gate over a decompressed package archive (every byte comes from
// outside the unit), fed block by block as the extraction feeds it, and then the
// extraction's own pass over the same bytes: the gate and the member writer,
// into a scratch folder. The first byte picks, per run of data blocks, whether
// they are skipped in bulk or fed; whether one member or the whole archive is
// extracted; and whether the writer's byte limit is small. The digests the
// writer gives of a successful extraction are checked against the files.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "install/archive/archive_members.h"
#include "install/archive/byte_source.h"
#include "install/archive/checked_pass.h"
#include "install/archive/file_identity.h"
#include "install/archive/member_writer.h"
#include "install/archive/piece_reader.h"
#include "install/archive/tar_gate.h"
#include "install/checks/package_hash.h"
#include "platform/read_file.h"

namespace {

namespace fs = std::filesystem;

// Fuzz input as the decompressed stream, handed out in uneven pieces so that
// blocks split between pieces are met too.
class MemorySource : public ByteSource {
  public:
    MemorySource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    size_t Read(uint8_t* out, size_t cap) override {
        const size_t n = std::min({cap, size_ - at_, static_cast<size_t>(700 + at_ % 3000)});
        std::memcpy(out, data_ + at_, n);
        at_ += n;
        return n;
    }
    bool Finish() override {
        at_ = size_;
        return true;
    }
    const std::string& Error() const override { return error_; }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
    std::string error_;
};

// Made once and kept to the process's end (the removal at exit still needs it).
const std::string& ScratchDir() {
    static const std::string* const dir = [] {
        const char* base = std::getenv("TMPDIR");
        std::string pattern =
            std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/tar_gate_fuzz.XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) {
            __builtin_trap();
        }
        return new std::string(pattern);
    }();
    static const bool removedAtExit = std::atexit([] {
                                          std::error_code ec;
                                          fs::remove_all(*dir, ec);
                                      }) == 0;
    (void)removedAtExit;
    return *dir;
}

void CheckGate(const uint8_t* data, size_t size, bool bulk) {
    TarGate gate;
    for (size_t at = 0; at + TarGate::kBlock <= size; at += TarGate::kBlock) {
        if (bulk && gate.DataBlocks() > 0) {
            gate.SkipData(1);
            continue;
        }
        const TarGate::Step step = gate.Feed(data + at);
        if (step == TarGate::Step::kMember) {
            const TarMember& m = gate.Member();
            // Nothing that passed may leave the directory or be a directory with data.
            if (!OVRA_IsSafeMemberName(m.name) || (m.directory && m.size != 0) || m.mode > 07777 ||
                gate.Held().size() % TarGate::kBlock != 0 ||
                gate.Held().size() > TarGate::kMaxExtendedHeader + TarGate::kBlock) {
                __builtin_trap();
            }
        }
        if (step == TarGate::Step::kRefused || step == TarGate::Step::kEnd) {
            if (gate.Feed(data + at) != TarGate::Step::kRefused) {
                __builtin_trap();  // nothing passes after the end or a refusal
            }
            break;
        }
    }
}

// Everything below the scratch folder is a directory or a regular file; counts
// the bytes of the files.
uint64_t CheckTree(const std::string& dir) {
    uint64_t bytes = 0;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::file_status st = it->symlink_status(ec);
        if (fs::is_regular_file(st)) {
            bytes += it->file_size(ec);
        } else if (!fs::is_directory(st)) {
            __builtin_trap();  // a link, a device, a pipe: never written
        }
    }
    return bytes;
}

// Every digest is of a file that stands below the scratch folder as the writer
// left it, and is the SHA-256 of its bytes; no file has two.
void CheckDigests(const std::string& dir, const std::vector<ExtractedDigest>& digests) {
    std::vector<std::pair<FileIdentity, std::string>> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st;
        if (::lstat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.emplace_back(OVRA_FileIdentity(st), it->path().string());
        }
    }
    std::map<std::string, int> seen;
    for (const ExtractedDigest& d : digests) {
        const auto file = std::find_if(files.begin(), files.end(),
                                       [&](const auto& f) { return f.first == d.identity; });
        if (file == files.end() || ++seen[file->second] > 1) {
            __builtin_trap();
        }
        std::string bytes;
        if (!qel::ReadRegularFile(file->second.c_str(), size_t{1} << 30, bytes)) {
            continue;  // a mode that keeps anyone but root from reading it
        }
        unsigned char md[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr) != 1 ||
            OVRA_DigestText(md, length) != d.digest) {
            __builtin_trap();
        }
    }
}

void CheckExtraction(const uint8_t* data, size_t size, uint8_t options) {
    const std::string& dir = ScratchDir();
    const uint64_t limit = (options & 4) != 0 ? 4096 : MemberWriter::kNoLimit;
    MemberWriter writer(limit);
    if (!writer.Open(dir)) {
        __builtin_trap();
    }
    MemorySource source(data, size);
    PieceReader pieces(source);
    const std::string member = (options & 2) != 0 ? "d/f" : "";
    const PassResult pass = OVRA_CheckedPass(pieces, writer, member);
    const bool ok = pass.end == PassEnd::kArchiveEnd || pass.end == PassEnd::kMemberEnd;
    if (!ok || !writer.Finish()) {
        writer.DropDigests();
        writer.Undo();
    } else {
        CheckDigests(dir, writer.TakeDigests());
    }
    if (writer.BytesWritten() > limit || CheckTree(dir) > writer.BytesWritten()) {
        __builtin_trap();  // more on disk than the writer may have written
    }
    if (!ok && !fs::is_empty(dir)) {
        __builtin_trap();  // a refused archive leaves nothing behind
    }
    // Modes the archive gave may keep even root's removal from the tree's folders.
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_directory(ec)) {
            ::chmod(it->path().c_str(), 0700);
        }
    }
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        fs::remove_all(entry.path(), ec);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t options = data[0];
    ++data;
    --size;
    CheckGate(data, size, (options & 1) != 0);
    CheckExtraction(data, size, options);
    return 0;
}
