// The platform's own folders on the unit and the control files through which
// tests and the head-unit simulator steer the unit's tools and devices.
#pragma once

#include <string>

namespace qel {

// Platform state that survives restarts (boot state of the partitions).
inline constexpr const char* kPlatformStateDir = "/var/lib/qel";
// One file per tool or device; a missing file means normal behaviour.
inline constexpr const char* kControlDir = "/var/lib/qel/control";

// Path of the control file `name` in the control folder.
std::string ControlPath(const std::string& name);

// First line of the control file `name`, trailing blanks cut; empty when absent.
std::string ReadControl(const std::string& name);

// Writes `data` to `path` so that a reader sees either the old or the new
// content, never a torn one: temporary file, fsync, rename, fsync of the folder.
// 0 on success, -1 with errno set.
int WriteFileAtomic(const std::string& path, const std::string& data);

// Writes `data` to `path` (created or truncated) and fsyncs the file; its folder
// is not synced, so a new name is durable only after a RenameDurable of it.
// 0 on success, -1 with errno set.
int WriteFileDurable(const std::string& path, const std::string& data);

// Renames `from` over `to` (same folder) and makes the rename durable with an
// fsync of the folder, not of every file system. 0 on success, -1 with errno set.
int RenameDurable(const std::string& from, const std::string& to);

}  // namespace qel
