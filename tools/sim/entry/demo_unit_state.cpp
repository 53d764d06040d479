/*
 * Takes a snapshot of the unit's files and prints it as indented text. ReadUnitState fills a
 * UnitState with the boot state, the version records and the image list, and ShowUnitState prints
 * one. The archive listing is not part of the snapshot: ShowUnitState reads the partition devices
 * itself, so those lines tell what the devices hold at printing time. A directory that cannot be
 * opened yields an empty list, shown as "none" or "no images", not an error.
 */
#include "tools/sim/entry/demo_unit_state.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/command_execute.h"

namespace demo {

namespace {

namespace fs = std::filesystem;

constexpr const char* kVersionDir = "/fs/rwdata/.Version";
constexpr const char* kImageStore = "/fs/images";
constexpr size_t kMembersShown = 4;

void Say(const std::string& text) {
    std::printf("  %s\n", text.c_str());
}

// Carriage returns count as blanks, so records with CRLF line ends parse too. For " 1.2\r", b is 1
// and the last kept index 3, which gives 3 characters, "1.2"; a string of blanks alone gives "".
std::string Trim(const std::string& s) {
    const size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) {
        return "";
    }
    return s.substr(b, s.find_last_not_of(" \t\r") - b + 1);
}

// Each line is split at its first '=', so a value may itself contain '='. Lines without one are
// skipped, and a repeated key overwrites the earlier value. A file that cannot be read still gives
// a record, with its name and empty fields.
VersionRecord ReadRecord(const fs::path& file) {
    VersionRecord r;
    r.file = file.filename().string();
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const size_t eq = line.find('=');
        if (eq == std::string::npos) {
            continue;
        }
        const std::string key = Trim(line.substr(0, eq));
        const std::string value = Trim(line.substr(eq + 1));
        if (key == "Varnek Part Number") {
            r.partNumber = value;
        } else if (key == "Version Number") {
            r.version = value;
        } else if (key == "Type") {
            r.type = value;
        }
    }
    return r;
}

// The members of the application archive a partition device holds (it holds
// the archive from its first byte on), empty when it holds none.
std::vector<std::string> ArchiveMembers(const std::string& device) {
    std::ifstream in(device, std::ios::binary);
    unsigned char magic[2] = {0, 0};
    // Checks for the gzip signature first, so that tar runs only on a device that starts like a
    // compressed archive. A device that cannot be opened or is shorter than two bytes ends here as
    // well.
    if (!in.read(reinterpret_cast<char*>(magic), sizeof(magic)) || magic[0] != 0x1f ||
        magic[1] != 0x8b) {
        return {};
    }
    const CommandOutcome out = Command_Run({"tar", "-tzf", device}, true);
    std::vector<std::string> members;
    std::istringstream lines(out.output);
    std::string line;
    while (std::getline(lines, line)) {
        // tar lists directories with a trailing slash; they are left out.
        if (!line.empty() && line.back() != '/') {
            members.push_back(line);
        }
    }
    return members;
}

// The ellipsis appears only when something was cut: with max 4, five items end in ", ..." and four
// do not.
std::string Join(const std::vector<std::string>& items, size_t max) {
    std::string out;
    for (size_t i = 0; i < items.size() && i < max; ++i) {
        out += (i == 0 ? "" : ", ") + items[i];
    }
    if (items.size() > max) {
        out += ", ...";
    }
    return out;
}

}  // namespace

std::string ImageFlagText(int flag) {
    switch (flag) {
        case IMG_UPDATE_NOT_PENDING:
            return "0, nothing pending";
        case IMG_UPDATE_PENDING:
            return "1, new software waits for the next start";
        case IMG_UPDATE_ACTIVATED:
            return "2, the last start activated new software";
        case IMG_UPDATE_POST_PROC_1:
            return "3, the unit has taken over the activated software";
        default:
            // Any other value is shown as the bare number, so an unexpected flag stays visible.
            return std::to_string(flag);
    }
}

UnitState ReadUnitState() {
    UnitState s;
    qel::ReadBootState(&s.boot);
    std::error_code ec;
    // The error_code overloads keep a missing directory from throwing: ec is set and the loop does
    // not run. A successful increment clears ec again, so an entry that cannot be examined is
    // skipped without ending the walk.
    for (fs::directory_iterator it(kVersionDir, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            s.versions.push_back(ReadRecord(it->path()));
        }
    }
    // Directory order is unspecified; sorting lets the states before and after an update be
    // compared line by line.
    std::sort(s.versions.begin(), s.versions.end(),
              [](const VersionRecord& a, const VersionRecord& b) { return a.file < b.file; });
    // Constructing the iterator sets ec anew, so a failure in the version directory does not
    // suppress the images.
    for (fs::directory_iterator it(kImageStore, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file(ec)) {
            s.images.emplace_back(it->path().filename().string(), it->file_size(ec));
        }
    }
    std::sort(s.images.begin(), s.images.end());
    return s;
}

void ShowUnitState(const std::string& title, const UnitState& s) {
    std::printf("\n== %s\n", title.c_str());
    const char active = s.boot.active;
    const char passive = qel::OtherSlot(active);
    // The leading std::string matters: adding a char to a bare literal would move the pointer
    // instead of appending the slot letter.
    Say(std::string("application partitions: ") + active + " active (" +
        qel::PartitionDevice(active) + "), " + passive + " passive (" +
        qel::PartitionDevice(passive) + "); next start: " + s.boot.next);
    // Active slot first; a slot without a readable archive gets no line.
    for (char slot : {active, passive}) {
        const std::vector<std::string> members = ArchiveMembers(qel::PartitionDevice(slot));
        if (!members.empty()) {
            Say(std::string("  partition ") + slot + " holds the application " +
                Join(members, kMembersShown));
        }
    }
    Say("image-update flag: " + ImageFlagText(s.boot.imageUpdate));
    if (s.versions.empty()) {
        Say(std::string("version records (") + kVersionDir + "): none");
    } else {
        Say(std::string("version records (") + kVersionDir + "):");
    }
    for (const auto& r : s.versions) {
        char line[256];
        // The widths only pad: a longer field shifts the following columns. The whole line is cut
        // at 255 characters.
        std::snprintf(line, sizeof(line), "  %-14s %-10s %-12s %s", r.partNumber.c_str(),
                      r.version.c_str(), r.type.c_str(), r.file.c_str());
        Say(line);
    }
    if (s.images.empty()) {
        Say(std::string("image store (") + kImageStore + "): no images");
    } else {
        Say(std::string("image store (") + kImageStore + "):");
    }
    for (const auto& [name, size] : s.images) {
        Say("  " + name + " (" + std::to_string(size) + " bytes)");
    }
    std::fflush(stdout);
}

}  // namespace demo
