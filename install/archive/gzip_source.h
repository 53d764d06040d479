// A gzip file inflated in this process: the file is read in fixed blocks and
// inflated into the caller's buffer (ISA-L's inflate), so memory stays flat
// whatever the archive holds. Like gzip -d it takes members that follow one
// another as one stream and refuses anything else after the last one.
#pragma once

#include <string>

#include "install/archive/byte_source.h"
#include "install/archive/mapped_buffer.h"
#include "platform/unique_fd.h"

struct inflate_state;

class GzipSource : public ByteSource {
  public:
    // Input block: a few system calls per MiB, and little memory.
    static constexpr size_t kInputBlock = 32 * 1024;

    GzipSource();
    ~GzipSource() override;
    GzipSource(const GzipSource&) = delete;
    GzipSource& operator=(const GzipSource&) = delete;

    // Opens `path` read-only; false with Error() when it cannot be opened.
    bool Open(const std::string& path);

    size_t Read(uint8_t* out, size_t cap) override;
    bool Finish() override;
    const std::string& Error() const override { return error_; }

  private:
    bool Fill();
    bool StartMember();
    bool Fail(const std::string& why);

    qel::UniqueFd fd_;
    MappedBuffer input_;
    MappedBuffer stateMemory_;
    inflate_state* state_ = nullptr;
    bool inputEnded_ = false;
    bool streamEnded_ = false;  // the last member's trailer was checked, nothing follows
    bool failed_ = false;
    std::string error_;
};
