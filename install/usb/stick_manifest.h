// The manifest an update stick carries, found by update type.
#pragma once

#include <cstdint>
#include <string>

// "install.lst" below `dir` if it exists, else "autoinstall.lst"; empty when neither.
std::string OVRA_UsbUpdateManifestIn(const std::string& dir);

// The stick's manifest for `updateType` (a USB update's, or the VIN's for a USB
// provisioning); empty when the stick holds none.
std::string OVRA_StickManifest(uint32_t updateType);

// The stick's manifest when it is the same file as `directive` (equal SHA-256);
// empty otherwise: a stick changed since the directive was taken is not this update's.
std::string OVRA_StickManifestOf(const std::string& directive, uint32_t updateType);
