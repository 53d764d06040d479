// The SHA-256 of every file an extraction writes comes out of the extraction
// itself: the hash check takes it instead of reading the file again, but only
// for a file that still stands exactly as it was written, only once, and only
// after an extraction that succeeded.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "install/archive/checked_untar.h"
#include "install/archive/extracted_digests.h"
#include "install/archive/member_writer.h"
#include "install/checks/package_hash.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"

namespace {

namespace fs = std::filesystem;
using qel_test::ReadFile;
using qel_test::Sha256sum;
using qel_test::TempDir;

// Bytes that do not repeat within a block, so a block read at the wrong place shows.
std::string Pattern(size_t size, unsigned seed) {
    std::string data(size, '\0');
    uint32_t x = 2463534242u + seed;
    for (size_t i = 0; i < size; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        data[i] = static_cast<char>(x & 0xFF);
    }
    return data;
}

FileIdentity IdentityOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return OVRA_FileIdentity(st);
}

struct Hashed {
    std::string digest;
    bool fromExtraction = false;
};

// The digest the hash check gives, and whether it took it from the extraction.
Hashed HashCheck(const std::string& path) {
    qel::LogCapture log;
    Hashed h;
    h.digest = OVRA_Calculate_Hash_Value(path);
    h.fromExtraction =
        log.Contains("SWHOOK:: Hash value of " + path + " comes from its extraction");
    EXPECT_TRUE(log.Contains("SWHOOK::Calculated Hash value is " + h.digest)) << path;
    return h;
}

class ExtractionDigests : public ::testing::Test {
  protected:
    TempDir root_;
    TempDir content_;
    TempDir dir_;
};

// An empty file, one under a block, one of many blocks that the worker reads
// behind the writer, files in folders, and a name that comes twice (the later
// member stands): each digest is that of the file's bytes.
TEST_F(ExtractionDigests, EachFileWrittenHasTheDigestOfItsBytes) {
    fs::create_directories(content_ / "d/e");
    content_.Write("empty", "");
    content_.Write("small", Pattern(1000, 1));
    content_.Write("d/big", Pattern(6 * 1024 * 1024 + 123, 2));
    content_.Write("d/e/other", Pattern(70000, 3));
    content_.Write("dup", Pattern(3000, 4));
    TempDir later;
    later.Write("dup", Pattern(5000, 5));
    const std::string archive = root_ / "a.tar.gz";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content_.Path(), "empty",
                             "small", "d", "dup", "-C", later.Path(), "dup"}),
              0);
    ASSERT_TRUE(OVRA_CheckedUntar(archive, dir_.Path(), ""));
    EXPECT_EQ(ReadFile(dir_ / "dup"), Pattern(5000, 5));
    for (const char* name : {"empty", "small", "d/big", "d/e/other", "dup"}) {
        SCOPED_TRACE(name);
        const Hashed h = HashCheck(dir_ / name);
        EXPECT_TRUE(h.fromExtraction);
        EXPECT_EQ(h.digest, Sha256sum(dir_ / name));
    }
    // One member alone has its digest too.
    TempDir one;
    ASSERT_TRUE(OVRA_CheckedUntar(archive, one.Path(), "d/big"));
    const Hashed h = HashCheck(one / "d/big");
    EXPECT_TRUE(h.fromExtraction);
    EXPECT_EQ(h.digest, Sha256sum(one / "d/big"));
}

// A file rewritten with other bytes of its size, or touched, is read again; a
// digest serves once, and the file is read the next time.
TEST_F(ExtractionDigests, AFileChangedSinceOrHashedBeforeIsRead) {
    content_.Write("rewritten", Pattern(100000, 6));
    content_.Write("touched", Pattern(5000, 7));
    content_.Write("twice", Pattern(20000, 8));
    const std::string archive = root_ / "a.tar.gz";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content_.Path(), "rewritten",
                             "touched", "twice"}),
              0);
    ASSERT_TRUE(OVRA_CheckedUntar(archive, dir_.Path(), ""));

    const std::string rewritten = dir_ / "rewritten";
    const FileIdentity before = IdentityOf(rewritten);
    // The file system must tell the two states apart: rewritten until its times do.
    for (int i = 0; i < 1000 && IdentityOf(rewritten) == before; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(i == 0 ? 0 : 1));
        qel_test::WriteFile(rewritten, Pattern(100000, 9));
    }
    ASSERT_FALSE(IdentityOf(rewritten) == before);
    Hashed h = HashCheck(rewritten);
    EXPECT_FALSE(h.fromExtraction);
    EXPECT_EQ(h.digest, Sha256sum(rewritten));

    const std::string touched = dir_ / "touched";
    const struct timespec times[2] = {{1000, 0}, {1000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
    h = HashCheck(touched);
    EXPECT_FALSE(h.fromExtraction);
    EXPECT_EQ(h.digest, Sha256sum(touched));

    const std::string twice = dir_ / "twice";
    h = HashCheck(twice);
    EXPECT_TRUE(h.fromExtraction);
    EXPECT_EQ(h.digest, Sha256sum(twice));
    h = HashCheck(twice);
    EXPECT_FALSE(h.fromExtraction);
    EXPECT_EQ(h.digest, Sha256sum(twice));
}

// Whether the stream fails after every file was written and hashed (its gzip
// checksum) or a member goes beyond the limit, no digest is kept.
TEST_F(ExtractionDigests, AFailedExtractionKeepsNoDigest) {
    content_.Write("a", Pattern(2 * 1024 * 1024, 10));
    content_.Write("b", Pattern(4000, 11));
    const std::string good = root_ / "good.tar.gz";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-z", "-f", good, "-C", content_.Path(), "a", "b"}), 0);
    std::string bytes = ReadFile(good);
    bytes[bytes.size() - 6] ^= 0x01;  // the gzip member's CRC
    const std::string badCrc = root_.Write("bad_crc.tar.gz", bytes);
    struct Case {
        std::string archive;
        uint64_t limit;
    } cases[] = {{badCrc, MemberWriter::kNoLimit}, {good, 2 * 1024 * 1024 + 10}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.archive + " " + std::to_string(c.limit));
        const size_t kept = OVRA_ExtractedDigestCount();
        EXPECT_FALSE(OVRA_CheckedUntar(c.archive, dir_.Path(), "", c.limit));
        EXPECT_EQ(OVRA_ExtractedDigestCount(), kept);
        EXPECT_TRUE(fs::is_empty(dir_.Path()));
    }
}

// The writer with its digest worker, member by member: a file that a later
// member of its name replaces, or that is cut short behind the writer's back,
// gets no digest; the others get the digest of what stands in them, with the
// identity the file has.
TEST(MemberWriterDigests, OnlyFilesStandingAsWrittenHaveADigest) {
    TempDir dir;
    MemberWriter writer;
    ASSERT_TRUE(writer.Open(dir.Path()));
    std::map<std::string, std::string> contents;
    auto write = [&](const std::string& name, const std::string& data) {
        TarMember m;
        m.name = name;
        m.size = data.size();
        m.mode = 0640;
        ASSERT_TRUE(writer.BeginFile(m));
        // In pieces as the pass writes them.
        for (size_t at = 0; at < data.size(); at += 64 * 1024) {
            const size_t n = std::min<size_t>(64 * 1024, data.size() - at);
            ASSERT_TRUE(writer.Write(reinterpret_cast<const uint8_t*>(data.data()) + at, n));
        }
        if (name == "cut") {
            ASSERT_EQ(::truncate((dir / name).c_str(), 1024 * 1024), 0);
        }
        ASSERT_TRUE(writer.EndFile());
        contents[name] = data;
    };
    write("f", Pattern(300000, 12));
    write("cut", Pattern(3 * 1024 * 1024, 13));
    write("f", Pattern(200000, 14));
    write("g", Pattern(5 * 1024 * 1024, 15));
    write("h", "");
    ASSERT_TRUE(writer.Finish());
    const std::vector<ExtractedDigest> digests = writer.TakeDigests();

    std::map<std::string, std::string> found;
    for (const ExtractedDigest& d : digests) {
        for (const char* name : {"f", "cut", "g", "h"}) {
            if (d.identity == IdentityOf(dir / name)) {
                EXPECT_EQ(found.count(name), 0u) << name;
                found[name] = d.digest;
            }
        }
    }
    EXPECT_EQ(digests.size(), 3u);
    EXPECT_EQ(found.count("cut"), 0u);
    for (const char* name : {"f", "g", "h"}) {
        EXPECT_EQ(ReadFile(dir / name), contents[name]) << name;
        EXPECT_EQ(found[name], Sha256sum(dir / name)) << name;
    }
}

// The registry keeps the newest digests, one per file, hands each out once and
// only for the exact identity, and drops what stands for a file in another state.
TEST(ExtractedDigestRegistry, KeepsTheNewestOncePerFileAndState) {
    // A device no real file of the test is on.
    auto identity = [](uint64_t inode, int64_t changed) {
        FileIdentity id;
        id.device = 0xFFFFFFF0u;
        id.inode = inode;
        id.size = 10;
        id.modifiedNs = 5;
        id.changedNs = changed;
        return id;
    };
    const size_t extra = 44;
    std::vector<ExtractedDigest> many;
    for (uint64_t i = 0; i < kOvraExtractedDigestsMax + extra; ++i) {
        many.push_back({identity(i + 1, 1), "digest" + std::to_string(i + 1)});
    }
    OVRA_CommitExtractedDigests(many);
    EXPECT_EQ(OVRA_ExtractedDigestCount(), kOvraExtractedDigestsMax);
    std::string digest;
    for (uint64_t i = 0; i < many.size(); ++i) {
        SCOPED_TRACE(i);
        const bool kept = i >= extra;
        EXPECT_EQ(OVRA_TakeExtractedDigest(many[i].identity, &digest), kept);
        if (kept) {
            EXPECT_EQ(digest, many[i].digest);
        }
        EXPECT_FALSE(OVRA_TakeExtractedDigest(many[i].identity, &digest));
    }

    // The same file committed again: the later digest stands.
    OVRA_CommitExtractedDigests({{identity(1, 1), "earlier"}});
    OVRA_CommitExtractedDigests({{identity(1, 2), "later"}});
    EXPECT_TRUE(OVRA_TakeExtractedDigest(identity(1, 2), &digest));
    EXPECT_EQ(digest, "later");
    EXPECT_FALSE(OVRA_TakeExtractedDigest(identity(1, 1), &digest));
    // Asked for in another state: nothing, and nothing later either.
    OVRA_CommitExtractedDigests({{identity(2, 1), "two"}});
    EXPECT_FALSE(OVRA_TakeExtractedDigest(identity(2, 3), &digest));
    EXPECT_FALSE(OVRA_TakeExtractedDigest(identity(2, 1), &digest));
    // Forgotten.
    OVRA_CommitExtractedDigests({{identity(3, 1), "three"}});
    OVRA_ForgetExtractedDigest(identity(3, 9));
    EXPECT_FALSE(OVRA_TakeExtractedDigest(identity(3, 1), &digest));
}

}  // namespace
