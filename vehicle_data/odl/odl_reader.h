// Reading an ODL file into the tree. Reading also starts the interrogation of
// the vehicle: once the whole file is in the tree, each ECU of the ODL (each
// distinct ECU id, in document order) gets its availability probe, and then
// the unit its four data-blob DID requests.
#pragma once

#include "vehicle_data/odl/odl_tree.h"

// Reads the file at `path` into the tree (whose earlier records go): 0, or -2
// when the file is unreadable, not well-formed, declares a DOCTYPE or exceeds
// a capacity of the tree (then the tree is empty and nothing is sent).
int OVRA_parse_ODL_xml(odl_parsing* tree, const char* path);

// The parse and fill of OVRA_parse_ODL_xml without any request sent: 0 or -2.
int OVRA_ODL_ReadTree(odl_parsing* tree, const char* data, size_t size);
