// A private PulseAudio server for one test: its own HOME and runtime folders in a temporary
// folder, only the native protocol on a socket there (anonymous), the null sinks asked for and
// module-always-sink. Clients reach it through PULSE_SERVER; the server is killed by its process
// identifier when the object goes.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/support.hpp"

namespace kiv::test {

struct NullSink {
    std::string name = "tl_out";
    unsigned rate = 48'000;
    std::string format = "float32le";  // or s16le
    unsigned channels = 2;
};

class PulseServer {
  public:
    explicit PulseServer(std::vector<NullSink> sinks = {NullSink{}});
    ~PulseServer();
    PulseServer(const PulseServer&) = delete;
    PulseServer& operator=(const PulseServer&) = delete;

    // False when the server did not come up (the reason is in output()).
    bool ready() const { return ready_; }
    std::string output() const;
    // "unix:…/native"
    const std::string& address() const { return address_; }
    // PULSE_SERVER and a HOME of its own, for clients started as child processes.
    Env env() const;
    // Runs pactl (or pacat, parec…) against this server.
    Finished tool(std::vector<std::string> argv,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20)) const;

  private:
    TempDir dir_;
    std::string address_;
    std::unique_ptr<Child> server_;
    bool ready_ = false;
};

}  // namespace kiv::test
