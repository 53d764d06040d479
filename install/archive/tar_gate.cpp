/*
 * Walks a tar stream as a state machine, one block per Feed, and answers for each block whether it
 * may pass. A header leads to OnMemberHeader or, for a long name or extended header, to blocks
 * collected in held_, whose result waits in nextName_ and nextSize_ for the member that follows.
 * dataBlocks_ counts down what is left of the current data, and at zero the next block is read as
 * a header. Held() has to be taken after kMember and before the next Feed, which clears it.
 */
#include "install/archive/tar_gate.h"

#include <cstring>

#include "install/archive/archive_members.h"
#include "install/archive/tar_pax_records.h"

namespace {

// Fields of a header block: offset and length.
constexpr size_t kNameAt = 0, kNameLen = 100;
constexpr size_t kModeAt = 100, kModeLen = 8;
constexpr size_t kSizeAt = 124, kSizeLen = 12;
constexpr size_t kSumAt = 148, kSumLen = 8;
constexpr size_t kTypeAt = 156;
constexpr size_t kMagicAt = 257;
constexpr size_t kPrefixAt = 345, kPrefixLen = 155;

// Octal digits, optionally after one NUL and blanks, ended by blanks or NULs only
// (or the field's end). Tar reads each such field to the same number; base-256 and
// every other form are refused.
bool ParseOctal(const uint8_t* field, size_t len, uint64_t* value) {
    size_t i = 0;
    if (i < len && field[i] == '\0') {
        ++i;
    }
    while (i < len && field[i] == ' ') {
        ++i;
    }
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
        // The field "0000644" gives 6 * 64 + 4 * 8 + 4 = 420. The longest field read here has 12
        // digits, 36 bits, so v cannot overflow.
        v = v * 8 + static_cast<uint64_t>(field[i] - '0');
    }
    if (digits == 0) {
        return false;
    }
    for (; i < len; ++i) {
        if (field[i] != ' ' && field[i] != '\0') {
            return false;
        }
    }
    *value = v;
    return true;
}

bool IsZeroBlock(const uint8_t* block) {
    for (size_t i = 0; i < TarGate::kBlock; ++i) {
        if (block[i] != 0) {
            return false;
        }
    }
    return true;
}

// Tar takes the recorded sum when it equals the unsigned or the signed byte sum,
// the sum field counted as blanks.
bool ChecksumValid(const uint8_t* block) {
    uint64_t recorded = 0;
    if (!ParseOctal(block + kSumAt, kSumLen, &recorded)) {
        return false;
    }
    // The sums differ only when a byte is 0x80 or more: 0xC3 adds 195 to the unsigned sum and -61
    // to the signed one.
    int64_t unsignedSum = 0;
    int64_t signedSum = 0;
    for (size_t i = 0; i < TarGate::kBlock; ++i) {
        const bool inSum = i >= kSumAt && i < kSumAt + kSumLen;
        const uint8_t b = inSum ? ' ' : block[i];
        unsignedSum += b;
        signedSum += static_cast<int8_t>(b);
    }
    const int64_t r = static_cast<int64_t>(recorded);
    return r == unsignedSum || r == signedSum;
}

enum class Format { kPosix, kGnu, kOther };

Format FormatOf(const uint8_t* block) {
    // Magic and version are compared together as 8 bytes. The literal is split because "\000" in
    // one piece would be a single octal escape, one NUL instead of a NUL and two zeros.
    if (std::memcmp(block + kMagicAt,
                    "ustar\0"
                    "00",
                    8) == 0) {
        return Format::kPosix;
    }
    if (std::memcmp(block + kMagicAt, "ustar  \0", 8) == 0) {
        return Format::kGnu;
    }
    return Format::kOther;
}

// A name that fills its field has no closing NUL, so the search for one is bounded by the field's
// length.
std::string Field(const uint8_t* block, size_t at, size_t len) {
    const char* p = reinterpret_cast<const char*>(block + at);
    return std::string(p, strnlen(p, len));
}

// Rounds up: 0 bytes need 0 blocks, 512 need 1 and 513 need 2. Adding 511 before dividing could
// overflow for a huge size; this form cannot.
uint64_t BlocksFor(uint64_t size) {
    return size / TarGate::kBlock + (size % TarGate::kBlock != 0 ? 1 : 0);
}

}  // namespace

TarGate::Step TarGate::Refuse(const std::string& why) {
    state_ = State::kRefused;
    refusal_ = why;
    return Step::kRefused;
}

void TarGate::SkipData(uint64_t blocks) {
    if (blocks > DataBlocks()) {
        Refuse("more data skipped than the member holds");
        return;
    }
    dataBlocks_ -= blocks;
    if (dataBlocks_ == 0) {
        state_ = State::kHeader;
    }
}

TarGate::Step TarGate::Feed(const uint8_t* block) {
    // The held blocks are dropped one call late, so that the caller can still read them through
    // Held() after the kMember step.
    if (heldReleased_) {
        held_.clear();
        heldReleased_ = false;
    }
    switch (state_) {
        case State::kHeader:
            return OnHeader(block);
        case State::kData:
            // kData is entered only with at least one block to come, so this count is always
            // covered. The last block turns the state back to kHeader.
            SkipData(1);
            return Step::kForward;
        case State::kLongName:
        case State::kExtended:
            return OnHeldData(block);
        case State::kSecondZero:
            if (!IsZeroBlock(block)) {
                return Refuse("a lone zero block inside the archive");
            }
            state_ = State::kEnded;
            return Step::kEnd;
        case State::kEnded:
            return Refuse("data after the end of the archive");
        case State::kRefused:
            break;
    }
    return Step::kRefused;
}

TarGate::Step TarGate::OnHeader(const uint8_t* block) {
    // Held blocks at this point belong to a member whose header has not come yet; those of an
    // earlier member were cleared in Feed.
    const bool pending = !held_.empty();
    if (IsZeroBlock(block)) {
        if (pending) {
            return Refuse("the archive ends after a long name or extended header");
        }
        state_ = State::kSecondZero;
        return Step::kForward;
    }
    if (!ChecksumValid(block)) {
        return Refuse("header checksum does not match");
    }
    if (FormatOf(block) == Format::kOther) {
        return Refuse("header is neither POSIX nor GNU tar");
    }
    uint64_t size = 0;
    if (!ParseOctal(block + kSizeAt, kSizeLen, &size)) {
        return Refuse("header size is no octal number");
    }
    const char type = static_cast<char>(block[kTypeAt]);
    if (type == '0' || type == '\0' || type == '5') {
        uint64_t mode = 0;
        if (!ParseOctal(block + kModeAt, kModeLen, &mode)) {
            return Refuse("header mode is no octal number");
        }
        // Only the permission, set-id and sticky bits are kept: a mode field of 0100644 becomes
        // 0644.
        member_.mode = static_cast<uint32_t>(mode & 07777);
        return OnMemberHeader(block, type, size);
    }
    if (type != 'L' && type != 'x') {
        return Refuse(std::string("member type '") + (type >= 0x20 && type < 0x7f ? type : '?') +
                      "' is no regular file or directory");
    }
    if (pending) {
        return Refuse("more than one long name or extended header for one member");
    }
    const uint64_t max = type == 'L' ? kMaxLongName : kMaxExtendedHeader;
    // Refusing an empty one also guarantees OnHeldData at least one block, so its countdown cannot
    // wrap below zero. The upper bound limits how much held_ can grow.
    if (size == 0 || size > max) {
        return Refuse("long name or extended header empty or too long");
    }
    held_.assign(reinterpret_cast<const char*>(block), kBlock);
    heldSize_ = size;
    dataBlocks_ = BlocksFor(size);
    state_ = type == 'L' ? State::kLongName : State::kExtended;
    return Step::kHold;
}

TarGate::Step TarGate::OnHeldData(const uint8_t* block) {
    held_.append(reinterpret_cast<const char*>(block), kBlock);
    if (--dataBlocks_ > 0) {
        return Step::kHold;
    }
    // held_ starts with the header block and ends with padding, and neither is part of the data. A
    // long name of 600 bytes takes 2 data blocks, so held_ has 1536 bytes and the name is the 600
    // from offset 512.
    const std::string data = held_.substr(kBlock, heldSize_);
    const bool longName = state_ == State::kLongName;
    state_ = State::kHeader;
    return longName ? FinishLongName(data) : FinishExtended(data);
}

TarGate::Step TarGate::FinishLongName(const std::string& data) {
    const size_t nul = data.find('\0');
    // NULs may only pad the end: "a/b\0\0" passes as "a/b", while "a\0b" is refused, since readers
    // could disagree on where that name stops. Without a NUL, the whole data is the name.
    if (nul != std::string::npos && data.find_first_not_of('\0', nul) != std::string::npos) {
        return Refuse("long name with bytes after its end");
    }
    nextName_ = data.substr(0, nul);
    haveNextName_ = true;
    return Step::kHold;
}

TarGate::Step TarGate::FinishExtended(const std::string& data) {
    PaxOverrides pax;
    std::string why;
    if (!Pax_ParseRecords(data, &pax, &why)) {
        return Refuse(why);
    }
    if (pax.havePath) {
        nextName_ = pax.path;
        haveNextName_ = true;
    }
    if (pax.haveSize) {
        nextSize_ = pax.size;
        haveNextSize_ = true;
    }
    return Step::kHold;
}

TarGate::Step TarGate::OnMemberHeader(const uint8_t* block, char type, uint64_t size) {
    if (members_ >= kMaxMembers) {
        return Refuse("too many members");
    }
    std::string name;
    if (haveNextName_) {
        name = nextName_;
    } else {
        name = Field(block, kNameAt, kNameLen);
        // Only POSIX headers have the name's leading part in the prefix field.
        if (FormatOf(block) == Format::kPosix && block[kPrefixAt] != '\0') {
            name = Field(block, kPrefixAt, kPrefixLen) + "/" + name;
        }
    }
    // The override has to be in place before the directory check and the block count below. With
    // the header's own size the gate would look for the next header at the wrong block.
    if (haveNextSize_) {
        size = nextSize_;
    }
    // What a long name or extended header said holds for one member only; left set, it would
    // rename or resize the next one too.
    haveNextName_ = false;
    haveNextSize_ = false;
    const bool directory = type == '5';
    if (directory) {
        // "a/b//" becomes "a/b", and the name check below sees the stripped form that member_ will
        // carry.
        while (!name.empty() && name.back() == '/') {
            name.pop_back();
        }
        if (size != 0) {
            return Refuse("directory " + name + " with data");
        }
    } else if (!name.empty() && name.back() == '/') {
        // Tar would make a directory of it.
        return Refuse("regular file " + name + " named like a directory");
    }
    if (!OVRA_IsSafeMemberName(name)) {
        return Refuse("member " + name + " leaves the extraction directory");
    }
    ++members_;
    member_.name = name;
    member_.directory = directory;
    member_.size = size;
    dataBlocks_ = BlocksFor(size);
    // A directory or an empty file has no data blocks, so the very next block is a header again.
    state_ = dataBlocks_ > 0 ? State::kData : State::kHeader;
    heldReleased_ = true;
    return Step::kMember;
}
