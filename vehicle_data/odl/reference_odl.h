// The built-in reference ODL: the unit's own node (7D0) with its DIDs, written
// when neither the cloud's nor the default ODL can be read.
#pragma once

inline constexpr const char* kOvraReferenceOdl = "/fs/images/ovra_cache/ODL_DIL.xml";
inline constexpr const char* kOvraReferenceOdlTemp = "/fs/images/ovra_cache/ODL_DIL_bk.xml";

// Writes the reference ODL (under its temporary name, then renamed): 0, or -2
// when it could not be saved or renamed.
int OVRA_Create_Reference_ODL();
