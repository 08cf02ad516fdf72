#include "clipboard/x11_owner.hpp"

#include <X11/Xatom.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "thread.hpp"
#include "x11/connection.hpp"

namespace kiv::clipboard::x11sel {
namespace {

// A value being handed over piece by piece to one requestor's property. The bytes are those of
// the current forms: transfers end whenever the forms are replaced or dropped.
struct Incremental {
    Atom type = None;
    std::string_view bytes;
    std::size_t sent = 0;
    bool done = false;
};

constexpr std::size_t MAX_PIECE = 256 * 1024;
// How long a writer waits for the owner thread to take its content.
constexpr std::chrono::seconds TAKE_WAIT{5};

class Owner {
  public:
    // Started once per process; returns once the owner thread serves `forms` and has asked for
    // the selection (a requestor from then on never gets the previous content); None when no
    // display could be reached or the thread did not take them in time.
    Window take(Forms forms) {
        std::unique_lock lock(mutex_);
        if (!started_) {
            started_ = true;
            start();
        }
        if (wake_write_ < 0)
            return None;
        pending_ = std::move(forms);
        auto handed = ++handed_;
        char byte = 1;
        (void)!::write(wake_write_, &byte, 1);
        bool answered = ready_.wait_for(lock, TAKE_WAIT, [&] { return answered_ >= handed; });
        return answered ? answer_ : None;
    }

  private:
    void start() {
        int pipe_fds[2];
        if (::pipe2(pipe_fds, O_CLOEXEC | O_NONBLOCK) != 0)
            return;
        wake_read_ = pipe_fds[0];
        wake_write_ = pipe_fds[1];
        if (!spawn([this] { run(); }))
            panic("failed to spawn thread");
    }

    // Serves for the life of the process. While the server is away the thread waits for the
    // next content alone, and only then asks the server again (at most once per RETRY). It
    // outlives main: its Xlib work is in XlibWork stretches.
    void run() {
        while (true) {
            wait();
            x11::XlibWork work;
            Display* display = connected();
            take_pending();
            while (display && !x11::is_dead(display) && XPending(display)) {
                XEvent event;
                XNextEvent(display, &event);
                handle(event);
            }
        }
    }

    void wait() {
        pollfd fds[2] = {{wake_read_, POLLIN, 0}, {-1, POLLIN, 0}};
        {
            x11::XlibWork work;
            if (display_ && !x11::is_dead(display_)) {
                XFlush(display_);
                if (XPending(display_))
                    return;
                fds[1].fd = ConnectionNumber(display_);
            }
        }
        ::poll(fds, 2, -1);
    }

    // The live connection with our window on it; nullptr while the server is away. What we held
    // went with the server that held it.
    Display* connected() {
        display_ = connection_.get();
        if (!display_ || connection_.generation() != generation_) {
            transfers_.clear();
            forms_.clear();
        }
        if (display_ && connection_.generation() != generation_) {
            generation_ = connection_.generation();
            window_ =
                XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
            XSelectInput(display_, window_, PropertyChangeMask);
            atoms();
        }
        return display_;
    }

    void atoms() {
        clipboard_ = XInternAtom(display_, "CLIPBOARD", False);
        targets_ = XInternAtom(display_, "TARGETS", False);
        timestamp_ = XInternAtom(display_, "TIMESTAMP", False);
        incr_ = XInternAtom(display_, "INCR", False);
        long request = XExtendedMaxRequestSize(display_);
        if (request == 0)
            request = XMaxRequestSize(display_);
        // Room for the request header; larger values go in pieces, small enough that one
        // piece never holds up the other requestors for long.
        chunk_ = std::min(static_cast<std::size_t>(std::max(request * 4 - 100, 4096L)), MAX_PIECE);
    }

    // Takes the forms handed last, if any, and answers the writer: our window once it asked
    // for the selection, None when the server is away.
    void take_pending() {
        char drain[64];
        while (::read(wake_read_, drain, sizeof drain) > 0) {
        }
        std::optional<Forms> forms;
        std::uint64_t handed = 0;
        {
            std::lock_guard lock(mutex_);
            forms = std::exchange(pending_, std::nullopt);
            handed = handed_;
        }
        if (!forms)
            return;
        Window owner = display_ ? own(std::move(*forms)) : None;
        {
            std::lock_guard lock(mutex_);
            answered_ = handed;
            answer_ = owner;
        }
        ready_.notify_all();
    }

    Window own(Forms forms) {
        auto time = server_time();
        if (!time)
            return None;
        transfers_.clear();
        forms_ = std::move(forms);
        time_ = *time;
        XSetSelectionOwner(display_, clipboard_, window_, time_);
        XFlush(display_);
        return window_;
    }

    // The server's time now: a zero-length append to our own window comes back stamped. Nothing
    // when the server goes away before it answers.
    std::optional<Time> server_time() {
        XChangeProperty(display_, window_, timestamp_, XA_INTEGER, 32, PropModeAppend, nullptr, 0);
        XFlush(display_);
        XEvent event;
        while (!XCheckWindowEvent(display_, window_, PropertyChangeMask, &event)) {
            if (x11::is_dead(display_))
                return std::nullopt;
            pollfd fd{ConnectionNumber(display_), POLLIN, 0};
            ::poll(&fd, 1, -1);
        }
        return event.xproperty.time;
    }

    void handle(const XEvent& event) {
        if (event.type == SelectionClear && event.xselectionclear.selection == clipboard_) {
            transfers_.clear();
            forms_.clear();
        } else if (event.type == SelectionRequest) {
            answer(event.xselectionrequest);
        } else if (event.type == PropertyNotify && event.xproperty.state == PropertyDelete) {
            next_piece(event.xproperty.window, event.xproperty.atom);
        }
    }

    void answer(const XSelectionRequestEvent& request) {
        Atom property = request.property == None ? request.target : request.property;
        bool served = request.selection == clipboard_ && !forms_.empty() &&
                      serve(request.requestor, request.target, property);
        XSelectionEvent reply{};
        reply.type = SelectionNotify;
        reply.display = request.display;
        reply.requestor = request.requestor;
        reply.selection = request.selection;
        reply.target = request.target;
        reply.property = served ? property : None;
        reply.time = request.time;
        XSendEvent(display_, request.requestor, False, 0, reinterpret_cast<XEvent*>(&reply));
    }

    bool serve(Window requestor, Atom target, Atom property) {
        if (target == targets_) {
            std::vector<long> list{static_cast<long>(targets_), static_cast<long>(timestamp_)};
            for (const auto& [name, bytes] : forms_)
                list.push_back(static_cast<long>(XInternAtom(display_, name.c_str(), False)));
            XChangeProperty(display_, requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(list.data()),
                            static_cast<int>(list.size()));
            return true;
        }
        if (target == timestamp_) {
            long stamp = static_cast<long>(time_);
            XChangeProperty(display_, requestor, property, XA_INTEGER, 32, PropModeReplace,
                            reinterpret_cast<unsigned char*>(&stamp), 1);
            return true;
        }
        char* name = XGetAtomName(display_, target);
        if (!name)
            return false;
        auto form = forms_.find(name);
        XFree(name);
        if (form == forms_.end())
            return false;
        const auto& bytes = form->second;
        if (bytes.size() <= chunk_) {
            XChangeProperty(display_, requestor, property, target, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(bytes.data()),
                            static_cast<int>(bytes.size()));
            return true;
        }
        // Too large for one request: announce INCR, then a piece after each deletion.
        XSelectInput(display_, requestor, PropertyChangeMask);
        long size = static_cast<long>(bytes.size());
        XChangeProperty(display_, requestor, property, incr_, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        transfers_[{requestor, property}] = Incremental{target, bytes, 0, false};
        return true;
    }

    void next_piece(Window requestor, Atom property) {
        auto found = transfers_.find({requestor, property});
        if (found == transfers_.end())
            return;
        auto& transfer = found->second;
        if (transfer.done) {
            transfers_.erase(found);
            return;
        }
        auto length = std::min(chunk_, transfer.bytes.size() - transfer.sent);
        XChangeProperty(
            display_, requestor, property, transfer.type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(transfer.bytes.data() + transfer.sent),
            static_cast<int>(length));
        transfer.sent += length;
        transfer.done = length == 0;
    }

    std::mutex mutex_;
    std::condition_variable ready_;
    bool started_ = false;
    std::optional<Forms> pending_;
    // Counts the forms handed to the thread and the last of them it answered, with its answer.
    std::uint64_t handed_ = 0, answered_ = 0;
    Window answer_ = None;
    int wake_read_ = -1, wake_write_ = -1;

    // Used only by the owner thread.
    x11::Connection connection_;
    std::uint64_t generation_ = 0;
    Display* display_ = nullptr;
    Window window_ = None;
    Atom clipboard_ = None, targets_ = None, timestamp_ = None, incr_ = None;
    std::size_t chunk_ = 4096;
    Time time_ = CurrentTime;
    Forms forms_;
    std::map<std::pair<Window, Atom>, Incremental> transfers_;
};

}  // namespace

Window own(Forms forms) {
    // Never destroyed: its thread serves until the process ends.
    static auto* owner = new Owner;
    return owner->take(std::move(forms));
}

}  // namespace kiv::clipboard::x11sel
