// What waits for activation when an installation begins stays when it is taken
// back; what came after goes, also after a restart in between.
#include "install/sequence/pending_activation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "frame/util/ovra_cache_paths.h"
#include "tests/common/test_files.h"
#include "tests/install/installer_support.h"
#include "tests/platform/unitroot_support.h"

namespace {

using qel_test::Exists;
using qel_test::WriteFile;

const std::string kEarlierImage = "/fs/images/earlier_new.img";
const std::string kEarlierRecord = std::string(OVRA_PENDING_DIR) + "QPN-E_Version.inf";
const std::string kOwnImage = "/fs/images/own_new.img";
const std::string kOwnRecord = std::string(OVRA_PENDING_DIR) + "QPN-O_Version.inf";
const std::string kNote = std::string(OVRA_INSTALL_CACHE_DIR) + ".activation_before";

class PendingActivation : public ::testing::Test {
  protected:
    void SetUp() override {
        QUARV_REQUIRE_UNITROOT();
        install_test::MakeUnitFolders();
        WriteFile(kEarlierImage, "earlier");
        WriteFile(kEarlierRecord, "earlier");
    }
    void TearDown() override {
        for (const std::string& path :
             {kEarlierImage, kEarlierRecord, kOwnImage, kOwnRecord, kNote}) {
            std::filesystem::remove(path);
        }
    }
    static void WriteOwn() {
        WriteFile(kOwnImage, "own");
        WriteFile(kOwnRecord, "own");
    }
};

TEST_F(PendingActivation, OnlyWhatCameAfterTheNoteIsTakenBack) {
    OVRA_NoteActivationBefore();
    WriteOwn();
    OVRA_TakeBackActivationOfThisInstallation();
    EXPECT_TRUE(Exists(kEarlierImage));
    EXPECT_TRUE(Exists(kEarlierRecord));
    EXPECT_FALSE(Exists(kOwnImage));
    EXPECT_FALSE(Exists(kOwnRecord));

    // A resumed installation takes no new note: the stored one still holds.
    WriteOwn();
    OVRA_TakeBackActivationOfThisInstallation();
    EXPECT_TRUE(Exists(kEarlierImage));
    EXPECT_FALSE(Exists(kOwnImage));
}

TEST_F(PendingActivation, WithoutANoteEverythingWaitingIsTakenBack) {
    OVRA_NoteActivationBefore();
    OVRA_ForgetActivationNote();
    EXPECT_FALSE(Exists(kNote));
    WriteOwn();
    OVRA_TakeBackActivationOfThisInstallation();
    for (const std::string& path : {kEarlierImage, kEarlierRecord, kOwnImage, kOwnRecord}) {
        EXPECT_FALSE(Exists(path)) << path;
    }
}

}  // namespace
