// A USB stick as the unit sees it: files under the mount point, the mount
// object and a record on the PPS mount object, an eject notification when it
// is pulled. Works on the unit's own paths, so only inside a unit root.
#pragma once

#include <string>

namespace quarv_sim {

inline constexpr const char* kStickMountPoint = "/fs/usb0";
inline constexpr const char* kStickPpsObject = "/pps/qnx/mount/umass0";
inline constexpr const char* kPpsMountChanges = "/pps/qnx/mount/.all?delta,wait";
inline constexpr const char* kEjectDevice = "/dev/mcd/EJECTED";

// Copies the stick folder `folder` (symbolic links as links) onto the mount
// point, creates the mount object and announces the mount; a stick laid out
// on the mount point itself is only announced. False with *error when a step fails.
bool InsertStick(const std::string& folder, std::string* error);
// Pulls the stick: empties the mount point, removes the mount object and
// announces the ejection.
bool RemoveStick(std::string* error);
// What a newly started reader of the mount changes and of the eject device is
// told: the mount service answers a new reader of the mount changes with the
// present mounts, not with what an earlier reader left unread. Drops what is
// waiting in both and, when `inserted`, announces the stick's mount once more.
// Only while no reader of the unit holds them.
bool AnnounceToNewReader(bool inserted, std::string* error);

// Writes `record` to the FIFO `path` in one write, without blocking.
bool WriteRecord(const std::string& path, const std::string& record, std::string* error);

}  // namespace quarv_sim
