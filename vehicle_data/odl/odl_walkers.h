// The walkers that fill the ODL tree from a parsed document, one per level:
// a network's SpecificationCategory children, a category's Node children, a
// node's ECUAcronym children, an acronym group's Gateway, OptimizedDID and
// IgnoreDIDs children. Elements and attributes are matched by their local
// names (a namespace prefix plays no part); other elements, comments and
// text are skipped. Each returns 0, or -2 when a list would exceed its
// capacity (the ODL is then refused).
#pragma once

#include <libxml/tree.h>

#include <string>
#include <vector>

#include "vehicle_data/odl/odl_tree.h"

// Log zones of the reader: entry and exit of the walkers, one line per element.
inline constexpr uint32_t KX_ZONE_ODL_FLOW = 32;
inline constexpr uint32_t KX_ZONE_ODL_TAGS = 33;

// Reads the root's Network children into `tree` (which must be empty).
int OVRA_ODL_set_network_data(odl_parsing* tree, xmlDocPtr doc, xmlNodePtr root);
int OVRA_ODL_set_spec_data(odl_network* network, xmlDocPtr doc, xmlNodePtr element);
int OVRA_ODL_go_to_node(odl_spec_category* category, xmlDocPtr doc, xmlNodePtr element);
int OVRA_ODL_set_acronym_data(odl_node* node, xmlDocPtr doc, xmlNodePtr element);
int OVRA_ODL_go_to_gateway_node(odl_acronym* acronym, xmlDocPtr doc, xmlNodePtr element);
int OVRA_ODL_set_gateway_data(odl_gateway* gateway, xmlDocPtr doc, xmlNodePtr element);
int OVRA_ODL_set_DID_data(odl_did* row, xmlDocPtr doc, xmlNodePtr element, int index);
int OVRA_ODL_set_ignore_did_data(std::vector<std::string>* texts, xmlDocPtr doc,
                                 xmlNodePtr element);
