// "USBInsertThread" and "USBRemoveThread": each spends its life in its start
// callback on blocking reads and only sends messages to the manager.
#include "manager/usb_watcher.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "frame/ovra_globals.h"
#include "frame/ovra_main_handlers.h"
#include "frame/ovra_medium_info.h"
#include "frame/ovra_msgq.h"
#include "frame/ovra_persist.h"
#include "frame/ovra_prov_flags.h"
#include "manager/child_threads.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"
#include "platform/unit_time.h"
#include "platform/waitfor.h"

// The accessors below reach this under g_usbMntMutex. An empty text means that no stick is in use.
char usb_mnt[kOvraUsbMntLen] = {};
// Is 1 from just before a stick is reported until its removal or a failed report. While it is 1
// the insert thread reads no mount changes.
std::atomic<uint32_t> usb_directive_found{0};

namespace {

constexpr size_t kMountRecordMax = 1024;
constexpr size_t kEjectRecordMax = 256;
constexpr int kPpsWaitMs = 5000;
constexpr int kPassDelayMs = 100;
constexpr const char* kMountKey = "mount::";

std::mutex g_usbMntMutex;

// The text without trailing "/", line ends and blanks.
std::string Trimmed(std::string s) {
    // Goes on until another character is met, so mixed endings are removed as well: "a/ \r\n"
    // becomes "a", and a text made only of such characters becomes empty.
    while (!s.empty() && (s.back() == '/' || s.back() == '\n' || s.back() == '\r' ||
                          s.back() == ' ' || s.back() == '\t')) {
        s.pop_back();
    }
    return s;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

OvraMediumInfo MediumRecord(uint32_t kind, const std::string& mountPoint) {
    OvraMediumInfo info;
    info.medium = MEDIUM_USB;
    info.kind = kind;
    qel::CopyBounded(info.mountPoint, mountPoint);
    return info;
}

// A report the manager does not get is tried again a few times, each pause twice
// the last: long enough for a busy manager queue, short enough that a lost
// manager does not hold the watcher.
constexpr int kMediumSendAttempts = 5;
// Doubled after each failed attempt, giving pauses of 100, 200, 400 and 800 ms: five attempts
// spend 1.5 seconds in pauses before giving up.
constexpr unsigned kFirstRetryPauseMs = 100;

// 0 once the manager has the record, -2 after the last attempt (logged once).
int SendMedium(const char* source, uint32_t command, const OvraMediumInfo& info) {
    unsigned pause = kFirstRetryPauseMs;
    for (int attempt = 1;; ++attempt) {
        if (OVRA_SendMessageToQueue(kOvraMgrThreadName, source, command, sizeof(info), &info) ==
            0) {
            return 0;
        }
        // Tested before the pause, so the last failure returns without a further wait.
        if (attempt == kMediumSendAttempts) {
            KXLOG_ERR("Could not send %u to %s after %d attempts", command, kOvraMgrThreadName,
                      kMediumSendAttempts);
            return -2;
        }
        delay(pause);
        pause *= 2;
    }
}

// Reads one record into `buffer` (NUL-terminated); the byte count, or -1.
ssize_t ReadRecord(int fd, char* buffer, size_t max) {
    // The buffer must hold max + 1 bytes, because a full read puts the terminator at index max. A
    // read that gives 0 or -1 leaves an empty text, so an old record is not seen again.
    const ssize_t n = ::read(fd, buffer, max);
    buffer[n > 0 ? n : 0] = '\0';
    return n;
}

}  // namespace

std::string OVRA_GetUsbMountPoint() {
    std::lock_guard<std::mutex> lock(g_usbMntMutex);
    // Returns a copy made under the lock, so the caller can use it while the other thread changes
    // the mount point. The bounded length keeps the read inside the array.
    return std::string(usb_mnt, strnlen(usb_mnt, sizeof(usb_mnt)));
}

void OVRA_SetUsbMountPoint(const std::string& mountPoint) {
    std::lock_guard<std::mutex> lock(g_usbMntMutex);
    qel::CopyBounded(usb_mnt, mountPoint);
}

// Finds the mount key in a record and gives back the path after it, ending in exactly one "/". On
// false the output is left untouched.
bool OVRA_ParseMountRecord(const char* text, size_t length, std::string* mountPoint) {
    if (text == nullptr || mountPoint == nullptr) {
        return false;
    }
    // The text may end before the given length or have no terminator within it; both cases are
    // covered here.
    const std::string record(text, strnlen(text, length));
    const size_t key = record.find(kMountKey);
    if (key == std::string::npos) {
        return false;
    }
    const size_t start = key + std::strlen(kMountKey);
    const size_t end = record.find_first_of("\r\n", start);
    // The value runs to the first line end. Without one, npos is passed as the count, which takes
    // the rest of the record.
    std::string value = Trimmed(record.substr(start, end == std::string::npos ? end : end - start));
    // The path must start with the expected prefix, and ".." is refused because it could lead out
    // of it. The length check counts the "/" added below and leaves room for the terminator: if
    // the limit were 64, a value of 62 characters would pass and one of 63 would not.
    if (value.compare(0, std::strlen(kOvraUsbMountPrefix), kOvraUsbMountPrefix) != 0 ||
        value.find("..") != std::string::npos || value.size() + 1 >= kOvraUsbMntLen) {
        return false;
    }
    *mountPoint = value + "/";
    return true;
}

// The stored mount point ends in "/" while the ejected path may not, so both are trimmed before
// they are compared. An empty mount point matches nothing, so an eject is ignored while no stick
// is in use.
bool OVRA_EjectMatches(const char* text, size_t length, const std::string& mountPoint) {
    if (text == nullptr) {
        return false;
    }
    const std::string ejected = Trimmed(std::string(text, strnlen(text, length)));
    const std::string known = Trimmed(mountPoint);
    return !known.empty() && ejected == known;
}

// Tries install.lst, then autoinstall.lst, and only then a manifest named after the VIN, which
// counts for an unprovisioned unit alone. It returns 0 with both outputs set, or -2 with neither
// touched. The mount point must already end in "/", since the names are simply appended to it.
int OVRA_FindUsbDirective(const std::string& mountPoint, uint32_t* kind, std::string* lstName) {
    for (const char* name : {"install.lst", "autoinstall.lst"}) {
        if (Exists(mountPoint + name)) {
            KXLOG_INFO("LST File %s exists start the installation", (mountPoint + name).c_str());
            *kind = OVRA_MEDIUM_KIND_UPDATE;
            *lstName = name;
            return 0;
        }
    }
    KXLOG_INFO("Checking for presence of VIN.lst as default lst files not present");
    // Only a state read as 0 makes the unit unprovisioned: an unreadable store
    // must not have a stick provision it (nor the flag written 0).
    uint8_t state = 1;
    if (OVRA_Read_ProvState(&state) != 0) {
        KXLOG_ERR("Provisioning state can't be read: no VIN manifest is looked for");
        return -2;
    }
    if (state != 0) {
        KXLOG_INFO("module is  already provisioned");
        return -2;
    }
    // Only a VIN the frame accepted names a file on the stick.
    const size_t vinLength = strnlen(vindata, sizeof(vindata));
    if (!OVRA_IsValidVin(vindata, static_cast<uint32_t>(vinLength))) {
        KXLOG_INFO("No valid VIN to look for its LST file");
        return -2;
    }
    const std::string name = std::string(vindata, vinLength) + ".lst";
    const std::string path = mountPoint + name;
    KXLOG_INFO("Searching for LST file %s", path.c_str());
    if (!Exists(path)) {
        KXLOG_INFO("LST file %s not found", path.c_str());
        return -2;
    }
    *kind = OVRA_MEDIUM_KIND_PROVISIONING;
    *lstName = name;
    return 0;
}

bool OVRA_AnnounceStick(const std::string& mountPoint, uint32_t kind) {
    // In use before the report goes out, so that an eject right after it is told too.
    OVRA_SetUsbMountPoint(mountPoint);
    usb_directive_found.store(1);
    if (SendMedium("USBInsertThread", EOVRA_Manager_MediumConnected,
                   MediumRecord(kind, mountPoint)) == 0) {
        return true;
    }
    // The manager never heard of this stick: the next mount change is read again.
    OVRA_SetUsbMountPoint(std::string());
    usb_directive_found.store(0);
    return false;
}

// The mark stays 1 until the report has been sent or given up, so the insert thread can't announce
// the next stick ahead of this removal. The state is cleared even after a failed send, or no later
// stick would be noticed.
bool OVRA_AnnounceStickRemoved(const std::string& mountPoint) {
    const bool sent = SendMedium("USBRemoveThread", EOVRA_Manager_MediumDisconnected,
                                 MediumRecord(OVRA_MEDIUM_KIND_UPDATE, mountPoint)) == 0;
    OVRA_SetUsbMountPoint(std::string());
    usb_directive_found.store(0);
    return sent;
}

// Waits for the mount directory, opens the file of mount changes and then loops for good. It
// returns only if the directory does not appear in time, with -2, or if the file can't be opened,
// with 0.
eQelStatus InsertUsbThreadOnStart(void*) {
    KXLOG_ENTER();
    if (waitfor(kOvraPpsMountDir, kPpsWaitMs, 10) != 0) {
        KXLOG_ERR("SWHOOK::USB insert path doesn't exist. Exiting the Thread");
        KXLOG_ERR("PPS is not mounted [wait time = %d]", kPpsWaitMs);
        return -2;
    }
    qel::UniqueFd fd(::open(kOvraPpsMountChanges, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return 0;
    }
    char record[kMountRecordMax + 1];
    for (;;) {
        // The mark is tested before the read, so no record is taken out of the file while a stick
        // is in use.
        if (usb_directive_found.load() == 0 && ReadRecord(fd.Get(), record, kMountRecordMax) > 0) {
            std::string candidate;
            if (std::strstr(record, kMountKey) == nullptr) {
                // Not a mount change.
            } else if (!OVRA_ParseMountRecord(record, sizeof(record), &candidate)) {
                KXLOG_INFO("\nUSB not detected :::\n");
            } else {
                KXLOG_INFO("USB mount point %s", candidate.c_str());
                uint32_t kind = OVRA_MEDIUM_KIND_UPDATE;
                std::string lstName;
                if (OVRA_FindUsbDirective(candidate, &kind, &lstName) == 0) {
                    // The manifest name and the provisioning flag are written before the stick is
                    // announced, so they are in place when the manager acts on the report.
                    if (kind == OVRA_MEDIUM_KIND_PROVISIONING) {
                        if (Obj_PersistData != nullptr) {
                            qel::CopyBounded(Obj_PersistData->lst_name, lstName);
                        }
                        KXLOG_INFO("LST File  matches the vin from CAN");
                        if (OVRA_Set_ProvFlag(0) != 0) {
                            KXLOG_ERR("Error in setting the prov flag");
                        }
                    }
                    // The result can be ignored: a failed report puts the mark back to 0, and the
                    // loop goes on reading mount changes.
                    OVRA_AnnounceStick(candidate, kind);
                }
            }
        }
        // Also covers the passes that skip the read; without it the loop would spin for as long as
        // a stick is in use.
        delay(kPassDelayMs);
    }
}

eQelStatus InsertUsbThreadOnStop(void*) {
    return 0;
}

eQelStatus RemoveUsbThreadOnStart(void*) {
    KXLOG_ENTER();
    qel::UniqueFd fd(::open(kOvraEjectDevice, O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        KXLOG_ERR("Unable to open - %s", kOvraEjectDevice);
        return 0;
    }
    char record[kEjectRecordMax + 1];
    for (;;) {
        if (ReadRecord(fd.Get(), record, kEjectRecordMax) <= 0) {
            // A read that fails or brings nothing may do so again at once, and the pause keeps
            // that from becoming a busy loop.
            delay(kPassDelayMs);
            continue;
        }
        // Fetched after the read returns and not before the loop, since the stick in use may have
        // changed while the read was blocking.
        const std::string mountPoint = OVRA_GetUsbMountPoint();
        if (!OVRA_EjectMatches(record, sizeof(record), mountPoint)) {
            KXLOG_INFO(
                "USB %s is ejection detected: It doesn't contain install directive to stop "
                "installation",
                record);
            continue;
        }
        if (usb_directive_found.load() != 1) {
            KXLOG_INFO(
                "USB %s is ejection detected: It doesn't contain install directive to stop "
                "installation",
                record);
            continue;
        }
        KXLOG_INFO("USB file [used for installation] is removed- %s", mountPoint.c_str());
        OVRA_AnnounceStickRemoved(mountPoint);
    }
}

eQelStatus RemoveUsbThreadOnStop(void*) {
    return 0;
}
