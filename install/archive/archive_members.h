// Checks of the members of a package archive before anything is extracted: a
// package comes from outside, and a member that leaves the extraction directory
// (absolute name, ".." component, a link) could overwrite any file of the unit.
#pragma once

#include <string>

// True for a relative name that stays below the directory it is extracted into:
// not empty, no leading "/", no ".." component, no NUL or line end.
bool OVRA_IsSafeMemberName(const std::string& name);

// Reads the verbose listing of tar ("tar -tvz --numeric-owner --quoting-style=escape
// --full-time"): one line per member, its type letter first and its name after
// the sixth field. True when every member is a regular file or a directory with a
// safe name and the listing holds at least one member; otherwise false, with the
// first refused line in *refused (when given).
bool OVRA_CheckArchiveListing(const std::string& listing, std::string* refused);
