// The files a DIL request starts from: an encoded log still in the cache, or
// the first ODL that reads (the cloud's, the default one, the reference ODL).
#pragma once

#include <cstdint>

#include "vehicle_data/odl/odl_tree.h"

inline constexpr const char* kOvraCacheOdl = "/fs/images/ovra_cache/Decoded_ODL.xml";
inline constexpr const char* kOvraDefaultOdl = "/fs/mp/etc/system/config/Decoded_ODL.xml";

// 1 while a reused encoded log stands for the current request.
extern uint32_t g_Isdil_generated;

// 0 when an encoded log was found and loaded into json_msg; -2 when a new one
// has to be made.
int OVRA_Chk_DIL_Avilability();
// Reads the first usable ODL into the tree (which sends the probes and the
// data-blob requests): 0 or -2.
int OVRA_Parse_ODL(odl_parsing* tree);
