// The provisioning of a new unit over Wi-Fi: the object of "OvraWifiProvThread".
// Asked by the manager (1814), it fetches the unit's bill of materials from the
// provisioning server into "Prov_BOM.lst" and answers 1812 (it is there) or 1811.
//
// The bill arrives over plain http and unsigned, as the server speaks; each
// package's signed version file is what the installation trusts.
#pragma once

#include <string>

#include "platform/qel_types.h"

inline constexpr const char* kOvraWifiProvThread = "OvraWifiProvThread";
inline constexpr const char* kProvBomFile = "/fs/images/ovra_cache/Prov_BOM.lst";

class WifiProvisioning {
  public:
    // The handler of 1814: the status of the answer sent to the manager.
    int ovra_get_wifi_prov_update(void* app);
    // Fills VIN and ESN and builds BOM_URL: 0, or -2 (BOM_URL as it was).
    int Create_BOM_URL();
    // Reads the server configuration and builds BOM_URL: 0 or -2.
    int Set_WiFiProv_BOM_URL();

    std::string VIN;
    std::string ESN;
    std::string BOM_URL;
};

// Start and stop callbacks of "OvraWifiProvThread".
eQelStatus Ovra_WifiProvisioningOnStart(void* app);
eQelStatus Ovra_WifiProvisioningOnStop(void* app);
