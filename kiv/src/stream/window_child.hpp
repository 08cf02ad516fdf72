// The image window's child process (`kiv view --stream`): reads the request of
// stream/window_request.hpp from its input, binds a UDP socket, writes the socket's port and a
// line end to its output, then receives the stream as a desk viewer does (the peer is the host,
// clock offset 0) and shows it in a window until the stream ends or the window is closed. Its log
// lines go to the daemon's log file, which it never moves aside, and to standard error: its
// standard output belongs to the port line.
#pragma once

namespace kiv::stream {

// The process's exit code: 0 when the window closed, 1 when the request or the window failed
// (with the reason on standard error).
int run_window_child(int input, int output);

}  // namespace kiv::stream
