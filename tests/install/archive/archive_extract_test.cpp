#include "install/archive/archive_extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <string>

#include "frame/ovra_globals.h"
#include "install/archive/checked_untar.h"
#include "install/checks/version_inf.h"
#include "install/checks/version_validation.h"
#include "install/installer_result.h"
#include "install/usb/usb_stick_package.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"

namespace {

namespace fs = std::filesystem;
using qel_test::ReadFile;
using qel_test::TempDir;

// Every entry below `root`: type, permission bits and the content or link target.
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& p = it->path();
        const fs::file_status st = fs::symlink_status(p);
        std::string desc = std::to_string(static_cast<int>(st.type())) + " " +
                           std::to_string(static_cast<unsigned>(st.permissions()) & 07777);
        if (fs::is_symlink(st)) {
            desc += " -> " + fs::read_symlink(p).string();
        } else if (fs::is_regular_file(st)) {
            desc += " " + ReadFile(p.string());
        }
        tree[fs::relative(p, root).string()] = desc;
    }
    return tree;
}

// Bytes that gzip cannot shrink much.
std::string NoisyBytes(size_t n) {
    std::string bytes(n, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return bytes;
}

// A scratch folder with the extraction directory (holding what was there before:
// a file and an empty directory) and a folder that hostile members aim at.
class ArchiveExtract : public ::testing::Test {
  protected:
    void SetUp() override {
        Prepare(dir_);
        fs::create_directory(outside_);
    }
    static void Prepare(const std::string& dir) {
        fs::create_directory(dir);
        qel_test::WriteFile(dir + "/keep", "kept\n");
        fs::create_directory(dir + "/keepdir");
    }
    // With `versionDer` a member "Version.der" follows the sample's members.
    std::string Sample(const std::string& kind, bool versionDer = false) {
        const std::string archive = root_ / (kind + ".tar.gz");
        EXPECT_EQ(
            qel_test::Run({"python3", QUARV_SOURCE_DIR "/tests/install/archive/archive_samples.py",
                           kind, archive, outside_, versionDer ? "version_der" : ""}),
            0)
            << kind;
        return archive;
    }
    // The archive extracted by plain tar into a directory prepared the same way.
    std::map<std::string, std::string> AsTarExtracts(const std::string& archive) {
        const std::string ref = root_ / "ref";
        fs::remove_all(ref);
        Prepare(ref);
        EXPECT_EQ(qel_test::Run({"tar", "-x", "-z", "-f", archive, "-C", ref, "--no-same-owner"}),
                  0);
        return Tree(ref);
    }
    void ExpectRefusedAndNothingWritten(const std::string& archive, const std::string& what) {
        const auto before = Tree(dir_);
        EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir_.c_str()), PKG_UNTAR_FAILURE)
            << what;
        EXPECT_EQ(Tree(dir_), before) << what;
        EXPECT_TRUE(Tree(outside_).empty()) << what;
        EXPECT_FALSE(qel_test::Exists(root_ / "escaped")) << what;
    }

    TempDir root_;
    const std::string dir_ = root_ / "dir";
    const std::string outside_ = root_ / "outside";
};

TEST_F(ArchiveExtract, AcceptedArchivesExtractAsTarDoes) {
    const char* kinds[] = {"gnu", "pax", "gnu_long_name", "ustar_prefix", "after_the_end"};
    for (const char* kind : kinds) {
        const std::string archive = Sample(kind);
        fs::remove_all(dir_);
        Prepare(dir_);
        EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir_.c_str()), 0) << kind;
        const auto tree = Tree(dir_);
        EXPECT_EQ(tree, AsTarExtracts(archive)) << kind;
        EXPECT_GT(tree.size(), 2u) << kind;
    }
}

// Built with the tar tool itself, in both of its header formats.
TEST_F(ArchiveExtract, ArchivesOfTheTarToolExtractAsTarDoes) {
    TempDir content;
    fs::create_directories(content / ("a/b/" + std::string(99, 'p')));
    content.Write("a/b/file", std::string(100000, 'x'));
    content.Write("a/" + std::string(150, 'n'), "long\n");
    content.Write("a/b/" + std::string(99, 'p') + "/" + std::string(80, 'q'), "prefix\n");
    content.Write("top", "");
    ::chmod((content / "top").c_str(), 0750);
    for (const char* format : {"--format=gnu", "--format=posix", "--format=ustar"}) {
        const std::string archive = root_ / "cli.tar.gz";
        // ustar has no room for the 150-character name.
        std::vector<std::string> argv = {"tar",   "-c",   "-z", "-f",
                                         archive, format, "-C", content.Path()};
        if (std::string(format) == "--format=ustar") {
            argv.insert(argv.end(), {"top", "a/b"});
        } else {
            argv.insert(argv.end(), {"top", "a"});
        }
        ASSERT_EQ(qel_test::Run(argv), 0) << format;
        fs::remove_all(dir_);
        Prepare(dir_);
        EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir_.c_str()), 0) << format;
        EXPECT_EQ(Tree(dir_), AsTarExtracts(archive)) << format;
        EXPECT_EQ(ReadFile(dir_ + "/a/b/file"), std::string(100000, 'x')) << format;
    }
}

// Good members come first in most of these: what tar wrote of them is taken back.
TEST_F(ArchiveExtract, RefusedArchivesLeaveTheDirectoryAsItWas) {
    struct Case {
        const char* kind;
        const char* why;  // in the log
    };
    const Case cases[] = {
        {"hard_link", "member type '1'"},
        {"symlink_then_file", "member type '2'"},
        {"dotdot", "member d/../../escaped leaves"},
        {"absolute", "/escaped leaves"},
        {"fifo", "member type '6'"},
        {"device", "member type '3'"},
        {"pax_linkpath", "key linkpath is not accepted"},
        {"pax_path_escapes", "member ../escaped leaves"},
        {"sparse", "member type 'S'"},
        {"contiguous", "member type '7'"},
        {"global_pax", "member type 'g'"},
        {"base256_size", "size is no octal number"},
        {"v7_header", "neither POSIX nor GNU"},
        {"bad_checksum", "checksum does not match"},
        {"lone_zero_block", "a lone zero block"},
        {"no_end_blocks", "could not be read to its end"},
        {"truncated_gzip", "could not be read to its end"},
        {"after_the_gzip", "gzip failed"},
    };
    for (const Case& c : cases) {
        qel::LogCapture log;
        ExpectRefusedAndNothingWritten(Sample(c.kind), c.kind);
        EXPECT_TRUE(log.Contains(c.why)) << c.kind;
    }
}

TEST_F(ArchiveExtract, TheToolsLinksAreRefused) {
    TempDir content;
    content.Write("file", "data\n");
    ASSERT_EQ(::symlink(outside_.c_str(), (content / "ln").c_str()), 0);
    ASSERT_EQ(::link((content / "file").c_str(), (content / "hard").c_str()), 0);
    for (const char* member : {"ln", "hard"}) {
        const std::string archive = root_ / "links.tar.gz";
        ASSERT_EQ(
            qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content.Path(), "file", member}),
            0);
        ExpectRefusedAndNothingWritten(archive, member);
    }
}

TEST_F(ArchiveExtract, NotAnArchive) {
    ExpectRefusedAndNothingWritten(root_.Write("plain.tar.gz", "not gzip at all"), "plain");
    ExpectRefusedAndNothingWritten(root_ / "missing.tar.gz", "missing");
    const std::string empty = root_ / "empty.tar.gz";
    ASSERT_EQ(qel_test::Run({"sh", "-c", "gzip -c </dev/null >\"$0\"", empty}), 0);
    ExpectRefusedAndNothingWritten(empty, "empty");
}

TEST_F(ArchiveExtract, OneMemberIsItsFirstOccurrenceOnly) {
    TempDir first;
    TempDir second;
    first.Write("wanted", "first\n");
    first.Write("other", "other\n");
    second.Write("wanted", "second\n");
    const std::string archive = root_ / "twice.tar";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-f", archive, "-C", first.Path(), "other", "wanted"}),
              0);
    ASSERT_EQ(qel_test::Run({"tar", "-r", "-f", archive, "-C", second.Path(), "wanted"}), 0);
    ASSERT_EQ(qel_test::Run({"gzip", archive}), 0);
    EXPECT_EQ(OVRA_Untar_Member(archive + ".gz", dir_, "wanted"), 0);
    EXPECT_EQ(ReadFile(dir_ + "/wanted"), "first\n");
    EXPECT_FALSE(qel_test::Exists(dir_ + "/other"));
}

// tar stops reading once it has the member; the rest of a large archive must
// neither fail the extraction nor end this process (SIGPIPE).
TEST_F(ArchiveExtract, OneMemberBeforeMuchMore) {
    TempDir content;
    content.Write("wanted", "wanted\n");
    content.Write("big", NoisyBytes(8 << 20));
    const std::string archive = root_ / "big.tar.gz";
    ASSERT_EQ(
        qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content.Path(), "wanted", "big"}),
        0);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(OVRA_Untar_Member(archive, dir_, "wanted"), 0);
        EXPECT_EQ(ReadFile(dir_ + "/wanted"), "wanted\n");
        EXPECT_FALSE(qel_test::Exists(dir_ + "/big"));
    }
}

// A stream cut off after the member: whether gzip reaches the cut before it is cut
// off itself must not decide.
TEST_F(ArchiveExtract, OneMemberBeforeACutIsTaken) {
    TempDir content;
    content.Write("wanted", "wanted\n");
    content.Write("rest", NoisyBytes(64 << 10));
    const std::string whole = root_ / "whole.tar.gz";
    ASSERT_EQ(
        qel_test::Run({"tar", "-c", "-z", "-f", whole, "-C", content.Path(), "wanted", "rest"}), 0);
    const std::string bytes = ReadFile(whole);
    const std::string archive = root_.Write("cut.tar.gz", bytes.substr(0, bytes.size() / 2));
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(OVRA_Untar_Member(archive, dir_, "wanted"), 0);
        EXPECT_EQ(ReadFile(dir_ + "/wanted"), "wanted\n");
    }
    EXPECT_EQ(OVRA_Untar_Files(nullptr, archive.c_str(), dir_.c_str()), PKG_UNTAR_FAILURE);
}

// tar gives up at once on a directory it cannot enter: the writes after that fail
// with EPIPE, which must end neither the extraction's result nor this process.
TEST_F(ArchiveExtract, TarGivingUpEarlyIsAFailure) {
    TempDir content;
    content.Write("wanted", "wanted\n");
    content.Write("big", NoisyBytes(8 << 20));
    const std::string archive = root_ / "big.tar.gz";
    ASSERT_EQ(
        qel_test::Run({"tar", "-c", "-z", "-f", archive, "-C", content.Path(), "big", "wanted"}),
        0);
    EXPECT_FALSE(OVRA_CheckedUntar(archive, root_ / "gone", ""));
    EXPECT_FALSE(OVRA_CheckedUntar(archive, root_ / "gone", "wanted"));
    EXPECT_FALSE(qel_test::Exists(root_ / "gone"));
}

TEST_F(ArchiveExtract, OneMemberRefused) {
    const auto before = Tree(dir_);
    // A link before the member, a member that is absent, a directory, an unsafe name.
    EXPECT_EQ(OVRA_Untar_Member(Sample("symlink_then_file"), dir_, "ln/escaped"), -2);
    EXPECT_EQ(OVRA_Untar_Member(Sample("gnu"), dir_, "absent"), -2);
    EXPECT_EQ(OVRA_Untar_Member(Sample("gnu"), dir_, "d"), -2);
    EXPECT_EQ(OVRA_Untar_Member(Sample("dotdot"), dir_, "d/../../escaped"), -2);
    EXPECT_EQ(OVRA_Untar_Member(Sample("truncated_gzip"), dir_, "keepdir/new"), -2);
    EXPECT_EQ(Tree(dir_), before);
    EXPECT_TRUE(Tree(outside_).empty());
    // What comes after the member is never read: the hard link there does not matter.
    EXPECT_EQ(OVRA_Untar_Member(Sample("hard_link"), dir_, "d/sub/deep.txt"), 0);
    EXPECT_EQ(ReadFile(dir_ + "/d/sub/deep.txt"), "deep\n");
}

// The first read of a package (its signed version file, from the cache or the
// stick) passes the gate as well: a hostile member before the file refuses the
// package before anything of it is used.
TEST_F(ArchiveExtract, TheVersionFileIsReadThroughTheGate) {
    const char* hostile[] = {
        "symlink_then_file", "hard_link", "dotdot", "absolute", "fifo", "device", "pax_linkpath"};
    for (const char* kind : hostile) {
        qel::LogCapture log;
        const std::string archive = Sample(kind, true);
        EXPECT_FALSE(OVRA_ExtractVersionDer(archive)) << kind;
        EXPECT_FALSE(qel_test::Exists(OVRA_EXTRACTED_VERSION_DER)) << kind;
        EXPECT_TRUE(Tree(outside_).empty()) << kind;
        EXPECT_TRUE(log.Contains("refused")) << kind;
        OVRA_InfData record;
        EXPECT_EQ(OVRA_ReadStickVersionFile(nullptr, archive, record), UNSIGN_ERROR) << kind;
    }
    EXPECT_TRUE(OVRA_ExtractVersionDer(Sample("gnu", true)));
    EXPECT_EQ(ReadFile(OVRA_EXTRACTED_VERSION_DER), "signed version\n");
    EXPECT_FALSE(qel_test::Exists("/tmp/top.txt"));
}

}  // namespace
