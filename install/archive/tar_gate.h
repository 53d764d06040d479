// Strict check of a tar stream, one 512-byte block at a time, before anything of
// it is written: a member header passes only when every tar reader is certain to
// read it as a regular file or a directory with a safe name, and the gate knows
// exactly where the member's data ends. Everything else is refused, even what a
// tar reader would read differently but harmlessly: a header the gate is not
// sure of is never acted on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// A member whose header passed.
struct TarMember {
    std::string name;  // as tar extracts it (a directory without its trailing "/")
    bool directory = false;
    uint64_t size = 0;  // bytes of data
    uint32_t mode = 0;  // permission bits of the header
};

class TarGate {
  public:
    static constexpr size_t kBlock = 512;
    // Bounds: a long name's data, an extended header's data, members of one archive.
    static constexpr uint64_t kMaxLongName = 4096;
    static constexpr uint64_t kMaxExtendedHeader = 64 * 1024;
    static constexpr uint64_t kMaxMembers = 100000;

    enum class Step {
        kForward,  // this block passed (a zero block, or data of the current member)
        kHold,     // the gate keeps this block until the member it describes passed
        kMember,   // a member header passed (Member()); Held() are the blocks it kept for it
        kEnd,      // the second closing zero block: nothing after it is read
        kRefused,  // Refusal() says why; nothing more passes
    };

    // Feeds the next block (kBlock bytes).
    Step Feed(const uint8_t* block);

    // Blocks of the current member's data still to come: they pass as they are;
    // SkipData(n) accounts for n of them (n <= DataBlocks()) without Feed.
    uint64_t DataBlocks() const { return state_ == State::kData ? dataBlocks_ : 0; }
    void SkipData(uint64_t blocks);

    const TarMember& Member() const { return member_; }
    // The held blocks (long name, extended header) of a kMember step's member.
    const std::string& Held() const { return held_; }
    const std::string& Refusal() const { return refusal_; }
    bool Ended() const { return state_ == State::kEnded; }

  private:
    enum class State { kHeader, kData, kLongName, kExtended, kSecondZero, kEnded, kRefused };

    Step Refuse(const std::string& why);
    Step OnHeader(const uint8_t* block);
    Step OnMemberHeader(const uint8_t* block, char type, uint64_t size);
    Step OnHeldData(const uint8_t* block);
    Step FinishLongName(const std::string& data);
    Step FinishExtended(const std::string& data);

    State state_ = State::kHeader;
    uint64_t dataBlocks_ = 0;
    uint64_t members_ = 0;
    // The long name or extended header being read (its header and data blocks), and
    // what it said for the next member.
    std::string held_;
    bool heldReleased_ = false;  // held_ went out with the last member header
    uint64_t heldSize_ = 0;
    std::string nextName_;
    bool haveNextName_ = false;
    uint64_t nextSize_ = 0;
    bool haveNextSize_ = false;
    TarMember member_;
    std::string refusal_;
};
