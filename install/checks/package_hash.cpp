/*
 * Produces SHA-256 digest texts for files and block devices and compares them with the hashes
 * stored in a version record. A digest comes either from the one recorded during extraction or
 * from reading the whole content in runs of blocks. Every failure on the way gives an empty text,
 * and the comparison refuses an empty text, so an unreadable file ends as a mismatch. One check
 * walks all files of a record under a directory and stops at the first failure; the other checks a
 * single path against one slot.
 */
#include "install/checks/package_hash.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "install/archive/extracted_digests.h"
#include "install/archive/file_identity.h"
#include "install/checks/crypto_support.h"
#include "install/log_scope.h"
#include "platform/kxlog.h"
#include "platform/read_at.h"
#include "platform/unique_fd.h"

namespace {

constexpr uint32_t kHashDebugZone = 53;
constexpr uint64_t kBlockSize = 512;
constexpr uint64_t kBlocksPerRun = 64;  // 32 KiB per read

// Number of whole blocks a raw block read returns, like the unit's readblock.
uint64_t ReadBlocks(int fd, unsigned char* buffer, uint64_t first, uint64_t count) {
    // The result is all or nothing: either count or 0, never a partial number. The caller's test
    // for fewer than count is therefore a test for failure.
    return qel::ReadAllAt(fd, buffer, count * kBlockSize, first * kBlockSize) ? count : 0;
}

bool ByteSize(int fd, const struct stat& st, uint64_t& size) {
    // For a block device st_size does not give the capacity, so the kernel is asked for it in
    // bytes.
    if (S_ISBLK(st.st_mode)) {
        uint64_t bytes = 0;
        if (::ioctl(fd, BLKGETSIZE64, &bytes) != 0) {
            return false;
        }
        size = bytes;
        return true;
    }
    size = static_cast<uint64_t>(st.st_size);
    return true;
}

}  // namespace

std::string OVRA_DigestText(const unsigned char* bytes, unsigned int length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        // The high half of the byte comes first: 0xA7 becomes "a7".
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

std::string OVRA_Calculate_Hash_Value(const std::string& path) {
    OVRA_LOG_SCOPE();
    qel::UniqueFd file(::open(path.c_str(), O_RDONLY | O_LARGEFILE | O_CLOEXEC));
    struct stat st;
    // The status is taken from the open descriptor, not from the path, so type, size and identity
    // belong to the very file that is read below.
    if (file.Get() < 0 || ::fstat(file.Get(), &st) != 0) {
        KXLOG_ERR("SWHOOK:: opening a file / stat failed: %s\n", path.c_str());
        return std::string();
    }
    // Only regular files can use a recorded digest; a block device is always read.
    if (S_ISREG(st.st_mode)) {
        // A file that stands exactly as its extraction left it was hashed as it was written.
        std::string extracted;
        if (OVRA_TakeExtractedDigest(OVRA_FileIdentity(st), &extracted)) {
            KXLOG(kHashDebugZone, "SWHOOK:: Hash value of %s comes from its extraction",
                  path.c_str());
            KXLOG_INFO("SWHOOK::Calculated Hash value is %s", extracted.c_str());
            return extracted;
        }
    }
    uint64_t remaining = 0;
    ovra_crypto::MdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ByteSize(file.Get(), st, remaining) || !ctx ||
        EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1) {
        KXLOG_ERR("SWHOOK:: opening a file / stat failed: %s\n", path.c_str());
        return std::string();
    }

    std::vector<unsigned char> buffer(kBlockSize * kBlocksPerRun);
    uint64_t block = 0;
    // Whole blocks are read first, up to 64 at a time, and the rest separately. A file of 100000
    // bytes has 195 whole blocks, read as 64, 64, 64 and 3, which leaves 160 bytes for the step
    // after the loop.
    while (remaining >= kBlockSize) {
        const uint64_t count = std::min(remaining / kBlockSize, kBlocksPerRun);
        if (ReadBlocks(file.Get(), buffer.data(), block, count) < count) {
            KXLOG_ERR("SWHOOK::Failed to read : %s\n", path.c_str());
            return std::string();
        }
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), count * kBlockSize) != 1) {
            return std::string();
        }
        block += count;
        remaining -= count * kBlockSize;
    }
    if (remaining > 0) {
        // Exactly the remaining bytes are requested, starting after the last whole block. Asking
        // for a full block would reach past the end of the file and make the read fall short. The
        // buffer is large enough because remaining is below 512 here.
        if (!qel::ReadAllAt(file.Get(), buffer.data(), remaining, block * kBlockSize)) {
            KXLOG_ERR("SWHOOK:: Failed to read data from %s", path.c_str());
            return std::string();
        }
        if (EVP_DigestUpdate(ctx.get(), buffer.data(), remaining) != 1) {
            return std::string();
        }
    }
    // An empty file has a digest too: that of no bytes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // For SHA-256 this sets length to 32, which gives a text of 64 characters.
    if (EVP_DigestFinal_ex(ctx.get(), digest, &length) != 1) {
        return std::string();
    }
    const std::string text = OVRA_DigestText(digest, length);
    KXLOG_INFO("SWHOOK::Calculated Hash value is %s", text.c_str());
    return text;
}

int OVRA_Compare_Hash_Value(const std::string& stored, const std::string& computed) {
    OVRA_LOG_SCOPE();
    // An empty text stands for a missing digest, so two of them prove nothing.
    if (!stored.empty() && stored == computed) {
        KXLOG_INFO("SWHOOK::hashed values matched.");
        return 0;
    }
    KXLOG_ERR("SWHOOK::hashed values do not match.");
    return -2;
}

int Verify_HashValue(const OVRA_InfData* record, const std::string& directory) {
    OVRA_LOG_SCOPE();
    // A record that lists no files is refused, since the loop would otherwise have nothing to
    // check and report success. A count above the array's capacity is refused before it can be
    // used as an index.
    if (record == nullptr || record->file_count == 0 || record->file_count > kOvraInfMaxFiles) {
        return SIGN_HASH_VALUE_MISMATCH;
    }
    for (uint32_t i = 0; i < record->file_count; ++i) {
        // The two parts are joined as they are, so without the closing slash the path would name
        // another file.
        const std::string path = directory + record->file_name[i];
        KXLOG_INFO("Size of string is %zu", record->hash_value[i].size());
        KXLOG_INFO("Hash Value calculated for %s", record->file_name[i].c_str());
        const std::string digest = OVRA_Calculate_Hash_Value(path);
        if (digest.empty()) {
            KXLOG_ERR("SWHOOK::Calculated 'Hash Value' is empty, stop installation");
            return SIGN_HASH_VALUE_MISMATCH;
        }
        KXLOG_INFO("SWHOOK::Calculated hash value is %s", digest.c_str());
        if (OVRA_Compare_Hash_Value(record->hash_value[i], digest) != 0) {
            KXLOG_ERR(
                "SWHOOK:: Hash value in version file %s and hash value calculated %s do not match",
                record->hash_value[i].c_str(), digest.c_str());
            return SIGN_HASH_VALUE_MISMATCH;
        }
        KXLOG_INFO("SWHOOK:: Hash value in version file %s and hash value calculated %s match",
                   record->hash_value[i].c_str(), digest.c_str());
    }
    return 0;
}

int Verify_HashValue_for_Map(const OVRA_InfData* record, const std::string& path, uint32_t index) {
    OVRA_LOG_SCOPE();
    // The index is held against the capacity of the array, not against file_count. A slot with an
    // empty hash is still refused, by OVRA_Compare_Hash_Value.
    if (record == nullptr || index >= kOvraInfMaxFiles) {
        return SIGN_HASH_VALUE_MISMATCH;
    }
    const std::string& stored = record->hash_value[index];
    KXLOG_INFO("Size of hash value in Version.inf is %zu", stored.size());
    KXLOG_INFO("Calculating Hash Value for file %s", path.c_str());
    const std::string digest = OVRA_Calculate_Hash_Value(path);
    // This case only logs and then goes on to the comparison, which fails for an empty digest even
    // when the stored hash is empty too.
    if (digest.empty()) {
        KXLOG_ERR("SWHOOK::Calculated 'Hash Value' of %s is empty, stop installation",
                  path.c_str());
    } else {
        KXLOG(kHashDebugZone, "SWHOOK::Calculated hash value of %s is %s", path.c_str(),
              digest.c_str());
    }
    if (OVRA_Compare_Hash_Value(stored, digest) == 0) {
        KXLOG_INFO(
            "SWHOOK:: Hash value in version file %s and hash value calculated for file in cache "
            "%s match",
            stored.c_str(), digest.c_str());
        return 0;
    }
    KXLOG_ERR(
        "SWHOOK:: Hash value in version file %s and hash value calculated for file in cache %s "
        "do not match",
        stored.c_str(), digest.c_str());
    return SIGN_HASH_VALUE_MISMATCH;
}
