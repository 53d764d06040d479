// quarv-cloud-exchange: one round of the unit's Wi-Fi consumer update, as its
// thread makes it on a request of the manager: the log's upload body in the
// cache posted to the address of "DefaultWCU.cfg", the cloud's reply kept,
// decoded and acted on, with the unit's configuration and device keys; a
// process of its own so that a benchmark can set it beside curl.
// Exit status 0 when the reply stored a manifest, 1 otherwise, 2 for usage.
#include <cstdio>

#include "consumer_update/cloud/cloud_files.h"
#include "consumer_update/cloud/wifi_consumer_update.h"
#include "consumer_update/http/curl_setup.h"
#include "frame/ovra_config.h"
#include "frame/util/ovra_file_utils.h"

int main(int argc, char**) {
    if (argc != 1) {
        std::fprintf(stderr, "usage: quarv-cloud-exchange\n");
        return 2;
    }
    Lumo3DM_GlobalInit();
    static OVRA_Config config;
    OVRA_ReadOvraConfig(&config);
    Obj_ovra_lumoonfig = &config;
    WifiConsumerUpdate update;
    if (update.OVRA_Create_URL() != 0) {
        return 1;
    }
    return update.OVRA_PostDIL_Generate(nullptr) == 0 && OVRA_IsFilePresent(kCuManifestFile) == 0
               ? 0
               : 1;
}
