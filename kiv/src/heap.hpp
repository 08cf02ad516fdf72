// Memory the allocator keeps after a large activity ends. A remote desk or a phone mirror moves
// frames of megabytes through threads of its own. Once one such block is freed, the allocator
// would by default serve blocks of that size from the arena of whichever thread asks, and the
// free end of a thread's arena is never returned, not even by a trim: a daemon grew with every
// desk it served. Large blocks are mapped of their own instead, and what the arenas freed is given
// back when a session ends, so a long-running daemon returns near its idle size.
#pragma once

namespace kiv::heap {

// From now on, blocks of a megabyte or more are mapped of their own and unmapped when freed.
void map_large_blocks();

// Returns the free memory of every arena to the system.
void give_back();

}  // namespace kiv::heap
