// Little-endian writing of records that leave the process field by field.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ovra {

class WireWriter {
  public:
    WireWriter(uint8_t* out, size_t size) : out_(out), size_(size) { std::memset(out, 0, size); }

    // Copies at most `width - 1` characters and leaves the rest of the field zero.
    void Text(const char* text, size_t width) {
        const size_t n = text != nullptr ? strnlen(text, width - 1) : 0;
        Put(text, n, width);
    }
    void Bytes(const void* data, size_t width) { Put(data, width, width); }
    void U8(uint8_t v) { Put(&v, 1, 1); }
    void U32(uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                              static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
        Put(b, 4, 4);
    }
    void Skip(size_t width) { Put(nullptr, 0, width); }
    size_t Offset() const { return pos_; }

  private:
    void Put(const void* data, size_t n, size_t width) {
        if (pos_ + width > size_) {
            pos_ = size_;
            return;
        }
        if (n > 0) {
            std::memcpy(out_ + pos_, data, n);
        }
        pos_ += width;
    }

    uint8_t* out_;
    size_t size_;
    size_t pos_ = 0;
};

}  // namespace ovra
