// A way to an Xvfb that cuts each connection at its first request of one extension, unanswered,
// as when the server goes away at that moment: the client has its answers to everything before
// and none to that request. It listens on a loopback TCP port and reaches the server through its
// socket file.
#pragma once

#include <memory>
#include <string>

namespace kiv::test {

class Xvfb;

class CuttingRelay {
  public:
    // `major_opcode`: the extension's, as the server reports it.
    CuttingRelay(const Xvfb& server, int major_opcode);
    ~CuttingRelay();
    CuttingRelay(const CuttingRelay&) = delete;
    CuttingRelay& operator=(const CuttingRelay&) = delete;

    // The display name that reaches the server through the relay ("127.0.0.1:N").
    const std::string& display() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kiv::test
