// Extraction of a gzip-compressed tar archive in one pass with every member
// checked before tar sees it: gzip decompresses into this process, the tar gate
// checks each header of the stream, and only members that passed are handed on to
// tar. On any failure, what this extraction wrote is removed again.
#pragma once

#include <string>

// Extracts `archive` into the existing directory `dir`: every member when `member`
// is empty, otherwise only the first occurrence of the regular file `member`.
// True when every header tar was given passed, the archive was read to its end (or
// to the end of the one member) and gzip and tar succeeded.
bool OVRA_CheckedUntar(const std::string& archive, const std::string& dir,
                       const std::string& member);
