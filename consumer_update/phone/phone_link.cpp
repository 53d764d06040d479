/*
 * Holds the link state shared between threads and turns file names given by the phone into paths
 * the rest of the program may use. A delivered reply must already exist, so its name is resolved
 * through the file system and compared with the resolved cache folder. A package name is only
 * checked as text and appended to the cache folder. Both checks write the caller's path only on
 * success.
 */
#include "consumer_update/phone/phone_link.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "consumer_update/phone/phone_protocol.h"
#include "frame/ovra_msgq.h"
#include "install/manifest/package_paths.h"
#include "manager/quarv_mgr_ids.h"
#include "platform/bounded_copy.h"
#include "platform/kxlog.h"

std::atomic<uint32_t> OvraAppID{0};
std::atomic<bool> g_bDeferMessage{false};

namespace {

struct FreeDeleter {
    // realpath allocates its result with malloc when given no buffer, so it must be released with
    // free, not delete.
    void operator()(char* p) const { std::free(p); }
};

// The text of a fixed field, never read past its end.
std::string FieldText(const char* field, size_t width) {
    return std::string(field, strnlen(field, width));
}

// The cache folder as the file system names it, ending in "/".
std::string ResolvedCacheDir() {
    // realpath returns the folder without a trailing slash, so one is put back. A folder that
    // can't be resolved gives an empty string, which makes OVRA_PhoneReplyFile refuse every name.
    std::unique_ptr<char, FreeDeleter> dir(realpath(kOvraPhoneCacheDir, nullptr));
    return dir ? std::string(dir.get()) + "/" : std::string();
}

}  // namespace

int OVRA_SendCloudFileToPhone(const char* path) {
    OvraTethraFileMsg msg;
    std::memset(&msg, 0, sizeof(msg));
    msg.appId = OvraAppID.load();
    qel::CopyBounded(msg.file, path);
    return OVRA_SendMcMsg(OVRA_MSGQ_TETHRA, kOvraMainQueue, OVRA_TETHRA_CLOUD_MSG, sizeof(msg),
                          &msg);
}

bool OVRA_PhoneReplyFile(const char* field, size_t width, std::string* path) {
    const std::string named = FieldText(field, width);
    const std::string cache = ResolvedCacheDir();
    std::unique_ptr<char, FreeDeleter> resolved(named.empty() ? nullptr
                                                              : realpath(named.c_str(), nullptr));
    struct stat st;
    // Both null cases are tested first because the later terms use the resolved path.
    if (cache.empty() || !resolved || !OVRA_IsPathUnder(cache, resolved.get()) ||
        ::stat(resolved.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
        KXLOG_ERR("SWHOOK:: The phone's file %s is no file of %s, refused", named.c_str(),
                  kOvraPhoneCacheDir);
        return false;
    }
    *path = resolved.get();
    return true;
}

bool OVRA_PhonePackagePath(const char* field, size_t width, std::string* path) {
    const std::string name = FieldText(field, width);
    const std::string candidate = kOvraPhoneCacheDir + name;
    // The cache folder takes 22 characters, so a name of up to 232 passes: 254 characters plus the
    // terminator fill the 255 bytes of the message to the install thread.
    if (!OVRA_IsUsableFileName(name) || name.find('/') != std::string::npos ||
        candidate.size() >= kOvraTethraChunkNameLen ||
        !OVRA_IsPathUnder(kOvraPhoneCacheDir, candidate)) {
        KXLOG_ERR("SWHOOK:: The phone's package name %s names no file of %s, refused", name.c_str(),
                  kOvraPhoneCacheDir);
        return false;
    }
    *path = candidate;
    return true;
}
