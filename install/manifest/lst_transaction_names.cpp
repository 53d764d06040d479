/*
 * Builds and strips the suffixes as plain string work, without looking at the disk, and fills a
 * record's path field within its bounds.
 */
#include "install/manifest/lst_transaction_names.h"

#include <cstring>

namespace {

constexpr const char kTrans[] = ".trans";
constexpr const char kTemp[] = ".temp";
constexpr const char kOld[] = ".old";
constexpr size_t kOldLength = sizeof(kOld) - 1;

}  // namespace

std::string OVRA_TransFileName(const std::string& manifest) {
    return manifest + kTrans;
}

std::string OVRA_TransTempFileName(const std::string& manifest) {
    // Suffixes stack: "a.lst" gives "a.lst.trans.temp".
    return OVRA_TransFileName(manifest) + kTemp;
}

std::string OVRA_OldCopyName(const std::string& manifest) {
    return manifest.find(kOld) != std::string::npos ? manifest : manifest + kOld;
}

bool OVRA_EndsWithOld(const std::string& path) {
    // Strictly longer, so a bare ".old" does not count as a copy of a nameless manifest, and the
    // subtraction below cannot wrap.
    return path.size() > kOldLength &&
           path.compare(path.size() - kOldLength, kOldLength, kOld) == 0;
}

std::string OVRA_ManifestOfOldCopy(const std::string& path) {
    return OVRA_EndsWithOld(path) ? path.substr(0, path.size() - kOldLength) : path;
}

bool OVRA_SetSessionPath(char* field, size_t size, const std::string& text) {
    // An equal length is refused too, which keeps one byte for the terminator: 8 bytes hold at
    // most 7 characters.
    if (field == nullptr || text.size() >= size) {
        return false;
    }
    // Clearing the whole field supplies the terminator and removes the tail of a longer earlier
    // path.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}
