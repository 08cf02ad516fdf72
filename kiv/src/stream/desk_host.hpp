// The host's side of a remote desk beyond its public entry: how a desk starts its capture (test
// builds may put a synthetic screen in place of the X server) and the register that keeps one
// desk per viewer and monitor.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "chan.hpp"
#include "error.hpp"
#include "guarded.hpp"
#include "stream/capture.hpp"
#include "stream/source.hpp"

namespace kiv::stream::desk {

using CaptureStart = std::function<Result<capture::Capture::Started>(
    std::uint32_t monitor, std::uint32_t fps, std::uint32_t kbps, bool h264,
    std::optional<capture::Size> view, chan::Sender<EncodedFrame> frames)>;

#ifdef KIV_TEST_HOOKS
// Makes every later desk of this process start its capture through `start`.
void use_capture_start(CaptureStart start);
#endif

// The desks running on this host, one per (viewer, monitor).
class DeskRegister {
  public:
    using StopFlag = std::shared_ptr<std::atomic<bool>>;
    // Registers a desk; an older desk of the same viewer and monitor is told to stop first.
    void claim(const std::string& viewer_id, std::uint32_t monitor, const StopFlag& stop);
    // Forgets the desk, unless a newer one has taken its place.
    void release(const std::string& viewer_id, std::uint32_t monitor, const StopFlag& stop);

  private:
    using Key = std::pair<std::string, std::uint32_t>;
    Guarded<std::map<Key, StopFlag>> desks_;
};

}  // namespace kiv::stream::desk
