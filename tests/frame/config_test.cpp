// The configuration record: defaults, values of the file, a missing file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame/ovra_config.h"
#include "platform/kxlog.h"
#include "tests/common/test_files.h"

namespace {

// Uses EXPECT throughout, so a wrong field does not stop the others from being checked, and a
// caller that has to restore state afterwards still gets to do so.
void ExpectDefaults(const OVRA_Config& c) {
    EXPECT_EQ(c.trigger_count, 1u);
    EXPECT_EQ(c.elapsed_days_trigger, 1);
    EXPECT_EQ(c.wifi_connection_timeout, 15);
    EXPECT_EQ(c.net_download_low_speed_limit, 10);
    EXPECT_EQ(c.net_download_low_speed_time, 2);
    EXPECT_EQ(c.max_num_retry, 2);
    EXPECT_EQ(c.prov_reboot_retry_count, 5);
    EXPECT_EQ(c.tethra_pause_resp_timeout, 1);
}

TEST(ConfigTest, MissingFileKeepsEveryDefaultAndLogsThem) {
    qel_test::TempDir dir;
    const std::string path = dir / "lumogen3_sys.cfg";
    qel::LogCapture log;
    OVRA_Config config;
    // A missing file is a normal case: the result is 0 and the record keeps what its constructor
    // put there.
    EXPECT_EQ(OVRA_ReadOvraConfigFrom(&config, path.c_str()), 0);
    ExpectDefaults(config);
    EXPECT_TRUE(log.Contains(path + " file doesn't exists, values are set to default"));
    EXPECT_TRUE(log.Contains("SWHOOK:: Trigger ignition count              = 1 no."));
    EXPECT_TRUE(log.Contains("SWHOOK:: Tethra Pause response timeout      = 1 sec"));
}

TEST(ConfigTest, EveryKeyOfTheFileOverridesItsDefault) {
    qel_test::TempDir dir;
    // Each value differs from its default and from the other values, so a key that is ignored or
    // stored in the wrong field shows up.
    const std::string path = dir.Write("lumogen3_sys.cfg",
                                       "[CONSUMER_UPDATE]\n"
                                       "Elapsed_Igniton_Checks = 7\n"
                                       "Elapsed_Days = 30\n"
                                       "[DOWNLOAD]\n"
                                       "Timeout_Secs = 60\n"
                                       "Low_Speed_Limit_bps = 500\n"
                                       "Low_Speed_Time_Secs = 9\n"
                                       "Number_Of_Retry = 4\n"
                                       "[PROVISIONING]\n"
                                       "Reboot_Retry_Count = 3\n"
                                       "[TETHRA_PAUSE]\n"
                                       "Tethra_Pause_Timeout = 12\n");
    OVRA_Config config;
    OVRA_ReadOvraConfigFrom(&config, path.c_str());
    EXPECT_EQ(config.trigger_count, 7u);
    EXPECT_EQ(config.elapsed_days_trigger, 30);
    EXPECT_EQ(config.wifi_connection_timeout, 60);
    EXPECT_EQ(config.net_download_low_speed_limit, 500);
    EXPECT_EQ(config.net_download_low_speed_time, 9);
    EXPECT_EQ(config.max_num_retry, 4);
    EXPECT_EQ(config.prov_reboot_retry_count, 3);
    EXPECT_EQ(config.tethra_pause_resp_timeout, 12);
}

// Zero, missing and non-numeric values keep the default, one line each;
// negative values stand as they are.
TEST(ConfigTest, ZeroMissingAndTextKeepTheDefaultNegativesStand) {
    qel_test::TempDir dir;
    // The same keys in dotted form, section and key on one line, reach the same fields as the
    // bracketed sections of the test above.
    const std::string path = dir.Write("lumogen3_sys.cfg",
                                       "CONSUMER_UPDATE.Elapsed_Igniton_Checks = -1\n"
                                       "CONSUMER_UPDATE.Elapsed_Days = -3\n"
                                       "DOWNLOAD.Number_Of_Retry = 0\n"
                                       "DOWNLOAD.Timeout_Secs = soon\n");
    qel::LogCapture log;
    OVRA_Config config;
    OVRA_ReadOvraConfigFrom(&config, path.c_str());
    // The field is unsigned and 64 bits wide, so -1 from the file wraps to the largest value, 2^64
    // - 1, and in effect sets a count that is never reached.
    EXPECT_EQ(config.trigger_count, UINT64_MAX);
    EXPECT_EQ(config.elapsed_days_trigger, -3);
    // Zero counts as "not given", so a retry count of 0 cannot be set through the file; the
    // default of 2 stays.
    EXPECT_EQ(config.max_num_retry, 2);
    EXPECT_EQ(config.wifi_connection_timeout, 15);
    EXPECT_EQ(config.prov_reboot_retry_count, 5);
    // These fields cover the three causes: max_num_retry is zero, wifi_connection_timeout is text,
    // and the other three are missing from the file.
    for (const char* field :
         {"max_num_retry", "wifi_connection_timeout", "net_download_low_speed_limit",
          "net_download_low_speed_time", "prov_reboot_retry_count"}) {
        EXPECT_TRUE(log.Contains(std::string("SWHOOK:: Default value for ") + field + " is set\n"))
            << field;
    }
    EXPECT_TRUE(log.Contains("SWHOOK:: Default value for tethra_pause_resp_timeout is set"));
    // trigger_count did take a value from the file, so no default line may be logged for it.
    EXPECT_FALSE(log.Contains("Default value for trigger_count"));
}

TEST(ConfigTest, WithoutARecordReadersSeeTheDefaults) {
    // The global record pointer is shared by the whole process. It is put back at the end, because
    // later tests in the same program may read it.
    OVRA_Config* const kept = Obj_ovra_lumoonfig;
    Obj_ovra_lumoonfig = nullptr;
    ExpectDefaults(OVRA_ConfigInForce());
    EXPECT_EQ(OVRA_ReadOvraConfig(nullptr), 0);
    Obj_ovra_lumoonfig = kept;
}

// A value is taken only when it has the full length and consists of lower-case hexadecimal digits;
// otherwise the field stays an empty string. Apart from the empty one, each rejected case breaks a
// single rule: 63 digits, one capital letter, or two letters outside the range at the right
// length.
TEST(ConfigTest, TheAccessPointKeyIsTakenOnlyAsSixtyFourDigitsAndNeverLogged) {
    const std::string key = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
    struct Case {
        const char* what;
        std::string value;
        bool taken;
    } cases[] = {
        {"the key", key, true},
        {"one digit short", key.substr(1), false},
        {"upper case", "0F" + key.substr(2), false},
        {"not hexadecimal", "zz" + key.substr(2), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        qel_test::TempDir dir;
        const std::string path =
            dir.Write("lumogen3_sys.cfg", "[PROVISIONING]\nAccess_Point_Key = " + c.value + "\n");
        qel::LogCapture log;
        // A new record for each case, so the key accepted in the first one cannot linger and hide
        // a later rejection.
        OVRA_Config config;
        OVRA_ReadOvraConfigFrom(&config, path.c_str());
        EXPECT_EQ(std::string(config.prov_access_point_key), c.taken ? key : std::string());
        for (const std::string& line : log.Lines()) {
            // Rejected values must stay out of the log too. The empty value is skipped because
            // searching for an empty string succeeds in every line.
            EXPECT_TRUE(c.value.empty() || line.find(c.value) == std::string::npos) << line;
        }
    }
    OVRA_Config defaults;
    EXPECT_EQ(defaults.prov_access_point_key[0], '\0') << "no key is built in";
}

}  // namespace
