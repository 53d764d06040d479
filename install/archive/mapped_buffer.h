// Memory of one extraction, mapped for it alone and given back whole when it
// ends: it never stays behind in the heap of the thread that extracted, so the
// steps after an extraction find the process as small as before it.
#pragma once

#include <cstddef>
#include <cstdint>

class MappedBuffer {
  public:
    // `bytes` of zeroed memory; Data() is null when none could be mapped.
    explicit MappedBuffer(size_t bytes);
    ~MappedBuffer();
    MappedBuffer(const MappedBuffer&) = delete;
    MappedBuffer& operator=(const MappedBuffer&) = delete;

    uint8_t* Data() const { return data_; }
    size_t Size() const { return data_ != nullptr ? size_ : 0; }

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
};
