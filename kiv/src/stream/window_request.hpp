// What the image window's child process reads on its standard input: one line of compact JSON,
// at most WINDOW_REQUEST_LIMIT bytes, then the end of the input:
//
//   {"key":"<64 hexadecimal digits>","peer":"192.168.1.20:50000","title":"kiv:
//   Ana","fullscreen":false}
//
// `key` seals the stream's datagrams in both directions (either case of digits, exactly 32
// bytes); `peer` is the streaming peer's IPv4 address and UDP port, from which the stream comes
// and to which the child's feedback goes; `title` is the window's first title; `fullscreen` opens
// it in full screen. The child answers with one line on its standard output: the UDP port on
// which it receives, in decimal. The key travels on this pipe only, never on a command line.
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "channel/session_key.hpp"
#include "error.hpp"

namespace kiv::stream {

inline constexpr std::size_t WINDOW_REQUEST_LIMIT = 8192;

struct WindowRequest {
    std::string key;
    std::string peer;
    std::string title;
    bool fullscreen = false;
};

// The request as its line, with the line end.
std::string window_request_line(const WindowRequest& request);

struct WindowSetup {
    channel::SessionKey key;
    sockaddr_in peer{};
    std::string title;
    bool fullscreen = false;
};

// The line as the child reads it; errors name what is wrong, never the key's value.
Result<WindowSetup> parse_window_request(std::string_view line);

// "a.b.c.d:port", the port from 1 to 65535.
Result<sockaddr_in> parse_ipv4_endpoint(std::string_view text);

}  // namespace kiv::stream
