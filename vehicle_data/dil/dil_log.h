// The vehicle log a generation writes from the ODL tree, and its upload body.
#pragma once

#include "vehicle_data/odl/odl_tree.h"

inline constexpr const char* kOvraInterrogatorLog = "/fs/images/ovra_cache/Interrogator_Log.xml";
inline constexpr const char* kOvraEncodedInterrogatorLog =
    "/fs/images/ovra_cache/Encoded_Interrogator_Log.xml";

// Writes the log from the tree: 0 or -2.
int OVRA_CreateDIL(odl_parsing* tree);
// Builds the upload body "Encoded_Interrogator_Log.xml" from the log: 0 or -2.
int DIL_TO_JSON();
