// The manifest an update stick carries, found by update type.
#pragma once

#include <cstdint>
#include <string>

// The stick's manifest for `updateType`: the first of its directives that the
// stick holds; empty when it holds none or the type is not one of the stick's.
std::string OVRA_StickManifest(uint32_t updateType);

// The stick's manifest when it is the same file as `directive` (equal SHA-256);
// empty otherwise: a stick changed since the directive was taken is not this update's.
std::string OVRA_StickManifestOf(const std::string& directive, uint32_t updateType);
