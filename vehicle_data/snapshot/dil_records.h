// The value records a vehicle log is written from: fixed texts, the unit's
// device values and its general information. Made for one log and released
// after it.
#pragma once

#include <memory>
#include <string>

#include "vehicle_data/general_info/general_info.h"

struct DilConstants {
    std::string ModuleName;  // "ECU"
    std::string VIN;         // the VIN as the log writes it
};

struct DilDeviceValues {
    std::string vmcuVersion;
};

struct DilXmlValues {
    std::unique_ptr<DilConstants> constants;
    std::unique_ptr<DilDeviceValues> device;
    std::unique_ptr<DilGeneralInfo> general;
};
