// Parsing of ODL files, which come from the cloud or a partition: libxml2
// with no network, no DTD and no entities beyond the predefined ones. A
// document that declares a DOCTYPE is refused before its declarations are
// read, so no entity is ever defined, expanded or fetched.
#pragma once

#include <libxml/tree.h>

#include <cstddef>
#include <memory>

// Largest ODL file read (far above an ODL of a vehicle's ECUs).
inline constexpr size_t kOdlMaxFileBytes = 16u * 1024 * 1024;

struct OdlDocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using OdlDocument = std::unique_ptr<xmlDoc, OdlDocFree>;

// The document of `size` bytes; null (reason logged) when it is not
// well-formed XML or declares a DOCTYPE.
OdlDocument OVRA_ODL_ParseBytes(const char* data, size_t size);
// The same for a regular file of at most kOdlMaxFileBytes.
OdlDocument OVRA_ODL_ParseFile(const char* path);
