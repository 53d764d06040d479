// The extraction runs inside this process and writes relative to the extraction
// directory: it needs no tool of the unit, never follows a link that stands in
// the directory, replaces what stands where a member goes, and reads a gzip
// stream as gzip -d reads it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "install/archive/archive_extract.h"
#include "install/archive/checked_untar.h"
#include "install/installer_result.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"

namespace {

namespace fs = std::filesystem;
using qel_test::ReadFile;
using qel_test::TempDir;

class InProcessExtraction : public ::testing::Test {
  protected:
    // A gzip-compressed archive of `names` (files of `content_`).
    std::string Archive(const std::string& name, const std::vector<std::string>& names) {
        std::vector<std::string> argv = {"tar",        "-c", "-z",           "-f",
                                         root_ / name, "-C", content_.Path()};
        argv.insert(argv.end(), names.begin(), names.end());
        EXPECT_EQ(qel_test::Run(argv), 0);
        return root_ / name;
    }

    TempDir root_;
    TempDir content_;
    TempDir dir_;
};

TEST_F(InProcessExtraction, NeedsNoToolOfTheUnit) {
    fs::create_directories(content_ / "d");
    content_.Write("d/f", "data\n");
    const std::string archive = Archive("a.tar.gz", {"d"});
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "";
    ASSERT_EQ(::setenv("PATH", "/nonexistent", 1), 0);  // no gzip, no tar
    const int whole = OVRA_Untar_Files(nullptr, archive.c_str(), dir_.Path().c_str());
    const int one = OVRA_Untar_Member(archive, root_ / "", "d/f");
    ASSERT_EQ(::setenv("PATH", path.c_str(), 1), 0);
    EXPECT_EQ(whole, 0);
    EXPECT_EQ(one, 0);
    EXPECT_EQ(ReadFile(dir_ / "d/f"), "data\n");
    EXPECT_EQ(ReadFile(root_ / "d/f"), "data\n");
}

// A link that stands in the directory is never followed, whether a member goes
// through it or onto it; what stands where a file goes is replaced.
TEST_F(InProcessExtraction, LinksInTheDirectoryAreNeverFollowed) {
    TempDir outside;
    fs::create_directories(content_ / "sub");
    content_.Write("sub/f", "through\n");
    content_.Write("top", "onto\n");
    const std::string through = Archive("through.tar.gz", {"sub/f"});
    const std::string onto = Archive("onto.tar.gz", {"top"});

    ASSERT_EQ(::symlink(outside.Path().c_str(), (dir_ / "sub").c_str()), 0);
    EXPECT_EQ(OVRA_Untar_Files(nullptr, through.c_str(), dir_.Path().c_str()), PKG_UNTAR_FAILURE);
    EXPECT_TRUE(fs::is_empty(outside.Path()));
    EXPECT_TRUE(fs::is_symlink(dir_ / "sub"));

    const std::string target = outside.Write("target", "kept\n");
    ASSERT_EQ(::symlink(target.c_str(), (dir_ / "top").c_str()), 0);
    EXPECT_EQ(OVRA_Untar_Files(nullptr, onto.c_str(), dir_.Path().c_str()), 0);
    EXPECT_EQ(ReadFile(target), "kept\n");
    EXPECT_FALSE(fs::is_symlink(dir_ / "top"));
    EXPECT_EQ(ReadFile(dir_ / "top"), "onto\n");

    dir_.Write("top", "an older file\n");
    EXPECT_EQ(OVRA_Untar_Files(nullptr, onto.c_str(), dir_.Path().c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / "top"), "onto\n");
}

// Members of a gzip stream that follow one another read as one stream, as gzip
// -d reads them; a stream whose checksum does not match, or that is followed by
// anything else, is refused after the archive's end.
TEST_F(InProcessExtraction, ReadsTheGzipStreamAsGzipDoes) {
    content_.Write("f", std::string(300000, 'x'));
    const std::string tarFile = root_ / "plain.tar";
    ASSERT_EQ(qel_test::Run({"tar", "-c", "-f", tarFile, "-C", content_.Path(), "f"}), 0);
    const std::string bytes = ReadFile(tarFile);
    const std::string first = root_.Write("first", bytes.substr(0, 100000));
    const std::string rest = root_.Write("rest", bytes.substr(100000));
    const std::string joined = root_ / "joined.tar.gz";
    ASSERT_EQ(qel_test::Run({"sh", "-c", "gzip -c \"$0\" > \"$2\" && gzip -c \"$1\" >> \"$2\"",
                             first, rest, joined}),
              0);
    EXPECT_EQ(OVRA_Untar_Files(nullptr, joined.c_str(), dir_.Path().c_str()), 0);
    EXPECT_EQ(ReadFile(dir_ / "f"), std::string(300000, 'x'));

    std::string whole = ReadFile(joined);
    whole[whole.size() - 6] ^= 0x01;  // the last member's CRC
    const std::string badCrc = root_.Write("bad_crc.tar.gz", whole);
    TempDir other;
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Untar_Files(nullptr, badCrc.c_str(), other.Path().c_str()), PKG_UNTAR_FAILURE);
    EXPECT_TRUE(log.Contains("gzip failed"));
    EXPECT_TRUE(fs::is_empty(other.Path()));
}

}  // namespace
