#include "view/window.hpp"

#include <SDL2/SDL.h>
#include <libyuv/convert_argb.h>
#include <libyuv/scale_argb.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text.hpp"
#include "view/snapshot.hpp"

namespace kiv::view {
namespace {

// The highest SDL scancode that is also a keyboard-page HID usage (right GUI).
constexpr int LAST_HID_SCANCODE = 231;

Modifiers modifiers_of(std::uint16_t mod) {
    return Modifiers{(mod & KMOD_CTRL) != 0, (mod & KMOD_SHIFT) != 0, (mod & KMOD_ALT) != 0,
                     (mod & KMOD_GUI) != 0};
}

Modifiers current_modifiers() {
    return modifiers_of(static_cast<std::uint16_t>(SDL_GetModState()));
}

// SDL's button numbers (1 left, 2 middle, 3 right, 4 and 5 the side ones) in the callback's
// order (0 left, 1 right, 2 middle, 3 and 4).
std::uint8_t button_number(std::uint8_t sdl_button) {
    switch (sdl_button) {
        case SDL_BUTTON_LEFT:
            return 0;
        case SDL_BUTTON_RIGHT:
            return 1;
        case SDL_BUTTON_MIDDLE:
            return 2;
        default:
            return static_cast<std::uint8_t>(sdl_button - 1);
    }
}

std::uint32_t button_type(std::uint8_t button, bool down) {
    using namespace event_type;
    if (button == 0)
        return down ? LEFT_DOWN : LEFT_UP;
    if (button == 1)
        return down ? RIGHT_DOWN : RIGHT_UP;
    return down ? OTHER_DOWN : OTHER_UP;
}

std::uint32_t motion_type(std::uint32_t held) {
    using namespace event_type;
    if ((held & SDL_BUTTON_LMASK) != 0)
        return LEFT_DRAGGED;
    if ((held & SDL_BUTTON_RMASK) != 0)
        return RIGHT_DRAGGED;
    return held != 0 ? OTHER_DRAGGED : MOVED;
}

// Whether the current GL context draws on the CPU (Mesa's llvmpipe, softpipe or swrast, as under
// Xvfb).
bool software_gl() {
    using GetString = const unsigned char* (*)(unsigned);
    constexpr unsigned GL_RENDERER_NAME = 0x1F01;
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    const auto* name = get_string != nullptr ? get_string(GL_RENDERER_NAME) : nullptr;
    if (name == nullptr)
        return false;
    std::string lower(reinterpret_cast<const char*>(name));
    std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::ranges::any_of(std::array{"llvmpipe", "softpipe", "software rasterizer"},
                               [&](const char* kind) { return lower.contains(kind); });
}

// The accelerated renderer, unless it renders through a GL that draws on the CPU: that one takes
// over 20 ms to show a 1080p picture, drawing on the CPU directly a few.
SDL_Renderer* hardware_renderer(SDL_Window* window) {
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_ACCELERATED);
    SDL_RendererInfo info{};
    if (renderer == nullptr || SDL_GetRendererInfo(renderer, &info) != 0)
        return renderer;
    const std::string_view name(info.name);
    if (name.starts_with("opengl") && software_gl()) {
        SDL_DestroyRenderer(renderer);
        return nullptr;
    }
    return renderer;
}

// Where the window's pictures are drawn.
class Canvas {
  public:
    virtual ~Canvas() = default;
    // The drawable pixels of the window.
    virtual std::pair<int, int> output_size() const = 0;
    // Keeps the picture for the draws to come.
    virtual void upload(const video::Picture& picture) = 0;
    virtual std::optional<PixelSize> picture_size() const = 0;
    // The kept picture into `area`, black around it.
    virtual void draw(const Area& area) = 0;
    // What was drawn, before it is presented.
    virtual Result<png::Picture> read_back() = 0;
    virtual void present() = 0;
};

PixelSize size_of(const video::Picture& picture) {
    return {static_cast<std::uint32_t>(picture.width()),
            static_cast<std::uint32_t>(picture.height())};
}

png::Picture empty_picture(int w, int h) {
    png::Picture picture;
    picture.width = static_cast<std::size_t>(w);
    picture.height = static_cast<std::size_t>(h);
    picture.rgba.resize(picture.width * picture.height * 4);
    return picture;
}

// An SDL renderer with a YUV texture, which a GPU converts and scales itself.
class RendererCanvas final : public Canvas {
  public:
    explicit RendererCanvas(SDL_Renderer* renderer) : renderer_(renderer) {}
    ~RendererCanvas() override {
        if (texture_ != nullptr)
            SDL_DestroyTexture(texture_);
        SDL_DestroyRenderer(renderer_);
    }
    RendererCanvas(const RendererCanvas&) = delete;
    RendererCanvas& operator=(const RendererCanvas&) = delete;

    std::pair<int, int> output_size() const override {
        int w = 0, h = 0;
        SDL_GetRendererOutputSize(renderer_, &w, &h);
        return {w, h};
    }

    void upload(const video::Picture& picture) override {
        const PixelSize size = size_of(picture);
        if (texture_ == nullptr || !(size == texture_size_)) {
            if (texture_ != nullptr)
                SDL_DestroyTexture(texture_);
            texture_ =
                SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING,
                                  picture.width(), picture.height());
            texture_size_ = size;
        }
        if (texture_ == nullptr)
            return;
        const auto y = picture.plane(0), u = picture.plane(1), v = picture.plane(2);
        SDL_UpdateYUVTexture(texture_, nullptr, y.data, y.pitch, u.data, u.pitch, v.data, v.pitch);
    }

    std::optional<PixelSize> picture_size() const override {
        return texture_ != nullptr ? std::optional(texture_size_) : std::nullopt;
    }

    void draw(const Area& area) override {
        const auto [w, h] = output_size();
        // A picture over the whole output leaves no bar to blacken.
        if (texture_ == nullptr || area != Area{0, 0, w, h}) {
            SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
            SDL_RenderClear(renderer_);
        }
        if (texture_ != nullptr) {
            const SDL_Rect to{area.x, area.y, area.w, area.h};
            SDL_RenderCopy(renderer_, texture_, nullptr, &to);
        }
    }

    Result<png::Picture> read_back() override {
        const auto [w, h] = output_size();
        if (w <= 0 || h <= 0)
            return fail("janela vazia");
        auto picture = empty_picture(w, h);
        if (SDL_RenderReadPixels(renderer_, nullptr, SDL_PIXELFORMAT_RGBA32, picture.rgba.data(),
                                 w * 4) != 0)
            return fail(text::from_system(SDL_GetError()));
        return picture;
    }

    void present() override { SDL_RenderPresent(renderer_); }

  private:
    SDL_Renderer* renderer_;
    SDL_Texture* texture_ = nullptr;
    PixelSize texture_size_;
};

// The window's own shared-memory frame buffer, drawn on the CPU: libyuv converts each picture
// straight into it, about a millisecond at 1080p, where SDL's software renderer copies the
// planes, converts them with its own code and copies the result once more before presenting.
class SurfaceCanvas final : public Canvas {
  public:
    explicit SurfaceCanvas(SDL_Window* window) : window_(window) {}

    // Whether the window's frame buffer takes 32-bit pixels, blue first, as libyuv writes them.
    static bool usable(SDL_Window* window) {
        const SDL_Surface* surface = SDL_GetWindowSurface(window);
        if (surface == nullptr || SDL_BYTEORDER != SDL_LIL_ENDIAN)
            return false;
        const SDL_PixelFormat& format = *surface->format;
        return format.BytesPerPixel == 4 && format.Rmask == 0xff0000 && format.Gmask == 0xff00 &&
               format.Bmask == 0xff;
    }

    std::pair<int, int> output_size() const override {
        const SDL_Surface* surface = SDL_GetWindowSurface(window_);
        return surface != nullptr ? std::pair{surface->w, surface->h} : std::pair{0, 0};
    }

    void upload(const video::Picture& picture) override { picture_ = picture; }

    std::optional<PixelSize> picture_size() const override {
        return picture_ ? std::optional(size_of(*picture_)) : std::nullopt;
    }

    void draw(const Area& area) override {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr)
            return;
        if (!picture_ || area != Area{0, 0, surface->w, surface->h})
            SDL_FillRect(surface, nullptr, SDL_MapRGB(surface->format, 0, 0, 0));
        if (picture_ && area.w > 0 && area.h > 0)
            convert(*picture_, *surface, area);
    }

    Result<png::Picture> read_back() override {
        const SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0)
            return fail("janela vazia");
        auto picture = empty_picture(surface->w, surface->h);
        if (SDL_ConvertPixels(surface->w, surface->h, surface->format->format, surface->pixels,
                              surface->pitch, SDL_PIXELFORMAT_RGBA32, picture.rgba.data(),
                              surface->w * 4) != 0)
            return fail(text::from_system(SDL_GetError()));
        return picture;
    }

    void present() override { SDL_UpdateWindowSurface(window_); }

  private:
    // The picture into `area` of the surface; a picture of another size goes through a scratch
    // image at its own size first.
    void convert(const video::Picture& picture, SDL_Surface& surface, const Area& area) {
        auto* corner = static_cast<std::uint8_t*>(surface.pixels) +
                       static_cast<std::ptrdiff_t>(area.y) * surface.pitch +
                       static_cast<std::ptrdiff_t>(area.x) * 4;
        if (size_of(picture) ==
            PixelSize{static_cast<std::uint32_t>(area.w), static_cast<std::uint32_t>(area.h)})
            return to_argb(picture, corner, surface.pitch);
        const int pitch = picture.width() * 4;
        scratch_.resize(static_cast<std::size_t>(pitch) *
                        static_cast<std::size_t>(picture.height()));
        to_argb(picture, scratch_.data(), pitch);
        libyuv::ARGBScale(scratch_.data(), pitch, picture.width(), picture.height(), corner,
                          surface.pitch, area.w, area.h, libyuv::kFilterBilinear);
    }

    static void to_argb(const video::Picture& picture, std::uint8_t* to, int pitch) {
        const auto y = picture.plane(0), u = picture.plane(1), v = picture.plane(2);
        libyuv::I420ToARGB(y.data, y.pitch, u.data, u.pitch, v.data, v.pitch, to, pitch,
                           picture.width(), picture.height());
    }

    SDL_Window* window_;
    std::optional<video::Picture> picture_;
    std::vector<std::uint8_t> scratch_;  // a picture of another size than its area, as ARGB
};

// Without a GPU device GL can only draw on the CPU, and merely loading it and making its context
// and renderer takes most of a second on a busy machine.
bool gpu_device_present() {
    std::error_code unreadable;
    return std::ranges::any_of(std::array{"/dev/dri", "/dev/nvidiactl"}, [&](const char* path) {
        return std::filesystem::exists(path, unreadable);
    });
}

// Where the window draws: a renderer on a GPU, else the window's frame buffer (SDL's software
// renderer where that does not take libyuv's pixels).
std::unique_ptr<Canvas> open_canvas(SDL_Window* window, bool gpu) {
    if (SDL_Renderer* renderer = gpu ? hardware_renderer(window) : nullptr)
        return std::make_unique<RendererCanvas>(renderer);
    // SDL's own frame buffer would otherwise go through a GL renderer again.
    SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
    if (SurfaceCanvas::usable(window))
        return std::make_unique<SurfaceCanvas>(window);
    if (SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE))
        return std::make_unique<RendererCanvas>(renderer);
    return nullptr;
}

}  // namespace

struct Window::Impl {
    SDL_Window* window = nullptr;
    std::unique_ptr<Canvas> canvas;
    std::uint32_t wake_type = 0;
    Shared* shared = nullptr;
    bool fullscreen = false;
    std::optional<PixelSize> seen_size;
    std::string title;

    ~Impl() {
        // The frame thread must not push into an event queue that is going away.
        if (shared != nullptr)
            shared->wake.set(nullptr);
        canvas.reset();
        if (window != nullptr)
            SDL_DestroyWindow(window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO);
        SDL_Quit();
    }

    // Renderer pixels per window point (1 on X11).
    double scale() const {
        int points = 0, unused = 0;
        SDL_GetWindowSize(window, &points, &unused);
        return points > 0 ? static_cast<double>(canvas->output_size().first) / points : 1.0;
    }

    Area shown_area() const {
        const auto [w, h] = canvas->output_size();
        return letterbox(w, h, canvas->picture_size());
    }

    Point position_of(int x, int y) const {
        const double s = scale();
        return picture_fraction(x * s, y * s, shown_area());
    }

    void present(const std::optional<std::filesystem::path>& snapshot) {
        canvas->draw(shown_area());
        // Read before presenting: the back buffer is undefined afterwards.
        if (snapshot)
            write_snapshot(*snapshot, canvas->read_back());
        canvas->present();
    }

    bool covers_display() const {
        const int index = SDL_GetWindowDisplayIndex(window);
        SDL_Rect bounds{};
        if (index < 0 || SDL_GetDisplayBounds(index, &bounds) != 0)
            return false;
        int x = 0, y = 0, w = 0, h = 0;
        SDL_GetWindowPosition(window, &x, &y);
        SDL_GetWindowSize(window, &w, &h);
        return x <= bounds.x && y <= bounds.y && x + w >= bounds.x + bounds.w &&
               y + h >= bounds.y + bounds.h;
    }

    void ask_fullscreen() {
        SDL_SetWindowFullscreen(window, 0);
        SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN_DESKTOP);
        SDL_RaiseWindow(window);
    }

    // Where the window opens: centred, or over the whole first display for full screen (without
    // a window manager nothing else would move it there).
    static SDL_Rect first_place(bool fullscreen) {
        SDL_Rect place{SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, FIRST_WIDTH, FIRST_HEIGHT};
        SDL_Rect bounds{};
        if (fullscreen && SDL_GetDisplayBounds(0, &bounds) == 0)
            place = bounds;
        return place;
    }

    bool has_focus() const { return (SDL_GetWindowFlags(window) & SDL_WINDOW_INPUT_FOCUS) != 0; }

    void follow_size(const std::optional<PixelSize>& size) {
        if (size == seen_size)
            return;
        seen_size = size;
        if (fullscreen || !size)
            return;
        const auto [w, h] = content_size(*size, scale());
        SDL_SetWindowSize(window, std::max(w, 1), std::max(h, 1));
        SDL_SetWindowPosition(window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    }

    void follow_title(const std::string& statistics) {
        if (statistics.empty() || statistics == title)
            return;
        title = statistics;
        SDL_SetWindowTitle(window, text::to_system(title).c_str());
    }

    // The callback's view of one SDL event; nothing for events it does not see.
    std::optional<WindowEvent> input_of(const SDL_Event& event) const {
        switch (event.type) {
            case SDL_MOUSEBUTTONDOWN:
            case SDL_MOUSEBUTTONUP: {
                const bool down = event.type == SDL_MOUSEBUTTONDOWN;
                const auto button = button_number(event.button.button);
                SystemEvent system{0, current_modifiers(), button, 0, 0};
                return WindowEvent{position_of(event.button.x, event.button.y),
                                   button_type(button, down), system};
            }
            case SDL_MOUSEMOTION:
                return WindowEvent{position_of(event.motion.x, event.motion.y),
                                   motion_type(event.motion.state),
                                   SystemEvent{0, current_modifiers(), 0, 0, 0}};
            case SDL_MOUSEWHEEL: {
                const double flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
                SystemEvent system{0, current_modifiers(), 0, flip * event.wheel.preciseX,
                                   flip * event.wheel.preciseY};
                return WindowEvent{position_of(event.wheel.mouseX, event.wheel.mouseY),
                                   event_type::SCROLL, system};
            }
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const int code = event.key.keysym.scancode;
                const auto hid =
                    static_cast<std::uint16_t>(code > 0 && code <= LAST_HID_SCANCODE ? code : 0);
                SystemEvent system{hid, modifiers_of(event.key.keysym.mod), 0, 0, 0};
                return WindowEvent{
                    std::nullopt,
                    event.type == SDL_KEYDOWN ? event_type::KEY_DOWN : event_type::KEY_UP, system};
            }
            default:
                return std::nullopt;
        }
    }

    static bool closes(const SDL_Event& event) {
        return event.type == SDL_QUIT ||
               (event.type == SDL_WINDOWEVENT && event.window.event == SDL_WINDOWEVENT_CLOSE);
    }
};

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

Result<std::unique_ptr<Window>> Window::open(const ViewOptions& options, Shared& shared) {
    // A SIGINT or SIGTERM must end the process as a signal, not arrive as the user's quit.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
    SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0)
        return fail("não consegui iniciar a interface gráfica");
    auto impl = std::make_unique<Impl>();
    impl->shared = &shared;
    impl->fullscreen = options.fullscreen;
    impl->title = options.title;
    // Hidden until its renderer is made: a renderer that needs another kind of window (a GL one)
    // destroys the window and makes a new one, which the user would see as a flicker.
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_HIDDEN;
    if (options.accessory)
        flags |= SDL_WINDOW_SKIP_TASKBAR;
    if (options.fullscreen)
        flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const SDL_Rect place = Impl::first_place(options.fullscreen);
    const std::string title = text::to_system(options.title);
    // A GL window from the start where a GPU may run it, so the accelerated renderer keeps it;
    // otherwise, or without GL, a plain one.
    const bool gpu = gpu_device_present();
    if (gpu)
        impl->window = SDL_CreateWindow(title.c_str(), place.x, place.y, place.w, place.h,
                                        flags | SDL_WINDOW_OPENGL);
    if (impl->window == nullptr)
        impl->window = SDL_CreateWindow(title.c_str(), place.x, place.y, place.w, place.h, flags);
    if (impl->window == nullptr)
        return fail("não consegui criar a janela");
    impl->canvas = open_canvas(impl->window, gpu);
    if (impl->canvas == nullptr)
        return fail("não consegui criar a janela");
    SDL_ShowWindow(impl->window);
    impl->wake_type = SDL_RegisterEvents(1);
    if (impl->wake_type != static_cast<std::uint32_t>(-1)) {
        shared.wake.set([type = impl->wake_type] {
            SDL_Event event{};
            event.type = type;
            SDL_PushEvent(&event);
        });
    }
    SDL_RaiseWindow(impl->window);
    return std::unique_ptr<Window>(new Window(std::move(impl)));
}

ViewStats Window::run(ViewOptions& options, Shared& shared, Schedule& schedule) {
    Impl& w = *impl_;
    FullscreenKeeper keeper(Clock::now());
    bool focused = false;
    bool closed_by_user = false;
    bool redraw = true;
    for (bool running = true; running;) {
        SDL_Event event;
        if (SDL_WaitEventTimeout(&event, static_cast<int>(LOOP_WAIT.count())) != 0) {
            do {
                if (Impl::closes(event)) {
                    closed_by_user = true;
                    running = false;
                } else if (auto input = w.input_of(event)) {
                    if (options.input(*input) == Answer::Close) {
                        closed_by_user = true;
                        running = false;
                    }
                } else if (event.type == SDL_WINDOWEVENT) {
                    redraw = true;
                }
            } while (running && SDL_PollEvent(&event) != 0);
        }
        if (!running)
            break;
        if (const bool active = w.has_focus(); active != focused) {
            focused = active;
            options.input(Focus{active});
        }
        if (w.fullscreen && keeper.retry_due(Clock::now(), w.covers_display()))
            w.ask_fullscreen();
        w.follow_title(options.statistics->get());
        w.follow_size(shared.size.get());
        if (auto picture = shared.take()) {
            w.canvas->upload(*picture);
            redraw = true;
        }
        const auto due = schedule.at(Clock::now(), shared.ended.load());
        if (redraw || due.snapshot) {
            w.present(due.snapshot);
            redraw = false;
        }
        if (due.close)
            running = false;
    }
    shared.closing.store(true);
    if (focused)
        options.input(Focus{false});
    return shared.stats(closed_by_user);
}

}  // namespace kiv::view
