/*
 * Runs the folder cleaners on real trees inside a scratch folder. A shared builder fills a folder
 * with hidden entries, nested folders, awkward names, a FIFO and links to a sibling folder. The
 * tests then list what is left and read the sibling's file, which shows whether a link was removed
 * or followed. Further cases cover paths that are no folder and a tree beyond the depth limit.
 */
#include "platform/utility_delete_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "platform/unique_fd.h"
#include "tests/common/test_files.h"

namespace {

using qel_test::Exists;
using qel_test::ReadFile;
using qel_test::TempDir;
using qel_test::WriteFile;

// Lists a folder by name without the two dot entries. A folder that can't be opened also gives an
// empty list, so an emptiness check needs a separate look at the folder itself.
std::vector<std::string> Entries(const std::string& dir) {
    std::vector<std::string> names;
    DIR* d = ::opendir(dir.c_str());
    if (d == nullptr) {
        return names;
    }
    while (struct dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") {
            names.push_back(n);
        }
    }
    ::closedir(d);
    // readdir promises no order, so sorting is what lets the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// A folder holding hidden and plain entries, a tree, odd names and links leading out.
void Populate(const std::string& root, const std::string& outside) {
    // mkdir fails on an existing path, so the root must be new.
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    WriteFile(root + "/.hidden", "h");
    WriteFile(root + "/a", "a");
    // Blanks, a semicolon, a substitution and a wildcard would all be misread if the name ever
    // went through a shell.
    WriteFile(root + "/name with blanks;$(x)*", "n");
    ASSERT_EQ(::mkdir((root + "/sub").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/sub/deeper").c_str(), 0700), 0);
    WriteFile(root + "/sub/.inner", "i");
    WriteFile(root + "/sub/deeper/file", "f");
    ASSERT_EQ(::mkdir((root + "/.hiddendir").c_str(), 0755), 0);
    WriteFile(root + "/.hiddendir/x", "x");
    // One link sits at the top and one a level down, so that both the first level and the
    // recursion meet one.
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/link-to-outside").c_str()), 0);
    ASSERT_EQ(::symlink(outside.c_str(), (root + "/sub/link-to-outside").c_str()), 0);
    // Opening a FIFO for reading can block without a writer, so this entry must be removed without
    // such an open.
    ASSERT_EQ(::mkfifo((root + "/fifo").c_str(), 0600), 0);
}

TEST(UtilityDeleteFiles, EmptiesTheFolderAndNothingOutsideIt) {
    TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep", "keep");
    const std::string root = dir / "tmp area";
    Populate(root, outside);

    // The first call passes a trailing slash and the second, below, does not; both spellings must
    // work, here with a blank in the folder's name.
    EXPECT_EQ(UtilityDeleteFiles((root + "/").c_str()), 0);
    EXPECT_TRUE(Entries(root).empty());
    struct stat st;
    ASSERT_EQ(::stat(root.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << "the folder itself stays";
    EXPECT_EQ(ReadFile(outside + "/keep"), "keep") << "a link was followed";

    EXPECT_EQ(UtilityDeleteFiles(root.c_str()), 0) << "an empty folder is fine";
}

// Hidden names are spared only at the top level: "sub" disappears although it holds ".inner",
// while ".hiddendir" stays with its contents.
TEST(UtilityDeleteFiles, VisibleVariantKeepsHiddenEntriesOfTheFolder) {
    TempDir dir;
    const std::string outside = dir / "outside";
    ASSERT_EQ(::mkdir(outside.c_str(), 0755), 0);
    WriteFile(outside + "/keep", "keep");
    const std::string root = dir / "extract";
    Populate(root, outside);

    EXPECT_EQ(UtilityDeleteVisibleFiles(root.c_str()), 0);
    EXPECT_EQ(Entries(root), (std::vector<std::string>{".hidden", ".hiddendir"}));
    EXPECT_EQ(Entries(root + "/.hiddendir"), (std::vector<std::string>{"x"}));
    EXPECT_EQ(ReadFile(outside + "/keep"), "keep");
}

// A missing path, a plain file, a link to a file and an empty path must each give -1 with errno
// set, and the file must survive.
TEST(UtilityDeleteFiles, RefusesWhatIsNoFolder) {
    TempDir dir;
    WriteFile(dir / "file", "x");
    ASSERT_EQ(::symlink((dir / "file").c_str(), (dir / "link").c_str()), 0);
    for (const std::string& path : {dir / "missing", dir / "file", dir / "link", std::string()}) {
        // Clearing errno in each round proves that the value comes from this call and not from the
        // one before.
        errno = 0;
        EXPECT_EQ(UtilityDeleteFiles(path.c_str()), -1) << path;
        EXPECT_NE(errno, 0) << path;
    }
    EXPECT_EQ(UtilityDeleteFiles(nullptr), -1);
    EXPECT_EQ(ReadFile(dir / "file"), "x");
}

// Builds a chain of folders five levels deeper than the limit. The call must report ELOOP yet
// still remove the plain file beside the chain.
TEST(UtilityDeleteFiles, TooDeepTreeFailsAndTheRestIsRemoved) {
    TempDir dir;
    const std::string root = dir / "root";
    ASSERT_EQ(::mkdir(root.c_str(), 0755), 0);
    WriteFile(root + "/plain", "p");
    qel::UniqueFd cur(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < kUtilityDeleteMaxDepth + 5; ++i) {
        ASSERT_EQ(::mkdirat(cur.Get(), "d", 0755), 0);
        // openat runs on the old descriptor before Reset takes the new one, as arguments are
        // evaluated first. Going down by descriptor avoids ever-longer path strings.
        cur.Reset(::openat(cur.Get(), "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        ASSERT_TRUE(cur.Valid());
    }
    cur.Reset();
    errno = 0;
    EXPECT_EQ(UtilityDeleteFiles(root.c_str()), -1);
    EXPECT_EQ(errno, ELOOP);
    EXPECT_FALSE(Exists(root + "/plain"));
}

}  // namespace
