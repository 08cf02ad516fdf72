// A page's byte channel as the body of one response of our scheme that lasts as long as the
// page: each message behind its length (32 bits, big-endian). The page reads it with fetch()
// and a body reader, so a message crosses into the page as bytes, not as script text, and costs
// the page's main thread no more than a copy. The page tells the shell how many messages it has
// taken; those sent and not taken yet are what a sender holds back on.
#pragma once

#include <gio/gio.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessaloom::web {

// The shell's side of one channel of one page: the messages the body has not given WebKit yet
// and the read WebKit waits on. Runs on the main thread, except where a member says otherwise.
class ChannelPipe : public std::enable_shared_from_this<ChannelPipe> {
  public:
    ChannelPipe() = default;
    ChannelPipe(const ChannelPipe&) = delete;
    ChannelPipe& operator=(const ChannelPipe&) = delete;

    // Any thread: the message goes after the ones sent before it; false once the page is gone.
    bool send(std::span<const std::uint8_t> bytes);
    // Any thread: messages sent and not yet taken by the page; none once the page is gone.
    std::size_t waiting() const;
    // The page has run its handler for `count` more messages.
    void taken(std::size_t count);
    // The page is gone: what waits is dropped, the body ends, later messages go nowhere.
    void end();
    // The body (a new reference), once per channel; nothing when asked again.
    GInputStream* open();

    // The body's read: answers `task` with up to `count` bytes into `buffer` once there are any
    // (0 at the end).
    void read(GTask* task, std::uint8_t* buffer, std::size_t count);

  private:
    struct Reading {
        GTask* task;
        std::uint8_t* buffer;
        std::size_t count;
        gulong on_cancel;
    };
    std::deque<std::vector<std::uint8_t>> queued_;  // each message behind its length
    std::size_t front_given_ = 0;                   // bytes of queued_.front() given already
    std::optional<Reading> reading_;
    bool opened_ = false;
    std::atomic<bool> ended_{false};
    std::atomic<std::size_t> waiting_{0};

    bool ended() const { return ended_.load(); }
    void push(std::vector<std::uint8_t> framed);
    void answer_read();
    std::size_t give(std::uint8_t* buffer, std::size_t count);
    static void on_cancelled(GCancellable* cancellable, gpointer self);
};

}  // namespace tessaloom::web
