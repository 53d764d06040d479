/*
 * Limits the C library's allocator to one arena; mallopt reports success as 1.
 */
#include "platform/one_heap.h"

#include <malloc.h>

namespace qel {

bool KeepOneHeap() {
    return ::mallopt(M_ARENA_MAX, 1) == 1;
}

}  // namespace qel
