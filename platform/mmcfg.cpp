/*
 * Keeps the A/B boot state in a small text file and maps its slots to partition devices and image
 * paths. Readers parse the file strictly and fall back to the defaults. Changes go through
 * UpdateState, which takes the lock, reads, applies a callback and writes the result. Setting the
 * next slot leaves the active one alone; only ApplyBoot makes the switch. The checksum calls just
 * read boot files and, for the image, the active slot.
 */
#include "platform/mmcfg.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/bounded_copy.h"
#include "platform/crc32.h"
#include "platform/kxlog.h"
#include "platform/unique_fd.h"
#include "platform/unit_control.h"

namespace qel {
namespace {

constexpr char kLockFile[] = "/var/lib/qel/mmcfg.lock";
constexpr char kHeader[] = "mmcfg 1";

// Serialises read-modify-write of the state between the processes of the unit.
class StateLock {
  public:
    // Waits until no other process holds the lock, retrying when a signal interrupts. The lock
    // lasts as long as fd_ keeps the descriptor open.
    StateLock() : fd_(::open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
        if (fd_.Valid()) {
            while (::flock(fd_.Get(), LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    bool held() const { return fd_.Valid(); }

  private:
    UniqueFd fd_;
};

bool ValidSlot(char slot) {
    return slot == 'A' || slot == 'B';
}

bool ParseLine(std::istream& in, const std::string& key, std::string* value) {
    std::string line;
    // The comparison includes the '=', so for key "next" the line "next=B" yields "B", while
    // "nextslot=B" is rejected.
    if (!std::getline(in, line) || line.compare(0, key.size() + 1, key + "=") != 0) {
        return false;
    }
    *value = line.substr(key.size() + 1);
    return true;
}

bool StateDirPresent() {
    return ::access(kPlatformStateDir, W_OK) == 0;
}

// Read-modify-write of the state under the lock.
template <typename Change>
int UpdateState(Change change, BootState* after) {
    if (!StateDirPresent()) {
        return -1;
    }
    StateLock lock;
    if (!lock.held()) {
        return -1;
    }
    BootState state;
    // The result is ignored on purpose: without a valid file `state` holds the defaults (A, A, 0),
    // and the change is applied to those.
    ReadBootState(&state);
    // A callback that returns nonzero cancels the update before anything is written.
    if (change(&state) != 0) {
        return -1;
    }
    if (WriteBootState(state) != 0) {
        KXLOG_ERR("mmcfg: can't write %s: %s", kBootStateFile, std::strerror(errno));
        return -1;
    }
    if (after != nullptr) {
        *after = state;
    }
    return 0;
}

}  // namespace

std::string PartitionDevice(char slot) {
    if (slot == 'A') {
        return "/dev/hd0t177";
    }
    if (slot == 'B') {
        return "/dev/hd0t178";
    }
    return std::string();
}

char SlotOfDevice(const std::string& device) {
    // Compares against PartitionDevice, so the device names live in one place. An empty string
    // matches neither slot.
    for (char slot : {'A', 'B'}) {
        if (device == PartitionDevice(slot)) {
            return slot;
        }
    }
    return 0;
}

char OtherSlot(char slot) {
    return slot == 'A' ? 'B' : 'A';
}

std::string IfsImagePath(char slot) {
    return std::string("/boot/ifs-") + slot;
}

std::string FormatBootState(const BootState& state) {
    std::ostringstream out;
    out << kHeader << "\nactive=" << state.active << "\nnext=" << state.next
        << "\nimage_update=" << state.imageUpdate << "\nend\n";
    return out.str();
}

bool ParseBootState(const std::string& text, BootState* state) {
    *state = BootState();
    std::istringstream in(text);
    std::string header, active, next, flag, end;
    // Lines must come in exactly the order FormatBootState writes them. The eof test demands the
    // newline after "end": a file cut just before it makes getline hit the end of the file and is
    // refused.
    if (!std::getline(in, header) || header != kHeader || !ParseLine(in, "active", &active) ||
        !ParseLine(in, "next", &next) || !ParseLine(in, "image_update", &flag) ||
        !std::getline(in, end) || end != "end" || in.eof()) {
        return false;
    }
    // Sizes are tested before the first characters are used. `state` is filled in only after all
    // checks, so a bad file leaves the defaults, never a mix.
    if (active.size() != 1 || next.size() != 1 || !ValidSlot(active[0]) || !ValidSlot(next[0]) ||
        flag.size() != 1 || flag[0] < '0' || flag[0] > '3') {
        return false;
    }
    state->active = active[0];
    state->next = next[0];
    state->imageUpdate = flag[0] - '0';
    return true;
}

bool ReadBootState(BootState* state) {
    std::ifstream in(kBootStateFile, std::ios::binary);
    if (!in) {
        *state = BootState();
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    if (!ParseBootState(text.str(), state)) {
        KXLOG_WARN("mmcfg: %s is not valid, using the defaults", kBootStateFile);
        return false;
    }
    return true;
}

int WriteBootState(const BootState& state) {
    return WriteFileAtomic(kBootStateFile, FormatBootState(state));
}

int ApplyBoot(BootState* after) {
    return UpdateState(
        [](BootState* s) {
            // `next` keeps its value, so later boots stay on the new slot. Active A, next B, flag
            // 1 becomes active B, next B, flag 2; running this again changes nothing.
            s->active = s->next;
            if (s->imageUpdate == IMG_UPDATE_PENDING) {
                s->imageUpdate = IMG_UPDATE_ACTIVATED;
            }
            return 0;
        },
        after);
}

bool FileChecksum(const std::string& path, uint32_t* crc) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.Valid()) {
        return false;
    }
    // The running value is carried from one 16384-byte block to the next, so the block size does
    // not affect the result.
    uint32_t c = 0xFFFFFFFFu;
    unsigned char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        if (n == 0) {
            break;
        }
        c = Crc32Steps(c, buf, static_cast<size_t>(n));
    }
    *crc = c;
    return true;
}

}  // namespace qel

int mmc_get_active_part(char* active, char* passive) {
    if (active == nullptr || passive == nullptr) {
        errno = EINVAL;
        return -1;
    }
    qel::BootState state;
    // With no valid state file, slot A counts as active, and the call can still succeed.
    qel::ReadBootState(&state);
    const std::string a = qel::PartitionDevice(state.active);
    const std::string p = qel::PartitionDevice(qel::OtherSlot(state.active));
    // Both devices must exist before either buffer is written, so a failure leaves the caller's
    // buffers untouched.
    if (::access(a.c_str(), F_OK) != 0 || ::access(p.c_str(), F_OK) != 0) {
        return -1;
    }
    qel::CopyBounded(active, MMC_PART_NAME_LEN, a.c_str());
    qel::CopyBounded(passive, MMC_PART_NAME_LEN, p.c_str());
    return 0;
}

int mmc_get_image_update(int* flag) {
    if (flag == nullptr) {
        errno = EINVAL;
        return -1;
    }
    // Tells a missing or unwritable state folder, which gives -1, from a missing state file, which
    // gives the default flag 0.
    if (!qel::StateDirPresent()) {
        return -1;
    }
    qel::BootState state;
    qel::ReadBootState(&state);
    *flag = state.imageUpdate;
    return 0;
}

int mmc_set_image_update(int flag) {
    if (flag < IMG_UPDATE_NOT_PENDING || flag > IMG_UPDATE_POST_PROC_1) {
        errno = EINVAL;
        return -1;
    }
    return qel::UpdateState(
        [flag](qel::BootState* s) {
            s->imageUpdate = flag;
            return 0;
        },
        nullptr);
}

int mmc_toggle_apps_ifs(void) {
    return qel::UpdateState(
        [](qel::BootState* s) {
            // Derived from `active`, not from `next`, so a repeated call does not switch back:
            // with A active, `next` is B after one call and after two.
            const char passive = qel::OtherSlot(s->active);
            if (::access(qel::PartitionDevice(passive).c_str(), F_OK) != 0) {
                return -1;
            }
            s->next = passive;
            return 0;
        },
        nullptr);
}

uint32_t mmc_get_mlo_checksum(void) {
    uint32_t crc = 0;
    return qel::FileChecksum(qel::kMloPath, &crc) ? crc : 0;
}

uint32_t mmc_get_ifs_checksum(void) {
    qel::BootState state;
    // The image is chosen by the active slot, so a toggle has no effect on this checksum until
    // ApplyBoot has run.
    qel::ReadBootState(&state);
    uint32_t crc = 0;
    return qel::FileChecksum(qel::IfsImagePath(state.active), &crc) ? crc : 0;
}
