// The USB insert and remove watchers and the mount point of the update stick.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kOvraUsbMntLen = 100;
inline constexpr const char* kOvraUsbMountPrefix = "/fs/usb";
inline constexpr const char* kOvraPpsMountDir = "/pps/qnx/mount";
inline constexpr const char* kOvraPpsMountChanges = "/pps/qnx/mount/.all?delta,wait";
inline constexpr const char* kOvraEjectDevice = "/dev/mcd/EJECTED";

// Mount point of the stick that carries the update directive, with a trailing
// "/"; empty while no such stick is in use. Written by the watcher threads
// only under the lock; other threads read it through OVRA_GetUsbMountPoint.
extern char usb_mnt[kOvraUsbMntLen];
std::string OVRA_GetUsbMountPoint();
void OVRA_SetUsbMountPoint(const std::string& mountPoint);

// 1 while a reported stick is in use; shared by the two watcher threads.
extern std::atomic<uint32_t> usb_directive_found;

// The mount point named by the first "mount::" line of a change record, with
// a trailing "/"; false when there is none, it is not under "/fs/usb", holds
// "..", or does not fit usb_mnt.
bool OVRA_ParseMountRecord(const char* text, size_t length, std::string* mountPoint);
// True when an eject notification names the stick mounted at `mountPoint`
// (trailing "/" and line ends ignored on both sides).
bool OVRA_EjectMatches(const char* text, size_t length, const std::string& mountPoint);

// The install directive on the stick at `mountPoint` (ending in "/"): 0 with
// the kind of the report (2 update, 1 the VIN manifest of an unprovisioned
// unit) and the manifest's file name, or -2 when there is none.
int OVRA_FindUsbDirective(const std::string& mountPoint, uint32_t* kind, std::string* lstName);

// Reports the stick at `mountPoint` (1801, `kind`) and marks it in use; after
// the last failed attempt nothing is in use and false is returned.
bool OVRA_AnnounceStick(const std::string& mountPoint, uint32_t kind);
// Reports the removal of the stick in use (1802); it is no longer in use
// afterwards, whether or not the manager could be told (false).
bool OVRA_AnnounceStickRemoved(const std::string& mountPoint);
