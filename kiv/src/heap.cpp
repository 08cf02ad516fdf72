#include "heap.hpp"

#include <malloc.h>

namespace kiv::heap {

void map_large_blocks() {
    // Setting the threshold also keeps the allocator from raising it after each large free.
    ::mallopt(M_MMAP_THRESHOLD, 1024 * 1024);
}

void give_back() {
    ::malloc_trim(0);
}

}  // namespace kiv::heap
