#include "install/archive/mapped_buffer.h"

#include <sys/mman.h>

MappedBuffer::MappedBuffer(size_t bytes) : size_(bytes) {
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data_ = p != MAP_FAILED ? static_cast<uint8_t*>(p) : nullptr;
}

MappedBuffer::~MappedBuffer() {
    if (data_ != nullptr) {
        (void)::munmap(data_, size_);  // only fails for a range that was never mapped
    }
}
