/*
 * Runs the package digest functions on real files in temporary folders and takes the expected
 * digests from the host's sha256sum, so the code under test never supplies its own answer. The
 * first tests cover a single file's digest and the comparison of two digest strings. The
 * VerifyHash fixture then builds a record of three files with their digests, which its tests check
 * as a whole or by one index after changing one thing at a time.
 */
#include "install/checks/package_hash.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "platform/kxlog.h"
#include "tests/common/test_files.h"

using qel_test::Sha256sum;
using qel_test::TempDir;
using qel_test::WriteFile;

namespace {

const char kEmptySha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// 131 * 512 is a multiple of 256, so without i / 512 each 512-byte block would repeat the one
// before. With it, byte 0 is 0 and byte 512 is 1, so losing or swapping neighbouring blocks
// changes the digest.
std::string Pattern(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) {
        data[i] = static_cast<char>((i * 131 + i / 512) & 0xFF);
    }
    return data;
}

}  // namespace

// Sizes around the 512-byte block and 32 KiB run boundaries, each checked
// against the host's sha256sum.
TEST(PackageHash, DigestMatchesSha256sum) {
    TempDir dir;
    // 512 * 64 is 32768, one full run. 512 * 64 * 3 + 700 gives three runs, one whole block and a
    // last block of 188 bytes.
    const size_t sizes[] = {
        1, 100, 511, 512, 1024, 512 * 64 - 1, 512 * 64, 512 * 64 + 1, 512 * 64 * 3 + 700, 1000000};
    for (size_t size : sizes) {
        const std::string path = dir / ("f" + std::to_string(size));
        WriteFile(path, Pattern(size));
        const std::string digest = OVRA_Calculate_Hash_Value(path);
        // The length check keeps two empty strings from passing as equal digests.
        EXPECT_EQ(digest.size(), 64u) << size;
        EXPECT_EQ(digest, Sha256sum(path)) << size;
    }
}

TEST(PackageHash, EmptyFileHasTheDigestOfNoBytes) {
    TempDir dir;
    WriteFile(dir / "empty", "");
    EXPECT_EQ(OVRA_Calculate_Hash_Value(dir / "empty"), kEmptySha256);
    // Checks the constant itself against the host tool.
    EXPECT_EQ(Sha256sum(dir / "empty"), kEmptySha256);
}

TEST(PackageHash, MissingFileOrDirectoryGivesNoDigest) {
    TempDir dir;
    qel::LogCapture log;
    EXPECT_EQ(OVRA_Calculate_Hash_Value(dir / "absent"), "");
    EXPECT_TRUE(log.Contains("SWHOOK:: opening a file / stat failed: " + (dir / "absent")));
    // A directory opens and stats but cannot be read as bytes.
    WriteFile(dir / "x", "x");
    EXPECT_EQ(OVRA_Calculate_Hash_Value(dir.Path()), "");
}

TEST(PackageHash, CompareIsExactAndEmptyNeverMatches) {
    const std::string good = kEmptySha256;
    std::string upper = good;
    for (char& c : upper) {
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    }
    // A difference in letter case, a shorter or a longer stored value all count as a mismatch. Two
    // empty strings do too, so a digest that could not be computed never matches a missing one.
    struct Case {
        std::string stored, computed;
        int result;
    } cases[] = {
        {good, good, 0},        {upper, good, -2}, {good.substr(0, 10), good, -2},
        {good + "0", good, -2}, {"", good, -2},    {good, "", -2},
        {"", "", -2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OVRA_Compare_Hash_Value(c.stored, c.computed), c.result)
            << c.stored << " / " << c.computed;
    }
    qel::LogCapture log;
    OVRA_Compare_Hash_Value(good, good);
    EXPECT_TRUE(log.Contains("SWHOOK::hashed values matched."));
    OVRA_Compare_Hash_Value(good, "");
    EXPECT_TRUE(log.Contains("SWHOOK::hashed values do not match."));
}

// The record lists files of 1000, 1600 and 2200 bytes in slots 0 to 2. GoogleTest builds a new
// fixture for each test, so changes to the record or the folder do not carry over.
class VerifyHash : public ::testing::Test {
  protected:
    void SetUp() override {
        for (int i = 0; i < 3; ++i) {
            const std::string name = "file" + std::to_string(i) + ".bin";
            WriteFile(dir_ / name, Pattern(1000 + 600 * i));
            record_.file_name[i] = name;
            record_.hash_value[i] = Sha256sum(dir_ / name);
        }
        record_.file_count = 3;
    }
    // The final slash is part of what Verify_HashValue expects; RefusedRecords shows the refusal
    // without it.
    std::string Directory() const { return dir_.Path() + "/"; }

    TempDir dir_;
    OVRA_InfData record_;
};

TEST_F(VerifyHash, AllFilesMatch) {
    EXPECT_EQ(Verify_HashValue(&record_, Directory()), 0);
}

TEST_F(VerifyHash, SecondFileMismatchStopsBeforeTheThird) {
    // Swaps the first digit for one that is sure to differ: 'a' becomes 'b', anything else becomes
    // 'a'.
    record_.hash_value[1][0] = record_.hash_value[1][0] == 'a' ? 'b' : 'a';
    qel::LogCapture log;
    EXPECT_EQ(Verify_HashValue(&record_, Directory()), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_TRUE(log.Contains("Hash Value calculated for file1.bin"));
    EXPECT_FALSE(log.Contains("Hash Value calculated for file2.bin"));
}

TEST_F(VerifyHash, RefusedRecords) {
    EXPECT_EQ(Verify_HashValue(&record_, dir_.Path()), SIGN_HASH_VALUE_MISMATCH)
        << "a directory without its final / names other files";
    EXPECT_EQ(Verify_HashValue(nullptr, Directory()), SIGN_HASH_VALUE_MISMATCH);
    OVRA_InfData none;
    EXPECT_EQ(Verify_HashValue(&none, Directory()), SIGN_HASH_VALUE_MISMATCH);
    // Files 0 and 1 still match here, so the refusal comes from the shortened third digest.
    record_.hash_value[2] = record_.hash_value[2].substr(0, 10);
    EXPECT_EQ(Verify_HashValue(&record_, Directory()), SIGN_HASH_VALUE_MISMATCH);
}

TEST_F(VerifyHash, EmptyListedFilePassesWithTheEmptyDigest) {
    WriteFile(dir_ / "empty.img", "");
    record_.file_name[3] = "empty.img";
    record_.hash_value[3] = kEmptySha256;
    // The count has to rise with the new entry, or slot 3 would lie outside the list.
    record_.file_count = 4;
    EXPECT_EQ(Verify_HashValue(&record_, Directory()), 0);
}

TEST_F(VerifyHash, MapFile) {
    // The index picks the stored digest and the path picks the file, so file1.bin fails against
    // slot 2. Index 10 lies past the three listed files.
    EXPECT_EQ(Verify_HashValue_for_Map(&record_, dir_ / "file2.bin", 2), 0);
    EXPECT_EQ(Verify_HashValue_for_Map(&record_, dir_ / "file1.bin", 2), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_EQ(Verify_HashValue_for_Map(&record_, dir_ / "absent", 2), SIGN_HASH_VALUE_MISMATCH);
    EXPECT_EQ(Verify_HashValue_for_Map(&record_, dir_ / "file2.bin", 10), SIGN_HASH_VALUE_MISMATCH);
}

// Offsets past 4 GiB: a sparse file whose size is not a multiple of 512.
TEST(PackageHash, FileBeyondFourGiB) {
    TempDir dir;
    const std::string path = dir / "big.img";
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        // Writing after a seek past the end leaves a hole, so little disk space is used. The size
        // is 4294967296 + 1000 + 18 bytes, which leaves 506 bytes in the last block.
        ASSERT_EQ(fseeko(f, (off_t{1} << 32) + 1000, SEEK_SET), 0);
        ASSERT_EQ(std::fwrite("tail of a big file", 1, 18, f), 18u);
        ASSERT_EQ(std::fclose(f), 0);
    }
    EXPECT_EQ(OVRA_Calculate_Hash_Value(path), Sha256sum(path));
}
