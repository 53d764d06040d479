#include "install/archive/checked_untar.h"

#include "frame/util/ovra_fs_flush.h"
#include "install/archive/checked_pass.h"
#include "install/archive/extracted_digests.h"
#include "install/archive/gzip_source.h"
#include "install/archive/piece_reader.h"
#include "platform/durable_step.h"
#include "platform/kxlog.h"

namespace {

const char* EndText(PassEnd end) {
    switch (end) {
        case PassEnd::kTruncated:
            return "stream cut off";
        case PassEnd::kReadError:
            return "stream unreadable";
        default:
            return "";
    }
}

}  // namespace

bool OVRA_CheckedUntar(const std::string& archive, const std::string& dir,
                       const std::string& member, uint64_t maxBytes) {
    MemberWriter writer(maxBytes);
    if (!writer.Open(dir)) {
        KXLOG_ERR("SWHOOK:: No extraction of %s: %s", archive.c_str(), writer.Error().c_str());
        return false;
    }
    GzipSource gzip;
    PassResult pass;
    const bool opened = gzip.Open(archive);
    // A whole archive is inflated a piece ahead of its writing; a single member's
    // extraction reads no piece past the one its data ends in.
    PieceReader source(gzip, opened && member.empty());
    if (opened) {
        pass = OVRA_CheckedPass(source, writer, member);
    } else {
        pass.end = PassEnd::kReadError;
        pass.why = gzip.Error();
    }
    bool ok = false;
    switch (pass.end) {
        case PassEnd::kArchiveEnd:
            // The stream's own checks (length, CRC, nothing after it) decide as well.
            ok = source.Finish();
            if (!ok) {
                KXLOG_ERR("SWHOOK:: gzip failed on %s: %s", archive.c_str(),
                          source.Error().c_str());
            }
            break;
        case PassEnd::kMemberEnd:
            // What follows the member is not read: the caller's signature or hash
            // check vouches for the member.
            ok = true;
            break;
        case PassEnd::kRefused:
            KXLOG_ERR("SWHOOK:: Archive %s refused: %s", archive.c_str(), pass.why.c_str());
            break;
        case PassEnd::kTruncated:
        case PassEnd::kReadError:
            KXLOG_ERR("SWHOOK:: Archive %s could not be read to its end: %s%s%s", archive.c_str(),
                      EndText(pass.end), pass.why.empty() ? "" : ": ", pass.why.c_str());
            break;
        case PassEnd::kWriteError:
        case PassEnd::kNoMember:
            KXLOG_ERR("SWHOOK:: Archive %s could not be extracted: %s", archive.c_str(),
                      pass.why.c_str());
            break;
    }
    if (ok && !writer.Finish()) {
        KXLOG_ERR("SWHOOK:: Archive %s could not be extracted: %s", archive.c_str(),
                  writer.Error().c_str());
        ok = false;
    }
    if (!ok) {
        writer.DropDigests();
        writer.Undo();
    }
    // Flushed before anything goes on, as after every change the unit makes.
    OVRA_FlushFileSystems();
    qel::DurableStep("extracted", archive + " into " + dir);
    if (ok) {
        // The digests stand for the files only once the whole extraction succeeded;
        // the last of them were read back while the file systems were flushed.
        OVRA_CommitExtractedDigests(writer.TakeDigests());
        KXLOG_INFO("SWHOOK:: Extracted %s into %s: %llu members, %llu bytes", archive.c_str(),
                   dir.c_str(), static_cast<unsigned long long>(writer.Members()),
                   static_cast<unsigned long long>(writer.BytesWritten()));
    } else {
        KXLOG_ERR("SWHOOK:: Extraction of %s into %s failed", archive.c_str(), dir.c_str());
    }
    return ok;
}
