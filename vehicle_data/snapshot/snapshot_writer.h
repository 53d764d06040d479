// The vehicle interrogator log: the module snapshot document written from the
// ODL tree and the unit's value records, saved whole as
// "Interrogator_Log.xml", and then its upload body.
#pragma once

#include "vehicle_data/odl/odl_tree.h"
#include "vehicle_data/snapshot/dil_records.h"

// ECU address of the unit's own node.
inline constexpr uint32_t kDilUnitEcuAddress = 0x7D0;

// Sets the fixed texts; always 0.
int OVRA_set_constants(DilConstants* constants);
// Creates the three records and fills them (constants, device values and
// MAC requests, general information); always 0.
int OVRA_fill_values_for_xml(DilXmlValues* values);
// Builds and saves the log, then its upload body, and releases the records:
// 0 when both are in place; -2 when the log could not be written (no log is
// left) or its body could not be made.
int OVRA_write_xml(DilXmlValues* values, const odl_parsing* tree);
