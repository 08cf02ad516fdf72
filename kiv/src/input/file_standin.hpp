// File-backed stand-in of the input platform, for `kiv run` in test builds: chosen when
// KIV_TEST_INPUT names a folder. Tests drive and observe a running daemon through that folder:
//
//   monitors.json  the active displays, read again on every call (tests may change it while the
//                  daemon runs); missing or unreadable: the displays cannot be read.
//                  {"displays": [{"x": 0, "y": 0, "w": 1920, "h": 1080}, …], "main": 0}
//   unusable       when present, input is unusable here and its text says why.
//   drag.json      the drag pasteboard: {"change_count": 3, "paths": ["/tmp/a.txt"]};
//                  missing: change count 0 and no paths.
//   cursor.json    where the cursor is: {"x": 100, "y": 200}; missing: (0, 0).
//   tap            a FIFO, made by the stand-in when the capture starts. Each line written to it
//                  is one input event, handed in order to the capture on the tap thread:
//                    {"kind": "motion", "x": 1919, "y": 540, "dx": 10, "dy": 0}
//                    {"kind": "button", "which": "left", "number": 0, "down": true}
//                    {"kind": "key", "code": 42, "hid": 225, "down": true}
//                    {"kind": "scroll", "dx": 0, "dy": 1.5}
//                  with optional "control", "shift", "alt", "super" (held modifiers) and
//                  "marked" (posted by this program), all false when absent.
//   log.jsonl      appended, one JSON object a line, each with "ns" (CLOCK_MONOTONIC in
//                  nanoseconds) and "what":
//                    "tap" (the capture started), "detach", "attach", "warp" ("x", "y"),
//                    "end_drag";
//                    "verdict" ("seq": the number of the tap line, from 1; "verdict": "pass" or
//                    "swallow"), "invalid" ("seq", "text": why the tap line was not read; a
//                    line over 64 KiB is dropped);
//                    "posted" with "event": "pointer" ("drag": none/left/right/other, "x", "y",
//                    "dx", "dy"), "button" ("button", "down", "clicks", "x", "y"), "key"
//                    ("code", "down"), "wheel" ("vertical", "horizontal"); every posted line
//                    also has "control", "shift", "alt", "super" and "caps".
#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>

#include "input/platform.hpp"

namespace kiv::input {

class FilePlatform : public Platform {
  public:
    explicit FilePlatform(std::filesystem::path folder);
    // Stops the tap thread and waits for it.
    ~FilePlatform() override;
    FilePlatform(const FilePlatform&) = delete;
    FilePlatform& operator=(const FilePlatform&) = delete;

    std::optional<Displays> displays() override;
    std::optional<std::string> unusable_reason() override;
    std::optional<TapBody> make_tap(TapCallback callback) override;
    bool detach_cursor() override;
    void attach_cursor() override;
    void warp(std::int32_t x, std::int32_t y) override;
    DraggedFiles dragged_files() override;
    std::pair<double, double> cursor_location() override;
    void end_local_drag() override;
    std::unique_ptr<Poster> make_poster() override;
    Instant now() override;

  private:
    class FilePoster;
    // Appends one JSON object to the log as one line.
    void append(std::string_view line);
    void run_tap(int fifo, const TapCallback& callback);

    std::filesystem::path folder_;
    int log_ = -1;
    int stop_ = -1;  // eventfd: the tap thread ends when it becomes readable
    std::mutex taps_lock_;
    std::condition_variable taps_done_;
    int taps_running_ = 0;
};

}  // namespace kiv::input
