// The upload body of the vehicle log as the cloud receives it, decoded
// without the unit's codec (Python's cryptography): {"data":["<base64>"]} of
// one signed message whose payload is the log byte for byte, whose tag
// verifies under the key item its header names, and whose module message id
// advances with every encoding.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "consumer_update/lumop_ids.h"
#include "frame/ovra_globals.h"
#include "tests/common/test_files.h"
#include "tests/vehicle_log/upload_check_support.h"
#include "tests/vehicle_log/vehicle_log_support.h"
#include "vehicle_data/snapshot/dil_files.h"
#include "vehicle_data/snapshot/upload_body.h"

namespace {

using vlog_test::CheckUpload;
using vlog_test::UploadFields;

class UploadBody : public ::testing::Test {
  protected:
    void SetUp() override {
        vlog_test::MakeCacheDirs();
        ASSERT_TRUE(vlog_test::WriteProvisioning());
        OVRA_Set_LumoP_IDs(kLumoPIdsVehicleLog, OVRA_LumoPIds{41, 7});
    }
};

TEST_F(UploadBody, DecodesToTheLogUnderAdvancingIds) {
    const std::string log = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<p:OTAModuleSnapShot/>\n" +
                            std::string(70000, 'x');  // beyond the short size field
    qel_test::WriteFile(kDilLogFile, log);
    ASSERT_EQ(DIL_TO_JSON(), 0);
    UploadFields first;
    ASSERT_TRUE(CheckUpload(kDilBodyFile, kDilLogFile, &first)) << first.problem;
    EXPECT_EQ(first.service, 4);
    EXPECT_EQ(first.command, 1);
    EXPECT_EQ(first.cpu, 1);
    EXPECT_LE(first.keyIndex, 6);
    EXPECT_EQ(first.size, log.size());
    EXPECT_EQ(first.esn, vlog_test::kTestEsn);
    EXPECT_EQ(first.moduleId, 42u);
    EXPECT_EQ(first.serverId, 7u);
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.trailing, 0);

    // Encoded again, the same log goes out under the next id.
    ASSERT_EQ(DIL_TO_JSON(), 0);
    UploadFields second;
    ASSERT_TRUE(CheckUpload(kDilBodyFile, kDilLogFile, &second)) << second.problem;
    EXPECT_EQ(second.moduleId, 43u);
    EXPECT_EQ(OVRA_Get_LumoP_IDs(kLumoPIdsVehicleLog).module_id, 43u);

    ASSERT_TRUE(OVRA_LoadJsonBody());
    EXPECT_EQ(OVRA_GetJsonBody(), qel_test::ReadFile(kDilBodyFile));
}

TEST_F(UploadBody, NoLogNoBody) {
    qel_test::WriteFile(kDilBodyFile, "{\"data\":[\"c3RhbGU=\"]}");
    EXPECT_EQ(DIL_TO_JSON(), -2);
    // Without a log there is nothing to load either.
    EXPECT_TRUE(qel_test::Exists(kDilBodyFile));
    ASSERT_EQ(::unlink(kDilBodyFile), 0);
    EXPECT_FALSE(OVRA_LoadJsonBody());
    EXPECT_EQ(OVRA_GetJsonBody(), "");
}

TEST_F(UploadBody, ABodyThatCantBeMadeLeavesNoneBehind) {
    qel_test::WriteFile(kDilLogFile, "<log/>");
    ASSERT_EQ(DIL_TO_JSON(), 0);
    // The device keys can't be read any more: no message, and no stale body
    // of an earlier encoding waits to be posted.
    ASSERT_EQ(::unlink("/dev/hd0"), 0);
    EXPECT_EQ(DIL_TO_JSON(), -2);
    EXPECT_FALSE(qel_test::Exists(kDilBodyFile));
}

// The consumer-update threads read and post the body while the DIL request
// thread encodes it anew: every read sees a whole body, never the bare
// base64 text or half a file.
TEST_F(UploadBody, ReadersNeverSeeAHalfWrittenBody) {
    qel_test::WriteFile(kDilLogFile, std::string(200000, 'L'));
    ASSERT_EQ(DIL_TO_JSON(), 0);
    ASSERT_TRUE(OVRA_LoadJsonBody());
    std::atomic<bool> done{false};
    std::atomic<int> torn{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 2; ++r) {
        readers.emplace_back([&, r] {
            while (!done.load()) {
                const std::string body =
                    r == 0 ? qel_test::ReadFile(kDilBodyFile) : OVRA_GetJsonBody();
                if (!vlog_test::IsWholeBody(body)) {
                    ++torn;
                }
                if (r == 1) {
                    OVRA_LoadJsonBody();
                }
                ++reads;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(DIL_TO_JSON(), 0);
    }
    done = true;
    for (std::thread& t : readers) {
        t.join();
    }
    EXPECT_GT(reads.load(), 0);
    EXPECT_EQ(torn.load(), 0);
}

}  // namespace
