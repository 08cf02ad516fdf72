// Who plays here and who receives this computer's sound, as guards that list a peer's name while
// they live, and the listening sessions that wait for a source to call back. Also the time limits
// of sound forwarding, which tests shorten.
#pragma once

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "audio/hooks.hpp"
#include "chan.hpp"

namespace kiv::audio {

struct Limits {
    std::chrono::milliseconds settings_check{1000};
    std::chrono::milliseconds retry_after_done{1000};
    std::chrono::milliseconds retry_after_failure{5000};
    std::chrono::milliseconds call_back_wait{10000};
    std::chrono::milliseconds start_wait{150000};
    std::chrono::milliseconds first_message_wait{20000};
    std::chrono::milliseconds silence{10000};  // either side ends after this long unheard
    std::chrono::milliseconds ping_every{500};
};
// The product's limits unless a test set others.
Limits limits();
void set_limits(const Limits& shorter);

// While it lives, its name stands once more in the playing list (`playing`) or the sending list.
class Mark {
  public:
    Mark(bool playing, std::string name);
    ~Mark();
    Mark(const Mark&) = delete;
    Mark& operator=(const Mark&) = delete;

  private:
    bool playing_;
    std::string name_;
};

struct Activity {
    std::optional<std::string> playing;  // names joined by ", ", nothing for none
    std::optional<std::string> sending;
};
Activity activity();

// Listening sessions waiting for a call-back, by the source's peer identifier.
struct PendingCalls {
    std::mutex lock;
    std::map<std::string, chan::Sender<ChannelRef>> waiting;
};
extern PendingCalls PENDING_CALLS;

}  // namespace kiv::audio
