// A generated update stick for the end-to-end USB benchmark: one application
// package and several image packages whose files hold incompressible random
// bytes (so the archives are as large as their payload), made by the package
// factory on the stick's mount point inside the unit root.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace bench {

struct StickPackage {
    std::string name;     // "pkg_app"; the archive is <stick>/Halvo/<name>.tar.gz
    std::string type;     // Application, Gracenotes, Voice, Map
    std::string archive;  // path of the archive on the stick
    uint64_t archiveBytes = 0;
    uint64_t payloadBytes = 0;  // bytes of the files the archive holds
};

struct Stick {
    std::string folder;  // the mount point it was laid out on
    std::vector<StickPackage> packages;
    uint64_t ArchiveBytes() const;
};

// Lays out a stick of about `totalBytes` of archives on `folder` (the unit's
// stick mount point), with a test PKI in `workDir` whose CA bundles go to the
// unit's paths. Scratch files live in `workDir`. Without `withMap` the images
// are the ones every medium installs from the cache alone. False with *error.
bool MakeStick(uint64_t totalBytes, const std::string& folder, const std::string& workDir,
               Stick* stick, std::string* error, bool withMap = true);

// Writes `bytes` of a seeded pseudo-random stream (incompressible for gzip) to `path`.
bool WriteRandomFile(const std::string& path, uint64_t bytes, uint64_t seed);

}  // namespace bench
