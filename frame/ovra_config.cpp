/*
 * Lays the values of the configuration file over the defaults already in an OVRA_Config and logs
 * the result. OVRA_ReadOvraConfig supplies the fixed path and OVRA_ReadOvraConfigFrom does the
 * work, passing numbers through Take and the access point key through TakeAccessPointKey. Other
 * code reads the settings through OVRA_ConfigInForce, which falls back to a default record while
 * the program's pointer is null.
 */
#include "frame/ovra_config.h"

#include <openssl/crypto.h>

#include <string>

#include "consumer_update/wifi_client/wifi_access_point.h"
#include "frame/util/ovra_file_utils.h"
#include "platform/bounded_copy.h"
#include "platform/kx_config_reader.h"
#include "platform/kxlog.h"

OVRA_Config* Obj_ovra_lumoonfig = nullptr;

namespace {

// A 0 (also what a missing or non-numeric key reads as) keeps the default.
template <class T>
void Take(const CKXConfigReader& reader, const char* key, const char* field, T* value,
          const char* lineEnd = "\n") {
    // The file cannot set a field to 0: DOWNLOAD.Number_Of_Retry = 0 leaves max_num_retry at 2,
    // while 4 replaces it.
    const int32_t read = reader.GetInt(key);
    if (read == 0) {
        KXLOG_INFO("SWHOOK:: Default value for %s is set%s", field, lineEnd);
        return;
    }
    *value = static_cast<T>(static_cast<int64_t>(read));
}

// Runs after the file was merged in, so the log shows the values in use and not just those the
// file holds.
void LogInForce(const OVRA_Config& c) {
    KXLOG_INFO("SWHOOK:: =============== Config values [for OVRA] set are ===========\n");
    KXLOG_INFO("SWHOOK:: Trigger ignition count              = %llu no.\n",
               static_cast<unsigned long long>(c.trigger_count));
    KXLOG_INFO("SWHOOK:: Trigger elapsed days                = %ld days\n", c.elapsed_days_trigger);
    KXLOG_INFO("SWHOOK:: WiFi Connection timeout             = %ld sec\n",
               c.wifi_connection_timeout);
    KXLOG_INFO("SWHOOK:: Lowest Download speed to disconnect = %ld bps\n",
               c.net_download_low_speed_limit);
    KXLOG_INFO("SWHOOK:: Lowest Download time to disconnect  = %ld sec\n",
               c.net_download_low_speed_time);
    KXLOG_INFO("SWHOOK:: Maximun number of retry [download[  = %ld no.\n", c.max_num_retry);
    KXLOG_INFO("SWHOOK:: Reboot Retry count for WiFi Prov    = %d no.\n",
               c.prov_reboot_retry_count);
    KXLOG_INFO("SWHOOK:: Tethra Pause response timeout      = %d sec\n",
               c.tethra_pause_resp_timeout);
    KXLOG_INFO(
        "SWHOOK:: DIL availability/DTC/data blob/generation timeouts = %ld/%ld/%ld/%ld sec\n",
        c.dil_availability_timeout, c.dil_dtc_timeout, c.dil_data_blob_timeout,
        c.dil_generation_timeout);
    // Tells only whether a key is there; the key itself must not reach the log.
    KXLOG_INFO("SWHOOK:: Provisioning access point key      = %s\n",
               c.prov_access_point_key[0] != '\0' ? "set" : "not set");
}

// The key is taken only in its one valid form, and its text is not kept
// beyond the record.
void TakeAccessPointKey(const CKXConfigReader& reader, OVRA_Config* config) {
    // This local copy of the secret is wiped below, whether or not it was accepted.
    std::string key = reader.GetString(kOvraAccessPointKeySetting);
    // An accepted key is 64 characters long and fills the 65-byte field together with its
    // terminator.
    if (OVRA_IsAccessPointKey(key.c_str())) {
        qel::CopyBounded(config->prov_access_point_key, key);
    } else if (!key.empty()) {
        // Names the setting, not the rejected text, which may still be close to the real key.
        KXLOG_ERR("SWHOOK:: %s is not 64 hexadecimal digits, ignored", kOvraAccessPointKeySetting);
    }
    if (!key.empty()) {
        // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is
        // about to be released.
        OPENSSL_cleanse(&key[0], key.size());
    }
}

}  // namespace

int OVRA_ReadOvraConfigFrom(OVRA_Config* config, const char* path) {
    KXLOG_ENTER();
    if (config == nullptr) {
        KXLOG_EXIT();
        return 0;
    }
    // A nonzero result means the file is absent, the reverse of what the function's name suggests.
    if (OVRA_IsFilePresent(path) != 0) {
        KXLOG_INFO("%s file doesn't exists, values are set to default\n", path);
    } else {
        const CKXConfigReader reader(path);
        if (!reader.IsOpen()) {
            KXLOG_INFO("Couldn't use the config parser and values are set to default\n");
        } else {
            Take(reader, "CONSUMER_UPDATE.Elapsed_Igniton_Checks", "trigger_count",
                 &config->trigger_count);
            Take(reader, "CONSUMER_UPDATE.Elapsed_Days", "elapsed_days_trigger",
                 &config->elapsed_days_trigger);
            Take(reader, "DOWNLOAD.Timeout_Secs", "wifi_connection_timeout",
                 &config->wifi_connection_timeout);
            Take(reader, "DOWNLOAD.Low_Speed_Limit_bps", "net_download_low_speed_limit",
                 &config->net_download_low_speed_limit);
            Take(reader, "DOWNLOAD.Low_Speed_Time_Secs", "net_download_low_speed_time",
                 &config->net_download_low_speed_time);
            Take(reader, "DOWNLOAD.Number_Of_Retry", "max_num_retry", &config->max_num_retry);
            Take(reader, "PROVISIONING.Reboot_Retry_Count", "prov_reboot_retry_count",
                 &config->prov_reboot_retry_count);
            Take(reader, "TETHRA_PAUSE.Tethra_Pause_Timeout", "tethra_pause_resp_timeout",
                 &config->tethra_pause_resp_timeout, "");
            TakeAccessPointKey(reader, config);
        }
    }
    // Reached with or without a usable file, so the defaults are logged too.
    LogInForce(*config);
    KXLOG_EXIT();
    return 0;
}

int OVRA_ReadOvraConfig(OVRA_Config* config) {
    return OVRA_ReadOvraConfigFrom(config, kOvraConfigPath);
}

const OVRA_Config& OVRA_ConfigInForce() {
    // Built once on the first call and kept until the process ends, so the returned reference
    // stays valid.
    static const OVRA_Config defaults;
    // The pointer is read once, so the null test and the dereference work on the same value.
    const OVRA_Config* config = Obj_ovra_lumoonfig;
    return config != nullptr ? *config : defaults;
}
