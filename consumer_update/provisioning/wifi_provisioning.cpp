/*
 * Fetches the unit's bill of materials and tells the manager whether it is there. The handler
 * calls Create_BOM_URL, which takes VIN and ESN from the unit and then calls Set_WiFiProv_BOM_URL;
 * that order matters, because the second method puts both members into the query and may replace
 * the VIN. The strings stay in the object between requests. Every path through the handler ends in
 * one answer to the manager.
 */
#include "consumer_update/provisioning/wifi_provisioning.h"

#include <cstring>

#include "consumer_update/cloud/cloud_url.h"
#include "consumer_update/http/lumo3_download_manager.h"
#include "consumer_update/provisioning/prov_server.h"
#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_prov_flags.h"
#include "frame/util/ovra_file_utils.h"
#include "frame/util/ovra_version_records.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/kxlog.h"
#include "vehicle_data/diag_client.h"

namespace {

constexpr uint32_t kDtcBomNotDownloaded = 5;

// A failed send is logged and its status handed back. The handler returns that status, so its 0
// means the manager was told, not that a bill was found.
int Answer(uint32_t command) {
    // The user-selection byte of the consumer updates' answers: never the user's here.
    const uint8_t userSelected = 0;
    const int rc = OVRA_SendMessageToQueue(kOvraMgrThreadName, kOvraWifiProvThread, command,
                                           sizeof(userSelected), &userSelected);
    if (rc != 0) {
        KXLOG_ERR("Error in sending %u to %s", command, kOvraMgrThreadName);
    }
    return rc;
}

bool IsVin(const std::string& vin) {
    return OVRA_IsValidVin(vin.c_str(), static_cast<uint32_t>(vin.size()));
}

}  // namespace

int WifiProvisioning::Set_WiFiProv_BOM_URL() {
    OVRA_ProvServer config;
    if (OVRA_ReadProvServer(&config) != 0) {
        return -2;
    }
    // The file is writable: what it names reaches the request only as a server
    // and a VIN, never as more of the address.
    if (!OVRA_IsValidHostPort(config.server)) {
        KXLOG_ERR("SWHOOK:: The provisioning server %s is not a host name or address",
                  config.server.c_str());
        return -2;
    }
    // An empty VIN in the configuration keeps the one already in the member; one that is given
    // must pass the check before it replaces anything.
    if (!config.vin.empty()) {
        if (!IsVin(config.vin)) {
            KXLOG_ERR("SWHOOK:: The VIN of %s is not a VIN", kProvServerFile);
            return -2;
        }
        VIN = config.vin;
    }
    // ESN is not checked here, Create_BOM_URL has done so. Called on its own, this method uses
    // whatever VIN and ESN the object holds.
    BOM_URL = OVRA_BuildCloudUrl(config.server + "/getswlist.aspx", {{"vin", VIN}, {"esn", ESN}});
    KXLOG_INFO("BOM URL is %s", BOM_URL.c_str());
    return 0;
}

int WifiProvisioning::Create_BOM_URL() {
    // The length is capped at the size of vindata, so a VIN without a closing NUL does not run on
    // into what follows.
    VIN.assign(vindata, strnlen(vindata, sizeof(vindata)));
    KXLOG_INFO("VIN received =%s", VIN.c_str());
    ESN = OVRA_Get_ESN_DPS();
    KXLOG_INFO("ESN received =%s", ESN.c_str());
    if (VIN.empty() || ESN.empty()) {
        KXLOG_ERR("Invalid VIN / ESN.");
        return -2;
    }
    // The unit's own VIN must be valid even when the configuration names another, since this check
    // comes before the configuration is read.
    if (!IsVin(VIN) || !OVRA_IsValidEsn(ESN)) {
        KXLOG_ERR("Invalid VIN / ESN.");
        return -2;
    }
    // After a -2 the line below logs the BOM_URL of an earlier request, or an empty one.
    const int rc = Set_WiFiProv_BOM_URL();
    KXLOG_INFO("SWHOOK:: Updated VechileInfo details: VIN=%s, ESN=%s, BOM_URL=%s", VIN.c_str(),
               ESN.c_str(), BOM_URL.c_str());
    return rc;
}

int WifiProvisioning::ovra_get_wifi_prov_update(void*) {
    KXLOG_ENTER();
    if (Create_BOM_URL() != 0) {
        KXLOG_ERR("SWHOOK:: Failed to Create_BOM_URL Information! aborting WifiProvisioning");
        const int rc = Answer(EOVRA_Manager_NoSWUpdateAvailable);
        KXLOG_EXIT();
        return rc;
    }
    // 0 means the file is there. The bill of an earlier request goes first, so that it can't pass
    // for the result of this download.
    if (OVRA_IsFilePresent(kProvBomFile) == 0) {
        OVRA_Remove_SingleFile(kProvBomFile);
    }
    Lumo3DownLoadManager transfer;
    int rc = 0;
    if (transfer.Lumo3DM_WiFiProv_BOM(BOM_URL.c_str(), kProvBomFile) == 0) {
        KXLOG_INFO("BOM is downloaded and proceed with the Installation");
        KXLOG_INFO("SWHOOK: QPN of application is %s", APP_QPN);
        rc = Answer(EOVRA_Manager_Found_BOM);
    } else {
        KXLOG_ERR("BOM cannot be downloaded");
        // Nothing of a broken reply stays for the installer to take as a bill.
        if (OVRA_IsFilePresent(kProvBomFile) == 0) {
            OVRA_Remove_SingleFile(kProvBomFile);
        }
        // The trouble code is set for a failed download only, not for a URL that could not be
        // built. If setting it fails, the manager still gets its answer.
        if (OVRA_DiagSetDtcStatus(kDtcBomNotDownloaded, 1) == 0) {
            KXLOG_INFO("DID DTC bit is set");
        } else {
            KXLOG_ERR("Error in setting the DID DTC bit");
        }
        rc = Answer(EOVRA_Manager_NoSWUpdateAvailable);
    }
    KXLOG_EXIT();
    return rc;
}
