// Whether a stick carries the directive of the installation on record.
#pragma once

// 0 when the stick's manifest for `updateMode` (OVRA_UpdateMode) has the digest of the
// persisted directive; -2 otherwise. When both were hashed and differ, the old
// directive, its transaction manifest, every cached manifest and every package left in
// the install cache are removed.
int OVRA_CalculateCompare_Hash_Lst(int updateMode);
