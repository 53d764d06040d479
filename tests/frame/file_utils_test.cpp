/*
 * Exercises the file wrappers on real files, mostly in a temporary directory made for each test,
 * and checks return code, resulting tree and log text together. The wrappers return 0 or -2,
 * except for the file size, where 0 also stands for failure. Names with blanks and shell
 * characters are used to show that a path is treated as one name and not as command text. The last
 * test runs the changing calls as one chain, each step working on what the former left, and counts
 * the durable steps they make.
 */
#include "frame/util/ovra_file_utils.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include "frame/util/ovra_command.h"
#include "platform/durable_step.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"
#include "tests/common/test_files.h"
#include "tests/platform/unitroot_support.h"

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

// The mask drops the file type bits and keeps the permissions along with the set-id and sticky
// bits.
mode_t ModeOf(const std::string& path) {
    struct stat st;
    EXPECT_EQ(0, ::stat(path.c_str(), &st)) << path;
    return st.st_mode & 07777;
}

class FileUtils : public ::testing::Test {
  protected:
    TempDir dir;
    qel::LogCapture log;
};

TEST_F(FileUtils, SingleCallsSucceedAndFailWithTheirTexts) {
    const std::string f = dir / "f";
    WriteFile(f, "x");
    EXPECT_EQ(0, OVRA_Chmod(f.c_str(), 0751));
    EXPECT_EQ(0751u, ModeOf(f));
    EXPECT_EQ(0, OVRA_RenameFile(f.c_str(), (dir / "g").c_str()));
    EXPECT_FALSE(Exists(f));
    EXPECT_EQ(0, OVRA_Unlink((dir / "g").c_str()));
    EXPECT_FALSE(Exists(dir / "g"));

    const std::string missing = dir / "missing";
    EXPECT_EQ(-2, OVRA_RemoveFile(missing.c_str()));
    EXPECT_TRUE(log.Contains("failed to remove: " + missing + ". retStatus= -1"));
    EXPECT_EQ(-2, OVRA_Unlink(missing.c_str()));
    EXPECT_TRUE(log.Contains("failed to unlink: " + missing + ". retStatus= -1"));
    EXPECT_EQ(-2, OVRA_Chmod(missing.c_str(), 0755));
    // The mode is logged in decimal: 0755 is 7*64 + 5*8 + 5 = 493.
    EXPECT_TRUE(
        log.Contains("chmod failed for given path: " + missing + ", mode=493 retStatus= -1"));
    EXPECT_EQ(-2, OVRA_RenameFile(missing.c_str(), f.c_str()));
    EXPECT_TRUE(log.Contains("rename failed from:" + missing + " -> to:" + f + ". retStatus= -1"));
    EXPECT_EQ(-2, OVRA_RemoveFile(nullptr));
    EXPECT_TRUE(log.Contains(" + "));
    EXPECT_TRUE(log.Contains(" - "));
}

// Works as the C function remove does: a file or an empty directory goes, a directory with content
// is refused and left whole. OVRA_Remove_Files is the call that takes trees.
TEST_F(FileUtils, RemoveFileTakesFilesAndEmptyDirectoriesOnly) {
    WriteFile(dir / "f", "x");
    EXPECT_EQ(0, OVRA_RemoveFile((dir / "f").c_str()));
    EXPECT_FALSE(Exists(dir / "f"));

    ASSERT_EQ(0, ::mkdir((dir / "empty").c_str(), 0755));
    EXPECT_EQ(0, OVRA_RemoveFile((dir / "empty").c_str()));
    EXPECT_FALSE(Exists(dir / "empty"));

    ASSERT_EQ(0, ::mkdir((dir / "full").c_str(), 0755));
    WriteFile(dir / "full/inner", "keep");
    EXPECT_EQ(-2, OVRA_RemoveFile((dir / "full").c_str()));
    EXPECT_EQ("keep", ReadFile(dir / "full/inner"));

    EXPECT_EQ(-2, OVRA_Unlink((dir / "full").c_str())) << "unlink never takes a directory";
    EXPECT_TRUE(Exists(dir / "full/inner"));
}

TEST_F(FileUtils, PresenceTests) {
    WriteFile(dir / "file", "");
    ASSERT_EQ(0, ::mkdir((dir / "sub").c_str(), 0755));
    // Expected results by kind of path. OVRA_IsFilePresent answers 0 for a directory too, so it
    // tells whether the path exists and not whether it is a regular file.
    const struct {
        std::string path;
        int isDir;
        int isFile;
    } cases[] = {
        {dir / "sub", 0, 0},
        {dir / "file", -2, 0},
        {dir / "missing", -2, -2},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.isDir, OVRA_IsDirPresent(c.path.c_str())) << c.path;
        // Gives the same answers as OVRA_IsDirPresent in all three cases, hence the shared column.
        EXPECT_EQ(c.isDir, OVRA_ValidatePkgDir(c.path.c_str())) << c.path;
        EXPECT_EQ(c.isFile, OVRA_IsFilePresent(c.path.c_str())) << c.path;
    }
    // The slash binds tighter than the plus, so the path is joined before it is added to the text.
    EXPECT_TRUE(log.Contains("Able to find the directory " + dir / "sub"));
    EXPECT_TRUE(log.Contains("Unable to find the directory " + dir / "file"));
    EXPECT_TRUE(log.Contains("File not present " + dir / "missing"));
    EXPECT_EQ(-2, OVRA_IsDirPresent(nullptr));
    EXPECT_EQ(-2, OVRA_IsFilePresent(nullptr));
}

TEST_F(FileUtils, FileSize) {
    WriteFile(dir / "empty", "");
    WriteFile(dir / "five", "12345");
    // Beyond 4 GiB, without using the space: a sparse file.
    {
        // The descriptor lives in its own block so that the file is closed before its size is
        // asked for.
        qel::UniqueFd fd(::open((dir / "big").c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
        ASSERT_TRUE(fd.Valid());
        ASSERT_EQ(0, ::ftruncate(fd.Get(), 5LL << 30));
    }
    EXPECT_EQ(0u, OVRA_GetFileSize((dir / "empty").c_str()));
    EXPECT_EQ(5u, OVRA_GetFileSize((dir / "five").c_str()));
    // 5 GiB is 5368709120 bytes. A size cut to 32 bits would come out as 1073741824, so the check
    // catches any narrowing on the way.
    EXPECT_EQ(5ull << 30, OVRA_GetFileSize((dir / "big").c_str()));
    EXPECT_TRUE(log.Contains("Size of " + dir / "big" + " is 5368709120"));

    // A missing file and a null path give 0 just as an empty file does; only the log tells them
    // apart.
    EXPECT_EQ(0u, OVRA_GetFileSize((dir / "missing").c_str()));
    EXPECT_TRUE(log.Contains("Error Reading file size "));
    EXPECT_TRUE(log.Contains("Size of " + dir / "missing" + " is 0"));
    EXPECT_EQ(0u, OVRA_GetFileSize(nullptr));
    EXPECT_TRUE(log.Contains("Error Reading file size - invalid file path"));
}

// The mode asked for is reduced by the process mask: 0755 under 022 stays 0755, and under 077 it
// becomes 0700. Callers that need an exact mode have to set it afterwards.
TEST_F(FileUtils, CreateDirHonoursTheCreationMask) {
    // The mask belongs to the whole process, so the old one is kept and set again before the
    // checks run.
    const mode_t old = ::umask(022);
    EXPECT_EQ(0, OVRA_CreateDir((dir / "a").c_str(), 0755));
    ::umask(077);
    EXPECT_EQ(0, OVRA_CreateDir((dir / "b").c_str(), 0755));
    ::umask(old);
    EXPECT_EQ(0755u, ModeOf(dir / "a"));
    EXPECT_EQ(0700u, ModeOf(dir / "b"));
    EXPECT_TRUE(log.Contains("Unable to find the directory " + dir / "a"));
}

TEST_F(FileUtils, CreateDirOnWhatIsThere) {
    ASSERT_EQ(0, ::mkdir((dir / "d").c_str(), 0700));
    WriteFile(dir / "d/inner", "kept");
    // An existing directory counts as success, but its mode is not adjusted: it stays 0700
    // although 0755 was asked for.
    EXPECT_EQ(0, OVRA_CreateDir((dir / "d").c_str(), 0755));
    EXPECT_TRUE(log.Contains("Directory " + dir / "d" + " already present"));
    EXPECT_EQ(0700u, ModeOf(dir / "d"));
    EXPECT_EQ("kept", ReadFile(dir / "d/inner"));

    WriteFile(dir / "plain", "file");
    // Something other than a directory under that name is a failure, unlike the case above.
    EXPECT_EQ(-2, OVRA_CreateDir((dir / "plain").c_str(), 0755));
    EXPECT_TRUE(log.Contains("failed to create directory:" + dir / "plain" + ". retStatus= -1"));
    // Only the last component is created, so a missing parent makes the call fail and leaves
    // nothing behind.
    EXPECT_EQ(-2, OVRA_CreateDir((dir / "no/parent").c_str(), 0755));
    EXPECT_FALSE(Exists(dir / "no"));
}

TEST_F(FileUtils, CopyFileGivesTheWholeFileUnderItsName) {
    std::string content;
    for (int i = 0; i < 300000; ++i) {
        // The pattern repeats every 26 characters, which does not divide the usual power-of-two
        // block sizes, so blocks written in the wrong order would change the content.
        content += static_cast<char>('a' + i % 26);
    }
    WriteFile(dir / "src", content);
    // The target already exists with shorter content, which shows that a copy replaces it.
    WriteFile(dir / "dst", "old content");
    EXPECT_EQ(0, OVRA_CopyFile((dir / "src").c_str(), (dir / "dst").c_str()));
    EXPECT_EQ(content, ReadFile(dir / "dst"));
    // Nothing but the two files: the copier's temporary file is gone.
    int entries = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir.Path())) {
        (void)e;
        ++entries;
    }
    EXPECT_EQ(2, entries);
}

TEST_F(FileUtils, CopyFileFailures) {
    WriteFile(dir / "src", "data");
    EXPECT_EQ(-2, OVRA_CopyFile((dir / "src").c_str(), nullptr));
    EXPECT_EQ(-2, OVRA_CopyFile(nullptr, (dir / "dst").c_str()));
    EXPECT_FALSE(Exists(dir / "dst"));
    EXPECT_EQ(-2, OVRA_CopyFile((dir / "missing").c_str(), (dir / "dst").c_str()));
    EXPECT_TRUE(log.Contains("Transferring contents from " + dir / "missing" + " to " +
                             dir / "dst" + " unsuccessful using blocks."));
    // A failed copy must not leave an empty or partial target that could pass for a real file.
    EXPECT_FALSE(Exists(dir / "dst"));
}

TEST_F(FileUtils, RemoveFilesTakesExactlyThePathGiven) {
    // Blanks and shell characters are part of the one path.
    WriteFile(dir / "a", "1");
    WriteFile(dir / "b", "2");
    WriteFile(dir / "a b", "3");
    // If the path reached a shell, the part between the semicolons would run and create "pwned";
    // the checks below look for it both in the temporary and in the working directory.
    const std::string hostile = dir / "x;touch pwned;";
    WriteFile(hostile, "4");
    EXPECT_EQ(0, OVRA_Remove_Files((dir / "a b").c_str()));
    EXPECT_EQ(0, OVRA_Remove_Files(hostile.c_str()));
    EXPECT_FALSE(Exists(dir / "a b"));
    EXPECT_FALSE(Exists(hostile));
    EXPECT_TRUE(Exists(dir / "a"));
    EXPECT_TRUE(Exists(dir / "b"));
    EXPECT_FALSE(Exists(dir / "pwned"));
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_TRUE(log.Contains("File Present"));
    EXPECT_TRUE(log.Contains("Success in Removing Files"));

    ASSERT_EQ(0, ::mkdir((dir / "tree").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "tree/sub").c_str(), 0755));
    WriteFile(dir / "tree/sub/f", "x");
    // Directories are removed with all they hold, so a wrong path costs a whole tree.
    // OVRA_Remove_SingleFile is the narrower call.
    EXPECT_EQ(0, OVRA_Remove_Files((dir / "tree").c_str()));
    EXPECT_FALSE(Exists(dir / "tree"));
}

TEST_F(FileUtils, RemoveFilesReportsAbsenceAndFailure) {
    // An absent path is reported as -2 even though the log calls it already removed, so callers
    // that only want it gone must allow for that.
    EXPECT_EQ(-2, OVRA_Remove_Files((dir / "missing").c_str()));
    EXPECT_TRUE(log.Contains("File already removed"));
    // The remove tool refuses "." as the last component.
    ASSERT_EQ(0, ::mkdir((dir / "d").c_str(), 0755));
    WriteFile(dir / "d/f", "x");
    EXPECT_EQ(-2, OVRA_Remove_Files((dir / "d/.").c_str()));
    EXPECT_TRUE(log.Contains("Error in Removing Files"));
    EXPECT_TRUE(Exists(dir / "d"));
}

TEST_F(FileUtils, RemoveSingleFileNeverTakesATree) {
    WriteFile(dir / "f", "x");
    EXPECT_EQ(0, OVRA_Remove_SingleFile((dir / "f").c_str()));
    EXPECT_FALSE(Exists(dir / "f"));
    ASSERT_EQ(0, ::mkdir((dir / "d").c_str(), 0755));
    WriteFile(dir / "d/f", "x");
    // The file inside makes the difference visible: OVRA_Remove_Files would have taken this
    // directory.
    EXPECT_EQ(-2, OVRA_Remove_SingleFile((dir / "d").c_str()));
    EXPECT_TRUE(Exists(dir / "d/f"));
    EXPECT_EQ(-2, OVRA_Remove_SingleFile((dir / "missing").c_str()));
    EXPECT_TRUE(log.Contains("File already removed"));
}

TEST_F(FileUtils, RemoveDirectory) {
    ASSERT_EQ(0, ::mkdir((dir / "d").c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((dir / "d/sub").c_str(), 0755));
    // Hidden entries go with the directory; here they are not spared as they can be in
    // OVRA_ClearDir.
    WriteFile(dir / "d/.hidden", "x");
    WriteFile(dir / "d/sub/f", "x");
    EXPECT_EQ(0, OVRA_RemoveDirectory((dir / "d").c_str()));
    EXPECT_FALSE(Exists(dir / "d"));
    EXPECT_TRUE(log.Contains("Command executed"));

    WriteFile(dir / "plain", "x");
    // A plain file is turned away by the directory check before any removal is tried, so it
    // survives.
    EXPECT_EQ(-2, OVRA_RemoveDirectory((dir / "plain").c_str()));
    EXPECT_TRUE(log.Contains("Unable to find the " + dir / "plain" + " directory"));
    EXPECT_TRUE(Exists(dir / "plain"));

    ASSERT_EQ(0, ::mkdir((dir / "e").c_str(), 0755));
    // This path passes the directory check and fails in the remove tool itself, which gives the
    // other log text.
    EXPECT_EQ(-2, OVRA_RemoveDirectory((dir / "e/.").c_str()));
    EXPECT_TRUE(log.Contains("Command not executed"));
}

// Builds a hidden file and a visible one at the top and a hidden one below. What becomes of the
// top-level hidden file separates the two ways of clearing. An ASSERT that fails here leaves only
// this helper, not the calling test.
void FillForClearing(const std::string& d) {
    ASSERT_EQ(0, ::mkdir(d.c_str(), 0755));
    ASSERT_EQ(0, ::mkdir((d + "/sub").c_str(), 0755));
    WriteFile(d + "/.hidden", "h");
    WriteFile(d + "/a", "a");
    WriteFile(d + "/sub/.inner", "i");
}

TEST_F(FileUtils, ClearDirKeepsHiddenEntriesAndTheDirectory) {
    // OVRA_ClearDir behaves differently when the path text contains "mp", which the temporary
    // directory's path does, so this test needs a fixed place elsewhere.
    QUARV_REQUIRE_UNITROOT();  // a folder whose path holds no "mp"
    const std::string d = "/fs/rwdata/cleartest";
    // The fixed path is not cleaned up by the fixture, so remains of an interrupted run are
    // removed before the directory is made.
    std::filesystem::remove_all(d);
    FillForClearing(d);
    EXPECT_EQ(0, OVRA_ClearDir((d + "/").c_str()));
    EXPECT_TRUE(Exists(d + "/.hidden"));
    EXPECT_FALSE(Exists(d + "/a"));
    // Only hidden entries at the top level are kept. A visible subdirectory goes as a whole, with
    // the hidden file inside it.
    EXPECT_FALSE(Exists(d + "/sub"));
    EXPECT_TRUE(log.Contains("Command executed"));
    std::filesystem::remove_all(d);
}

TEST_F(FileUtils, ClearDirOfAPathHoldingMpEmptiesItWhole) {
    const std::string d = dir / "clear";
    // Guards the premise of the test: if the temporary directory lay somewhere without "mp" in its
    // path, the other way of clearing would be used and the result would mislead.
    ASSERT_NE(std::string::npos, d.find("mp"));
    FillForClearing(d);
    EXPECT_EQ(0, OVRA_ClearDir(d.c_str()));
    EXPECT_TRUE(std::filesystem::is_empty(d));
    EXPECT_EQ(-2, OVRA_ClearDir((dir / "missing").c_str()));
    EXPECT_TRUE(log.Contains("Unable to find the " + dir / "missing" + " directory"));
}

TEST_F(FileUtils, DeleteWithPatternRemovesEachMatchWhole) {
    WriteFile(dir / "a_new.img", "1");
    WriteFile(dir / "with blank_new.img", "2");
    // A match is handed on as one literal name. Expanded by a shell, this one would run touch and
    // no longer name the file.
    WriteFile(dir / "$(touch pwned)_new.img", "3");
    WriteFile(dir / "keep.img", "4");
    WriteFile(dir / ".hidden_new.img", "5");
    ASSERT_EQ(0, ::mkdir((dir / "d_new.img").c_str(), 0755));
    WriteFile(dir / "d_new.img/inner", "6");
    EXPECT_EQ(0, OVRA_Delete_Files_With_Pattern((dir / "*_new.img").c_str()));
    EXPECT_TRUE(log.Contains("Success in Removing Files"));
    EXPECT_FALSE(Exists(dir / "a_new.img"));
    EXPECT_FALSE(Exists(dir / "with blank_new.img"));
    EXPECT_FALSE(Exists(dir / "$(touch pwned)_new.img"));
    EXPECT_FALSE(Exists(dir / "d_new.img"));
    EXPECT_TRUE(Exists(dir / "keep.img"));
    EXPECT_TRUE(Exists(dir / ".hidden_new.img")) << "like the shell's \"*\"";
    EXPECT_FALSE(Exists("pwned"));
    EXPECT_FALSE(Exists(dir / "pwned"));
    EXPECT_FALSE(Exists("pwned"));

    // A pattern without a match is a success, unlike OVRA_Remove_Files on a missing path.
    EXPECT_EQ(0, OVRA_Delete_Files_With_Pattern((dir / "*.nothing").c_str()));
    // The other wildcards work as well: "?" stands for the "p" and "[gx]" for the "g" of keep.img.
    EXPECT_EQ(0, OVRA_Delete_Files_With_Pattern((dir / "kee?.im[gx]").c_str()));
    EXPECT_FALSE(Exists(dir / "keep.img"));
}

TEST_F(FileUtils, DeleteWithPatternReportsAFailedRemoval) {
    // ".*" also matches "." and "..", which the remove tool refuses.
    WriteFile(dir / ".h", "x");
    EXPECT_EQ(-2, OVRA_Delete_Files_With_Pattern((dir / ".*").c_str()));
    EXPECT_TRUE(log.Contains("Error in Removing Files"));
    // The refusals do not hold back the rest: .h is gone although the call returns -2, so a
    // failure may come with part of the matches removed.
    EXPECT_FALSE(Exists(dir / ".h"));
    EXPECT_EQ(-2, OVRA_Delete_Files_With_Pattern(nullptr));
}

// The wanted part has to stand at the end of the name. Both first files contain it further in,
// a.older holding ".old" and x.lst.trans.temp holding ".trans", and must not match.
TEST_F(FileUtils, GetFileWithExtensionMatchesTheEnd) {
    const std::string d = dir.Path() + "/";
    WriteFile(d + "a.older", "");
    WriteFile(d + "x.lst.trans.temp", "");
    std::string out = "unchanged";
    EXPECT_EQ(-2, GetFileWithExtension(d, ".old", out));
    EXPECT_EQ(-2, GetFileWithExtension(d, ".trans", out));
    // The output string is written only on a match, so a caller's earlier value survives a
    // failure.
    EXPECT_EQ("unchanged", out);

    WriteFile(d + "install.lst.old", "");
    WriteFile(d + "CU_BOM.lst.trans", "");
    EXPECT_EQ(0, GetFileWithExtension(d, ".old", out));
    EXPECT_EQ(d + "install.lst.old", out);
    EXPECT_EQ(0, GetFileWithExtension(d, ".trans", out));
    EXPECT_EQ(d + "CU_BOM.lst.trans", out);
    EXPECT_TRUE(log.Contains("the .trans files are CU_BOM.lst.trans "));
    // Which name is read first depends on the file system's order, so either one is accepted.
    EXPECT_TRUE(log.Contains("the files are x.lst.trans.temp ") ||
                log.Contains("the files are a.older "));

    // An empty part takes the first entry read, whatever it is.
    EXPECT_EQ(0, GetFileWithExtension(d, "", out));
    // rfind with position 0 tests for a prefix: the result is the directory followed by a name,
    // and the next check makes sure that the name is not empty.
    EXPECT_EQ(0u, out.rfind(d, 0));
    EXPECT_GT(out.size(), d.size());
}

TEST_F(FileUtils, GetFileWithExtensionOfAMissingDirectory) {
    std::string out = "unchanged";
    // The directory is joined to the found name as it stands, which is why callers pass it with
    // its final slash.
    EXPECT_EQ(-2, GetFileWithExtension(dir / "missing/", ".old", out));
    EXPECT_EQ("unchanged", out);
    EXPECT_TRUE(log.Contains("opendir failed No such file or directory"));
}

// Every change a wrapper makes is one durable step (the power-cut tests cut at
// each); a call that changes nothing counts none.
TEST_F(FileUtils, EachChangeIsOneDurableStep) {
    const std::string f = dir / "f";
    const std::string sub = dir / "sub";
    WriteFile(f, "x");
    // Each case gives the expected result and the number of durable steps; the two failing calls
    // and the folder that already exists expect none.
    struct Case {
        const char* name;
        std::function<int()> call;
        int result;
        uint64_t steps;
    };
    // The order cannot be changed. The rename moves f to g, so the second rename finds no f; the
    // copy brings f back from g; the unlink takes g and the remove takes f. The folder cases then
    // share sub, and the last command deletes the f that the shell command has just touched.
    const Case cases[] = {
        {"mode", [&] { return OVRA_Chmod(f.c_str(), 0640); }, 0, 1},
        {"rename", [&] { return OVRA_RenameFile(f.c_str(), (dir / "g").c_str()); }, 0, 1},
        {"failed rename", [&] { return OVRA_RenameFile(f.c_str(), (dir / "h").c_str()); }, -2, 0},
        {"copy", [&] { return OVRA_CopyFile((dir / "g").c_str(), f.c_str()); }, 0, 1},
        {"unlink", [&] { return OVRA_Unlink((dir / "g").c_str()); }, 0, 1},
        {"remove", [&] { return OVRA_RemoveFile(f.c_str()); }, 0, 1},
        {"remove of nothing", [&] { return OVRA_RemoveFile(f.c_str()); }, -2, 0},
        {"new folder", [&] { return OVRA_CreateDir(sub.c_str(), 0755); }, 0, 1},
        {"folder already there", [&] { return OVRA_CreateDir(sub.c_str(), 0755); }, 0, 0},
        {"emptied folder",
         [&] {
             // The folder needs content to be emptied. This write is made by the test's helper and
             // is not counted, so the expected step is the clearing alone.
             WriteFile(sub + "/a", "a");
             return OVRA_ClearDir(sub.c_str());
         },
         0, 1},
        {"tree removed by the remove tool", [&] { return OVRA_Remove_Files(sub.c_str()); }, 0, 1},
        {"shell command", [&] { return OVRA_ExecuteShellCommand(("touch " + f).c_str()); }, 0, 1},
        {"command",
         [&] {
             // The double dash ends the options, so a path that began with a dash would still be
             // taken as a name.
             return OVRA_ExecuteQNXCommand({"rm", "--", f});
         },
         0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter keeps running across calls, so only the difference around one call says
        // anything.
        const uint64_t before = qel::DurableStepCount();
        EXPECT_EQ(c.result, c.call());
        EXPECT_EQ(c.steps, qel::DurableStepCount() - before);
    }
}

}  // namespace
