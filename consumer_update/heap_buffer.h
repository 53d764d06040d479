// A malloc-family buffer with exactly one owner, so a buffer handed from the
// base64 helpers to writeBufferToFile is released once and never by mistake.
#pragma once

#include <cstddef>
#include <cstdint>

class HeapBuffer {
  public:
    HeapBuffer() noexcept = default;
    ~HeapBuffer();
    HeapBuffer(HeapBuffer&& other) noexcept;
    HeapBuffer& operator=(HeapBuffer&& other) noexcept;
    HeapBuffer(const HeapBuffer&) = delete;
    HeapBuffer& operator=(const HeapBuffer&) = delete;

    // Zero-filled buffer of capacity bytes holding size() == capacity; empty
    // when capacity is 0 or the allocation fails.
    static HeapBuffer Allocate(size_t capacity);

    uint8_t* data() const noexcept { return data_; }
    size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return data_ == nullptr; }
    // NUL-terminated text of a buffer filled as text; "" when nothing is held.
    const char* c_str() const noexcept;

    // Shrinks the counted bytes (the capacity stays), e.g. to leave a terminator uncounted.
    void set_size(size_t size) noexcept;
    void reset() noexcept;

  private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0;
};
