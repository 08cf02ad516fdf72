#include "heap.hpp"

#include <malloc.h>

namespace kiv::heap {

void give_back() {
    ::malloc_trim(0);
}

}  // namespace kiv::heap
