// The desktop's clipboard on X11: the CLIPBOARD selection. Reading converts it on a connection
// of the backend's own; owner changes are counted through XFixes; writing hands the content to
// the process's owner thread. Both connections come back after the server does.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <thread>

#include "clipboard/backend.hpp"
#include "clipboard/limit.hpp"
#include "clipboard/uri_list.hpp"
#include "clipboard/x11_owner.hpp"
#include "clipboard/x11_read.hpp"
#include "clipboard/x11_watch.hpp"
#include "png/png.hpp"
#include "text.hpp"
#include "x11/connection.hpp"

namespace kiv::clipboard {
namespace {

using namespace std::chrono_literals;

// A conversion that makes no progress for this long reads as nothing.
constexpr std::chrono::milliseconds STALL = 1s;
// How long `set` waits for the server to name our owner window.
constexpr std::chrono::milliseconds OWNER_WAIT = 2s;

std::string latin1_to_utf8(std::string_view latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class X11Backend final : public Backend {
  public:
    // The live connection; nullptr while the server is away or lacks XFixes.
    Display* watched() { return watch_.display(); }

    // A new connection counts as a change: the new server's clipboard is another one.
    std::uint64_t change_count() override { return watch_.changes() + watch_.generation(); }

    std::optional<Content> get() override {
        Display* d = watched();
        if (!d || x11::is_dead(d))
            return std::nullopt;
        auto limit = max_bytes();
        auto convert = [&](const char* target) {
            return x11sel::convert(d, watch_.window(), atom(d, target), limit, STALL);
        };
        auto listed = convert("TARGETS");
        if (!listed)
            return std::nullopt;
        auto targets = x11sel::atoms_of(*listed);
        auto offered = [&](const char* name) {
            return std::ranges::find(targets, atom(d, name)) != targets.end();
        };
        auto read = [&](const char* name) -> std::optional<std::string> {
            if (!offered(name))
                return std::nullopt;
            auto converted = convert(name);
            return converted ? std::optional(std::move(converted->bytes)) : std::nullopt;
        };
        if (auto files = read_files(read))
            return files;
        if (auto text = read_text(read))
            return text;
        return read_image(read(("image/png")), limit);
    }

    bool set(const Content& content) override {
        auto forms = forms_of(content);
        Display* d = watched();
        if (!forms || !d || x11::is_dead(d))
            return false;
        Window owner = x11sel::own(std::move(*forms));
        if (owner == None)
            return false;
        Atom clipboard = atom(d, "CLIPBOARD");
        auto until = std::chrono::steady_clock::now() + OWNER_WAIT;
        while (std::chrono::steady_clock::now() < until && !x11::is_dead(d)) {
            if (XGetSelectionOwner(d, clipboard) == owner)
                return true;
            std::this_thread::sleep_for(5ms);
        }
        return false;
    }

  private:
    static Atom atom(Display* d, const char* name) { return XInternAtom(d, name, False); }

    template <class Read>
    std::optional<Content> read_files(Read& read) const {
        auto list = read("text/uri-list");
        if (!list)
            list = read("x-special/gnome-copied-files");
        if (!list)
            return std::nullopt;
        auto paths = local_paths_of_uri_list(*list);
        if (paths.empty())
            return std::nullopt;
        return Content{Files{std::move(paths)}};
    }

    template <class Read>
    std::optional<Content> read_text(Read& read) const {
        auto text = read("UTF8_STRING");
        if (!text)
            text = read("text/plain;charset=utf-8");
        if (!text) {
            text = read("STRING");
            if (text)
                text = latin1_to_utf8(*text);
        }
        if (!text || text->empty())
            return std::nullopt;
        return Content{Text{text::repair_utf8(*text)}};
    }

    static std::optional<Content> read_image(const std::optional<std::string>& png,
                                             std::uint64_t limit) {
        if (!png)
            return std::nullopt;
        auto picture = png::decode(
            std::span(reinterpret_cast<const std::uint8_t*>(png->data()), png->size()), limit);
        if (!picture)
            return std::nullopt;
        return Content{Image{picture->width, picture->height, std::move(picture->rgba)}};
    }

    static std::optional<x11sel::Forms> forms_of(const Content& content) {
        if (const auto* text = std::get_if<Text>(&content.value))
            return x11sel::Forms{{"UTF8_STRING", text->text},
                                 {"text/plain;charset=utf-8", text->text}};
        if (const auto* image = std::get_if<Image>(&content.value)) {
            auto encoded = png::encode(image->width, image->height, image->rgba);
            if (!encoded)
                return std::nullopt;
            return x11sel::Forms{{"image/png", std::string(encoded->begin(), encoded->end())}};
        }
        std::vector<std::filesystem::path> paths;
        std::string lines;
        for (const auto& path : std::get<Files>(content.value).paths) {
            std::error_code ignored;
            paths.push_back(std::filesystem::absolute(path, ignored));
            lines += (lines.empty() ? "" : "\n") + paths.back().string();
        }
        auto uris = uri_list(paths);
        return x11sel::Forms{{"text/uri-list", uris},
                             {"x-special/gnome-copied-files", "copy\n" + uris},
                             {"UTF8_STRING", lines}};
    }

    x11sel::SelectionWatch watch_{"CLIPBOARD"};
};

}  // namespace

Result<std::unique_ptr<Backend>> open_system() {
    auto backend = std::make_unique<X11Backend>();
    if (backend->watched())
        return backend;
    if (!x11::Connection().get())
        return fail("nenhuma tela X acessível (DISPLAY)");
    return fail("a tela X não tem a extensão XFixes");
}

}  // namespace kiv::clipboard
