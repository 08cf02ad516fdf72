// The shell's place in the core's mirror sink, taken before the daemon starts: a phone that
// connects while the windows cannot be made yet is not refused for want of a viewer. What the
// phones say meanwhile waits, in order, for the handler; their video frames are dropped, since
// a phone's window asks for a keyframe once its page is connected.
#pragma once

#include "mirror/mirror.hpp"

namespace tessaloom {

// Registers the shell's sink with the core; later calls do nothing.
void reserve_mirror_sink();
// Reserves the sink when not done yet, passes what waited to `handler`, then every event.
void attach_mirror_sink(kiv::mirror::Sink handler);

}  // namespace tessaloom
