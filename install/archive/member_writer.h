// Writes the members the tar gate admitted into the extraction directory, in
// this process and relative to the directory's descriptor: every path is walked
// one component at a time without following a link (O_NOFOLLOW), folders are
// made with mkdirat and files with O_CREAT | O_EXCL, so nothing is ever written
// outside the directory. A file that stands where a member goes is replaced, as
// tar replaces it. What the writer created is noted, so a failed extraction can
// be taken back, and it writes no more bytes in all than its limit allows.
// Beside it, a worker computes the SHA-256 of each file it writes.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "install/archive/extracted_digests.h"
#include "install/archive/extraction_undo.h"
#include "install/archive/member_digest_worker.h"
#include "install/archive/tar_gate.h"
#include "platform/unique_fd.h"
#include "platform/writeback.h"

class MemberWriter {
  public:
    static constexpr uint64_t kNoLimit = std::numeric_limits<uint64_t>::max();

    explicit MemberWriter(uint64_t maxBytes = kNoLimit) : maxBytes_(maxBytes) {}

    // Opens the existing directory `dir`.
    bool Open(const std::string& dir);

    // A directory member: made with its missing parents; its mode is set by Finish.
    bool Directory(const TarMember& member);
    // A regular file member: made with its missing parents, then its data comes
    // through Write (exactly member.size bytes) before EndFile.
    bool BeginFile(const TarMember& member);
    bool Write(const uint8_t* data, size_t len);
    bool EndFile();
    // Gives the directory members their modes (after their contents, so a
    // read-only directory still takes its files).
    bool Finish();
    // Removes what this writer created.
    void Undo() const;
    // After the last file: waits for the digests of the files written and gives
    // them, each of its file as the writer left it (a file replaced by a later
    // member has none; one that could not be read back whole has none).
    std::vector<ExtractedDigest> TakeDigests();
    // Gives up the digests at once (a failed extraction).
    void DropDigests();

    // True when the refusal came from the limit on the bytes written.
    bool OverLimit() const { return overLimit_; }
    const std::string& Error() const { return error_; }
    uint64_t BytesWritten() const { return written_; }
    uint64_t Members() const { return members_; }

  private:
    // The directory of the member's first `count` components, made where missing;
    // -1 on failure.
    int DirectoryOf(const std::vector<std::string>& parts, size_t count);
    int CreateFile(int parent, const std::string& name, const std::string& path, mode_t mode);
    bool Fail(const std::string& why);

    uint64_t maxBytes_;
    uint64_t written_ = 0;
    uint64_t members_ = 0;
    qel::UniqueFd dir_;
    // The last directory looked up (members of one folder come one after another).
    std::string cachedPath_;
    qel::UniqueFd cachedFd_;
    // The file being written.
    qel::UniqueFd file_;
    std::string filePath_;
    mode_t fileMode_ = 0;
    uint64_t fileLeft_ = 0;
    uint64_t fileSize_ = 0;
    // The device writes the file's pages while the rest is inflated, so the flush
    // after the extraction waits for its tail only.
    qel::WritebackPacer writeback_{-1};
    std::vector<std::pair<std::string, mode_t>> dirModes_;
    ExtractionUndo undo_;
    bool overLimit_ = false;
    std::string error_;
    MemberDigestWorker digests_;
};
