// With the C library's own allocator, which the sanitizer builds replace: built with the tests
// that run in the normal build.
#include "heap.hpp"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>
#include <thread>

#include "support/support.hpp"

namespace kiv::heap {
namespace {

constexpr std::size_t FRAME_BYTES = 4 * 1024 * 1024;

// Bytes the allocator holds in blocks mapped of their own.
std::size_t mapped_bytes() {
    return ::mallinfo2().hblkhd;
}

// A desk's frames come and go on a thread of their own: after the first one is freed, the next of
// the same size must still be mapped of its own (an arena would keep it once freed), and freeing it
// must give it back. Run in a fresh process: the setting is the whole process's.
TEST(Heap, FramesAfterTheFirstAreStillMappedAndGivenBack) {
    const auto finished = test::run_forked([] {
        map_large_blocks();
        int outcome = 0;
        std::thread([&] {
            for (int frame = 0; frame < 3 && outcome == 0; ++frame) {
                // Volatile, so the compiler cannot leave out a block nobody reads.
                char* volatile block = static_cast<char*>(std::malloc(FRAME_BYTES));
                std::memset(block, frame, FRAME_BYTES);
                if (mapped_bytes() < FRAME_BYTES)
                    outcome = 1;
                std::free(block);
                if (outcome == 0 && mapped_bytes() >= FRAME_BYTES)
                    outcome = 2;
            }
        }).join();
        return outcome;
    });
    EXPECT_EQ(finished.exit_code, 0)
        << "1: a frame came from an arena, 2: a freed frame stayed mapped";
}

}  // namespace
}  // namespace kiv::heap
