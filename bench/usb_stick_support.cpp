/*
 * Builds an update stick of roughly a requested size from generated files. MakeStick writes the
 * payload, packs the application, describes the packages in a JSON spec and hands that to the
 * package factory; it then looks up the size of each archive made. The payload is pseudo-random,
 * so gzip can hardly shrink it and archive sizes stay close to payload sizes, and fixed seeds give
 * the same payload in each run.
 */
#include "bench/usb_stick_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "bench/tool_run_support.h"
#include "platform/unique_fd.h"

namespace bench {

namespace fs = std::filesystem;

namespace {

constexpr uint64_t kMiB = 1024 * 1024;
// The application archive goes whole onto a 64 MiB application partition.
constexpr uint64_t kAppFileBytes = 12 * kMiB;  // three of them in apps.tar.gz
constexpr uint64_t kIfsBytes = 8 * kMiB;
constexpr uint64_t kMloBytes = 256 * 1024;

// One step of the SplitMix64 generator: the state moves on by a constant and the output is a mixed
// copy of it, so equal starting states give equal sequences.
uint64_t SplitMix(uint64_t* state) {
    uint64_t z = (*state += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
}

// Name, type and part number go into the package's entry; file is both the name in the package and
// the name of the generated payload.
struct ImageKind {
    const char* name;
    const char* type;
    const char* file;
    const char* part;
};

// The image types whose packages carry one image each.
constexpr ImageKind kImages[] = {
    {"pkg_gracenotes", "Gracenotes", "gracenotes.img", "QPN-GN-BENCH"},
    {"pkg_voice", "Voice", "nav_vca.img", "QPN-VCA-BENCH"},
    {"pkg_map", "Map", "map_new.img", "QPN-MAP-BENCH"},
};

// The text goes into the JSON as it is, without escaping, so names and paths must hold no quotes
// or backslashes.
std::string FileEntry(const std::string& name, const std::string& path) {
    return "{\"name\": \"" + name + "\", \"file\": \"" + path + "\"}";
}

// The elements of files are finished JSON objects from FileEntry and are joined here without
// further quoting.
std::string PackageEntry(const std::string& name, const std::string& part, const char* type,
                         const std::vector<std::string>& files) {
    std::string text = "{\"name\": \"" + name + "\", \"part_number\": \"" + part +
                       "\", \"version\": \"9.0.0\", \"type\": \"" + type + "\", \"files\": [";
    for (size_t i = 0; i < files.size(); ++i) {
        text += (i ? ", " : "") + files[i];
    }
    return text + "]}";
}

}  // namespace

uint64_t Stick::ArchiveBytes() const {
    uint64_t sum = 0;
    for (const auto& p : packages) {
        sum += p.archiveBytes;
    }
    return sum;
}

bool WriteRandomFile(const std::string& path, uint64_t bytes, uint64_t seed) {
    qel::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!fd.Valid()) {
        return false;
    }
    std::vector<uint64_t> block(kMiB / sizeof(uint64_t));
    // The multiplier is odd, so different seeds give different starting states; seed 0 starts from
    // 1.
    uint64_t state = seed * 0x2545F4914F6CDD1DULL + 1;
    for (uint64_t done = 0; done < bytes;) {
        for (auto& w : block) {
            w = SplitMix(&state);
        }
        // The last block may be cut short: 2.5 MiB is written as 1, 1 and 0.5 MiB. Zero bytes
        // leave an empty file.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(kMiB, bytes - done));
        // A short write counts as a failure too, so a full disk cannot pass for a complete file.
        if (::write(fd.Get(), block.data(), n) != static_cast<ssize_t>(n)) {
            return false;
        }
        done += n;
    }
    return true;
}

bool MakeStick(uint64_t totalBytes, const std::string& folder, const std::string& workDir,
               Stick* stick, std::string* error, bool withMap) {
    const fs::path src = fs::path(workDir) / "payload";
    std::error_code ec;
    fs::remove_all(src, ec);
    fs::create_directories(src / "app/bin", ec);
    fs::create_directories(src / "app/lib", ec);
    // Goes up with each file, so no two share a seed. The contents depend on the order of the
    // calls below: a file added in between changes those after it.
    uint64_t seed = 1;
    const auto random = [&](const fs::path& p, uint64_t bytes) {
        if (!WriteRandomFile(p.string(), bytes, seed++)) {
            *error = "cannot write " + p.string();
            return false;
        }
        return true;
    };
    // The application: apps.tar.gz of three programs, an OS image and a boot loader.
    if (!random(src / "app/bin/headunit", kAppFileBytes) ||
        !random(src / "app/bin/navigation", kAppFileBytes) ||
        !random(src / "app/lib/libmedia.so", kAppFileBytes) ||
        !random(src / "QNX-IFS", kIfsBytes) || !random(src / "MLO", kMloBytes)) {
        return false;
    }
    const std::string apps = (src / "apps.tar.gz").string();
    // Entries belong to user and group 0 whoever runs the benchmark, and -C makes their paths
    // start at bin and lib rather than at the work folder.
    if (!RunTool({"tar", "-c", "-z", "-f", apps, "--owner=0", "--group=0", "--numeric-owner", "-C",
                  (src / "app").string(), "bin", "lib"})) {
        *error = "tar of apps.tar.gz failed";
        return false;
    }
    std::vector<std::string> packages = {PackageEntry(
        "pkg_app", "QPN-APP-BENCH", "Application",
        {FileEntry("apps.tar.gz", apps), FileEntry("QNX-IFS", (src / "QNX-IFS").string()),
         FileEntry("MLO", (src / "MLO").string())})};
    const uint64_t appBytes = 3 * kAppFileBytes + kIfsBytes + kMloBytes;
    // The archive's path and size stay blank until the factory has run; the last number is the
    // size of the payload before compression.
    stick->packages = {{"pkg_app", "Application", "", 0, appBytes}};
    // Leaving out the map takes exactly one entry off the count, which relies on kImages holding a
    // single Map entry.
    const size_t kinds = withMap ? std::size(kImages) : std::size(kImages) - 1;
    // The application takes 44.25 MiB and the images share the rest equally. For 1024 MiB that is
    // about 326.6 MiB each with the map and 489.9 MiB without. A total no larger than the
    // application gives images of 1 MiB, so the stick then exceeds the request.
    const uint64_t imageBytes = totalBytes > appBytes ? (totalBytes - appBytes) / kinds : kMiB;
    for (const ImageKind& k : kImages) {
        if (!withMap && std::string(k.type) == "Map") {
            continue;
        }
        const fs::path image = src / k.file;
        if (!random(image, imageBytes)) {
            return false;
        }
        packages.push_back(
            PackageEntry(k.name, k.part, k.type, {FileEntry(k.file, image.string())}));
        stick->packages.push_back({k.name, k.type, "", 0, imageBytes});
    }
    std::string spec = "{\"manifest\": \"install.lst\", \"packages\": [";
    for (size_t i = 0; i < packages.size(); ++i) {
        spec += (i ? ",\n  " : "\n  ") + packages[i];
    }
    spec += "]}\n";
    const std::string specPath = (fs::path(workDir) / "stick.json").string();
    // The temporary stream is closed at the end of this statement, so the spec is on disk before
    // the factory reads it.
    std::ofstream(specPath) << spec;

    const std::string factory = std::string(QUARV_SOURCE_DIR) + "/tools/factory/quarv-factory";
    const std::string pki = (fs::path(workDir) / "pki").string();
    // The first call is given the pki folder that the second one uses for the stick, so their
    // order matters; if it fails, the second is not run.
    if (!RunTool({factory, "pki", "--pki", pki, "--unit-root", "/"}) ||
        !RunTool({factory, "stick", "--pki", pki, "--out", folder, "--spec", specPath,
                  "--unit-root", "/"})) {
        *error = "the package factory failed";
        return false;
    }
    // The spec refers to the payload by path, so it can go only after the factory is done.
    // Removing it frees about the size of the stick in the work folder.
    fs::remove_all(src, ec);
    stick->folder = folder;
    for (StickPackage& p : stick->packages) {
        p.archive = folder + "/Halvo/" + p.name + ".tar.gz";
        // The size doubles as a check that the archive exists: a missing one sets ec and fails the
        // whole call.
        p.archiveBytes = fs::file_size(p.archive, ec);
        if (ec) {
            *error = p.archive + " was not made";
            return false;
        }
    }
    return true;
}

}  // namespace bench
