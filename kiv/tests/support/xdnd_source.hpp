// A file manager for the tests: a small XDND drag source on an X server of the test's own. Once
// begun it owns the XdndSelection, grabs a master pointer and its keyboard, serves its files as
// text/uri-list, follows the pointer over XDND-aware windows, drops only where a window accepted,
// and ends on the release or on Escape. What happened is reported for the checks.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/xvfb.hpp"

namespace kiv::test {

class XdndSource {
  public:
    // `pointer`, `keyboard`: the master devices the user's hand drives.
    XdndSource(const Xvfb& server, std::vector<std::filesystem::path> files, int pointer,
               int keyboard);
    ~XdndSource();
    XdndSource(const XdndSource&) = delete;
    XdndSource& operator=(const XdndSource&) = delete;

    // Starts the drag (the button went down already): false when the grabs fail.
    bool begin();

    struct Report {
        bool ended = false;
        bool dropped = false;     // a drop went to an accepting window
        bool saw_escape = false;  // Escape ended it
        int aware_positions = 0;  // XdndPosition messages sent to XDND-aware windows
        int served = 0;           // conversions of the selection answered
    };
    Report report() const;

  private:
    void run();
    // X types stay out of this header (Xlib's macros clash with gtest's names).
    void on_event(void* event);
    void on_device_event(int type, void* data);
    void serve(const void* request);
    void follow(int x, int y, unsigned long time);
    void finish(bool escape, unsigned long time);
    void send(unsigned long target, const char* type, const long (&data)[5]);

    XDisplay display_;
    std::vector<std::filesystem::path> files_;
    int pointer_, keyboard_;
    int opcode_ = 0;
    unsigned long window_ = 0;  // owns the selection, receives the target's answers
    unsigned long target_ = 0;  // the XDND-aware window under the pointer
    bool accepted_ = false;
    bool active_ = false;
    int stop_[2] = {-1, -1};
    mutable std::mutex lock_;
    Report report_;
    std::thread thread_;
};

}  // namespace kiv::test
