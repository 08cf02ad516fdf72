#include "input/file_standin.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "file.hpp"
#include "input/geometry.hpp"
#include "json/record.hpp"

namespace kiv::input {
namespace {

struct DisplaysFile {
    std::vector<Rect> displays;
    std::size_t main = 0;
};

struct CursorFile {
    double x = 0, y = 0;
};

struct DragFile {
    std::int64_t change_count = 0;
    std::vector<std::filesystem::path> paths;
};

// One line of the tap FIFO.
struct TapLine {
    std::string kind;
    double x = 0, y = 0;
    double dx = 0, dy = 0;
    std::string which = "left";
    std::int64_t number = 0;
    bool down = false;
    std::uint16_t code = 0;
    std::optional<std::uint8_t> hid;
    bool control = false, shift = false, alt = false, super = false, marked = false;
};

// One line of the log; absent fields are left out.
struct LogLine {
    std::uint64_t ns = 0;
    std::string what;
    std::optional<std::uint64_t> seq;
    std::optional<std::string> verdict, text, event, drag;
    std::optional<double> x, y;
    std::optional<std::int64_t> dx, dy, vertical, horizontal;
    std::optional<std::uint64_t> button, clicks, code;
    std::optional<bool> down, control, shift, alt, super, caps;
};

}  // namespace
}  // namespace kiv::input

namespace kiv::json {

template <>
struct Record<input::DisplaysFile> {
    using T = input::DisplaysFile;
    static constexpr std::string_view name = "DisplaysFile";
    static constexpr auto fields =
        std::tuple{required("displays", &T::displays), defaulted("main", &T::main)};
};

template <>
struct Record<input::CursorFile> {
    using T = input::CursorFile;
    static constexpr std::string_view name = "CursorFile";
    static constexpr auto fields = std::tuple{defaulted("x", &T::x), defaulted("y", &T::y)};
};

template <>
struct Record<input::DragFile> {
    using T = input::DragFile;
    static constexpr std::string_view name = "DragFile";
    static constexpr auto fields =
        std::tuple{defaulted("change_count", &T::change_count), defaulted("paths", &T::paths)};
};

template <>
struct Record<input::TapLine> {
    using T = input::TapLine;
    static constexpr std::string_view name = "TapLine";
    static constexpr auto fields = std::tuple{required("kind", &T::kind),
                                              defaulted("x", &T::x),
                                              defaulted("y", &T::y),
                                              defaulted("dx", &T::dx),
                                              defaulted("dy", &T::dy),
                                              defaulted("which", &T::which),
                                              defaulted("number", &T::number),
                                              defaulted("down", &T::down),
                                              defaulted("code", &T::code),
                                              optional("hid", &T::hid),
                                              defaulted("control", &T::control),
                                              defaulted("shift", &T::shift),
                                              defaulted("alt", &T::alt),
                                              defaulted("super", &T::super),
                                              defaulted("marked", &T::marked)};
};

template <>
struct Record<input::LogLine> {
    using T = input::LogLine;
    static constexpr std::string_view name = "LogLine";
    static constexpr auto fields =
        std::tuple{required("ns", &T::ns),
                   required("what", &T::what),
                   optional("seq", &T::seq).omitted_when_empty(),
                   optional("verdict", &T::verdict).omitted_when_empty(),
                   optional("text", &T::text).omitted_when_empty(),
                   optional("event", &T::event).omitted_when_empty(),
                   optional("drag", &T::drag).omitted_when_empty(),
                   optional("x", &T::x).omitted_when_empty(),
                   optional("y", &T::y).omitted_when_empty(),
                   optional("dx", &T::dx).omitted_when_empty(),
                   optional("dy", &T::dy).omitted_when_empty(),
                   optional("vertical", &T::vertical).omitted_when_empty(),
                   optional("horizontal", &T::horizontal).omitted_when_empty(),
                   optional("button", &T::button).omitted_when_empty(),
                   optional("clicks", &T::clicks).omitted_when_empty(),
                   optional("code", &T::code).omitted_when_empty(),
                   optional("down", &T::down).omitted_when_empty(),
                   optional("control", &T::control).omitted_when_empty(),
                   optional("shift", &T::shift).omitted_when_empty(),
                   optional("alt", &T::alt).omitted_when_empty(),
                   optional("super", &T::super).omitted_when_empty(),
                   optional("caps", &T::caps).omitted_when_empty()};
};

}  // namespace kiv::json

namespace kiv::input {
namespace {

// A tap line longer than this is dropped unread.
constexpr std::size_t MAX_LINE = 64 * 1024;

std::uint64_t nanoseconds(Instant at) {
    return std::uint64_t(
        std::chrono::duration_cast<std::chrono::nanoseconds>(at.time_since_epoch()).count());
}

template <class T>
std::optional<T> read_json(const std::filesystem::path& path) {
    auto text = file::read_if_present(path);
    if (!text || !*text)
        return std::nullopt;
    auto value = json::decode<T>(**text);
    if (!value)
        return std::nullopt;
    return std::move(*value);
}

Result<TapEvent> tap_event_of(const TapLine& line) {
    TapEvent event;
    event.held = {line.control, line.shift, line.alt, line.super};
    event.marked = line.marked;
    if (line.kind == "motion") {
        event.kind = tap::Motion{line.x, line.y, truncate_i32(line.dx), truncate_i32(line.dy)};
    } else if (line.kind == "scroll") {
        event.kind = tap::Scroll{line.dx, line.dy};
    } else if (line.kind == "key") {
        event.kind = tap::Key{line.code, line.hid, line.down};
    } else if (line.kind == "button") {
        auto which = line.which == "left"    ? tap::Which::Left
                     : line.which == "right" ? tap::Which::Right
                                             : tap::Which::Other;
        if (line.which != "left" && line.which != "right" && line.which != "other")
            return fail("botão desconhecido: " + line.which);
        event.kind = tap::Button{which, line.number, line.down};
    } else {
        return fail("tipo de evento desconhecido: " + line.kind);
    }
    return event;
}

constexpr std::array<std::string_view, 4> DRAG_NAMES{"none", "left", "right", "other"};

// The posted event's own fields.
void describe(const posted::Pointer& p, LogLine& line) {
    line.event = "pointer";
    line.drag = std::string(DRAG_NAMES[std::size_t(p.drag)]);
    line.x = p.x;
    line.y = p.y;
    line.dx = p.dx;
    line.dy = p.dy;
}
void describe(const posted::Button& b, LogLine& line) {
    line.event = "button";
    line.button = b.button;
    line.down = b.down;
    line.clicks = b.clicks;
    line.x = b.x;
    line.y = b.y;
}
void describe(const posted::Key& k, LogLine& line) {
    line.event = "key";
    line.code = k.code;
    line.down = k.down;
}
void describe(const posted::Wheel& w, LogLine& line) {
    line.event = "wheel";
    line.vertical = w.vertical;
    line.horizontal = w.horizontal;
}

LogLine started(Instant at, std::string what) {
    LogLine line;
    line.ns = nanoseconds(at);
    line.what = std::move(what);
    return line;
}

std::string encoded(const LogLine& line) {
    return json::encode(line).value_or(R"({"what":"unwritable"})");
}

}  // namespace

class FilePlatform::FilePoster : public Poster {
  public:
    explicit FilePoster(FilePlatform& owner) : owner_(owner) {}
    void post(const PostedEvent& event) override {
        auto line = started(owner_.now(), "posted");
        std::visit([&](const auto& kind) { describe(kind, line); }, event.kind);
        line.control = event.held.control;
        line.shift = event.held.shift;
        line.alt = event.held.alt;
        line.super = event.held.super;
        line.caps = event.caps;
        owner_.append(encoded(line));
    }

  private:
    FilePlatform& owner_;
};

FilePlatform::FilePlatform(std::filesystem::path folder) : folder_(std::move(folder)) {
    (void)file::create_folder(folder_);
    log_ = ::open((folder_ / "log.jsonl").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    stop_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

FilePlatform::~FilePlatform() {
    std::uint64_t one = 1;
    if (stop_ >= 0)
        (void)!::write(stop_, &one, sizeof one);
    std::unique_lock guard(taps_lock_);
    taps_done_.wait(guard, [&] { return taps_running_ == 0; });
    guard.unlock();
    if (stop_ >= 0)
        ::close(stop_);
    if (log_ >= 0)
        ::close(log_);
}

void FilePlatform::append(std::string_view line) {
    if (log_ < 0)
        return;
    std::string text(line);
    text += '\n';
    (void)!::write(log_, text.data(), text.size());  // one write: lines never interleave
}

std::optional<Displays> FilePlatform::displays() {
    auto read = read_json<DisplaysFile>(folder_ / "monitors.json");
    if (!read)
        return std::nullopt;
    return Displays{std::move(read->displays), read->main};
}

std::optional<std::string> FilePlatform::unusable_reason() {
    auto text = file::read_if_present(folder_ / "unusable");
    if (!text || !*text)
        return std::nullopt;
    return std::move(**text);
}

std::optional<Platform::TapBody> FilePlatform::make_tap(TapCallback callback) {
    auto path = folder_ / "tap";
    if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST)
        return std::nullopt;
    // Read and write: the FIFO never reads as ended when a test's writer closes it.
    int fifo = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fifo < 0)
        return std::nullopt;
    {
        std::lock_guard guard(taps_lock_);
        ++taps_running_;
    }
    append(encoded(started(now(), "tap")));
    return TapBody([this, fifo, callback = std::move(callback)] {
        run_tap(fifo, callback);
        ::close(fifo);
        std::lock_guard guard(taps_lock_);
        --taps_running_;
        taps_done_.notify_all();
    });
}

void FilePlatform::run_tap(int fifo, const TapCallback& callback) {
    std::string pending;
    std::uint64_t seq = 0;
    char buffer[4096];
    for (;;) {
        pollfd watched[2] = {{fifo, POLLIN, 0}, {stop_, POLLIN, 0}};
        if (::poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (watched[1].revents != 0)
            return;
        auto got = ::read(fifo, buffer, sizeof buffer);
        if (got <= 0)
            continue;
        pending.append(buffer, std::size_t(got));
        if (pending.size() > MAX_LINE && pending.find('\n') == std::string::npos) {
            auto line = started(now(), "invalid");
            line.seq = ++seq;
            line.text = "linha longa demais";
            append(encoded(line));
            pending.clear();
        }
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            std::string text = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (text.empty())
                continue;
            ++seq;
            auto read = json::decode<TapLine>(text);
            auto event = read ? tap_event_of(*read) : std::unexpected(read.error());
            std::optional<Verdict> verdict;
            if (event)
                verdict = callback(*event);
            auto line = started(now(), verdict ? "verdict" : "invalid");
            line.seq = seq;
            if (verdict)
                line.verdict = *verdict == Verdict::Pass ? "pass" : "swallow";
            else
                line.text = event.error().text();
            append(encoded(line));
        }
    }
}

bool FilePlatform::detach_cursor() {
    append(encoded(started(now(), "detach")));
    return true;
}

void FilePlatform::attach_cursor() {
    append(encoded(started(now(), "attach")));
}

void FilePlatform::warp(std::int32_t x, std::int32_t y) {
    auto line = started(now(), "warp");
    line.x = x;
    line.y = y;
    append(encoded(line));
}

DraggedFiles FilePlatform::dragged_files() {
    auto read = read_json<DragFile>(folder_ / "drag.json");
    if (!read)
        return {};
    return {read->change_count, std::move(read->paths)};
}

std::pair<double, double> FilePlatform::cursor_location() {
    auto read = read_json<CursorFile>(folder_ / "cursor.json");
    return read ? std::pair(read->x, read->y) : std::pair(0.0, 0.0);
}

void FilePlatform::end_local_drag() {
    append(encoded(started(now(), "end_drag")));
}

std::unique_ptr<Poster> FilePlatform::make_poster() {
    return std::make_unique<FilePoster>(*this);
}

Instant FilePlatform::now() {
    return Clock::now();
}

}  // namespace kiv::input
