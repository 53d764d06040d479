// Digests of archive members read through the archive gate without writing
// anything: a package is checked before it may take the place of what it replaces.
#pragma once

#include <map>
#include <string>
#include <vector>

// The digest texts (as OVRA_Calculate_Hash_Value gives them) of the first occurrence of each
// of `members` (regular files) in the gzip-compressed tar archive. True when the
// gate let every header through up to the last of them and each was found whole;
// `digests` then holds one text per member.
bool OVRA_MemberDigests(const std::string& archive, const std::vector<std::string>& members,
                        std::map<std::string, std::string>* digests);
