// Memory the allocator keeps after a large activity ends. A remote desk or a phone mirror moves
// frames of megabytes through threads of its own, and the allocator keeps what each thread's
// arena freed for reuse; a daemon that served many such sessions would stay at their peak size.
// Giving it back when a session ends lets a long-running daemon return near its idle size.
#pragma once

namespace kiv::heap {

// Returns the free memory of every arena to the system.
void give_back();

}  // namespace kiv::heap
