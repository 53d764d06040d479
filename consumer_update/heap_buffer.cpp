/*
 * Owns one calloc block per object, moves it by emptying the source, and frees it through reset,
 * with the size kept at or below the capacity throughout.
 */
#include "consumer_update/heap_buffer.h"

#include <cstdlib>

HeapBuffer::~HeapBuffer() {
    reset();
}

HeapBuffer::HeapBuffer(HeapBuffer&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
}

HeapBuffer& HeapBuffer::operator=(HeapBuffer&& other) noexcept {
    // Without this test a self-move would free the block it is about to take.
    if (this != &other) {
        reset();
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = nullptr;
        other.size_ = 0;
        other.capacity_ = 0;
    }
    return *this;
}

HeapBuffer HeapBuffer::Allocate(size_t capacity) {
    HeapBuffer b;
    if (capacity == 0) {
        return b;
    }
    b.data_ = static_cast<uint8_t*>(std::calloc(capacity, 1));
    if (b.data_ != nullptr) {
        b.size_ = capacity;
        b.capacity_ = capacity;
    }
    return b;
}

const char* HeapBuffer::c_str() const noexcept {
    return data_ != nullptr ? reinterpret_cast<const char*>(data_) : "";
}

void HeapBuffer::set_size(size_t size) noexcept {
    // A larger request is capped: with capacity 8, set_size(9) gives 8.
    size_ = size <= capacity_ ? size : capacity_;
}

void HeapBuffer::reset() noexcept {
    std::free(data_);
    data_ = nullptr;
    size_ = 0;
    capacity_ = 0;
}
