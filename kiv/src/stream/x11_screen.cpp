#include "stream/x11_screen.hpp"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <X11/extensions/Xdamage.h>
#include <X11/extensions/Xfixes.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <cstring>
#include <string>
#include <vector>

#include "x11/connection.hpp"

namespace kiv::stream::capture::x11 {
namespace {

constexpr const char* LOST = "a conexão com o servidor X caiu";

bool intersects(const XRectangle& r, const input::Rect& area) {
    return r.x < area.x + area.w && area.x < r.x + int(r.width) && r.y < area.y + area.h &&
           area.y < r.y + int(r.height);
}

// 32-bit pixels, blue in the lowest byte, as the converter reads them.
bool blue_first_32(const XImage* image) {
    return image->bits_per_pixel == 32 && image->byte_order == LSBFirst &&
           image->red_mask == 0xff0000 && image->green_mask == 0xff00 && image->blue_mask == 0xff;
}

class X11Screen : public Screen {
  public:
    X11Screen(Display* display, input::Rect area) : display_(display), area_(area) {}

    ~X11Screen() override {
        if (damage_)
            XDamageDestroy(display_, damage_);
        if (region_)
            XFixesDestroyRegion(display_, region_);
        drop_shm();
        if (plain_)
            XDestroyImage(plain_);
        kiv::x11::close_display(display_);
    }

    Result<void> prepare(const Options& options) {
        root_ = DefaultRootWindow(display_);
        if (options.use_shm)
            attach_shm();
        if (options.use_damage)
            watch_damage();
        // The first image goes out whatever DAMAGE says.
        auto first = grab();
        if (!first)
            return fail(first.error());
        return {};
    }

    Result<std::optional<Image>> next(std::chrono::milliseconds timeout) override {
        if (damage_) {
            take_events();
            if (!dirty_ && wait_readable(timeout))
                take_events();
            if (kiv::x11::is_dead(display_))
                return fail(LOST);
            if (!dirty_)
                return std::optional<Image>{};
            dirty_ = false;
            auto image = grab();
            if (!image)
                return fail(image.error());
            return std::optional<Image>{*image};
        }
        auto image = grab();
        if (!image)
            return fail(image.error());
        if (same_as_last(*image))
            return std::optional<Image>{};
        return std::optional<Image>{*image};
    }

  private:
    void attach_shm() {
        if (!XShmQueryExtension(display_))
            return;
        int screen = DefaultScreen(display_);
        shm_image_ = XShmCreateImage(display_, DefaultVisual(display_, screen),
                                     unsigned(DefaultDepth(display_, screen)), ZPixmap, nullptr,
                                     &shm_, unsigned(area_.w), unsigned(area_.h));
        if (!shm_image_)
            return;
        shm_.shmid = shmget(IPC_PRIVATE, std::size_t(shm_image_->bytes_per_line) * area_.h,
                            IPC_CREAT | 0600);
        if (shm_.shmid < 0)
            return drop_shm();
        void* memory = shmat(shm_.shmid, nullptr, 0);
        // Marked for removal at once: the segment goes when both sides detach, even after a crash.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (memory == reinterpret_cast<void*>(-1))
            return drop_shm();
        shm_.shmaddr = shm_image_->data = static_cast<char*>(memory);
        shm_.readOnly = False;
        if (!XShmAttach(display_, &shm_))
            return drop_shm();
        attached_ = true;
        XSync(display_, False);
        // A server on another machine cannot reach the segment: the first read tells.
        if (!XShmGetImage(display_, root_, shm_image_, area_.x, area_.y, AllPlanes))
            drop_shm();
    }

    void drop_shm() {
        if (attached_ && !kiv::x11::is_dead(display_))
            XShmDetach(display_, &shm_);
        attached_ = false;
        if (shm_.shmaddr && shm_.shmaddr != reinterpret_cast<char*>(-1))
            shmdt(shm_.shmaddr);
        shm_.shmaddr = nullptr;
        if (shm_image_) {
            shm_image_->data = nullptr;
            XDestroyImage(shm_image_);
            shm_image_ = nullptr;
        }
    }

    void watch_damage() {
        int event = 0, error = 0;
        if (!XDamageQueryExtension(display_, &event, &error) ||
            !XFixesQueryExtension(display_, &error, &error))
            return;
        damage_event_ = event + XDamageNotify;
        damage_ = XDamageCreate(display_, root_, XDamageReportNonEmpty);
        region_ = XFixesCreateRegion(display_, nullptr, 0);
    }

    bool wait_readable(std::chrono::milliseconds timeout) {
        pollfd p{ConnectionNumber(display_), POLLIN, 0};
        return ::poll(&p, 1, int(timeout.count())) > 0;
    }

    // Marks the screen dirty when a reported change touches the monitor.
    void take_events() {
        while (!kiv::x11::is_dead(display_) && XPending(display_) > 0) {
            XEvent event;
            XNextEvent(display_, &event);
            if (event.type != damage_event_)
                continue;
            XDamageSubtract(display_, damage_, None, region_);
            int count = 0;
            XRectangle* rects = XFixesFetchRegion(display_, region_, &count);
            for (int i = 0; i < count && !dirty_; ++i)
                dirty_ = intersects(rects[i], area_);
            if (rects)
                XFree(rects);
        }
    }

    Result<Image> grab() {
        XImage* image = shm_image_;
        if (image) {
            if (!XShmGetImage(display_, root_, image, area_.x, area_.y, AllPlanes))
                image = nullptr;
        } else {
            if (plain_)
                XDestroyImage(plain_);
            plain_ = XGetImage(display_, root_, area_.x, area_.y, unsigned(area_.w),
                               unsigned(area_.h), AllPlanes, ZPixmap);
            image = plain_;
        }
        if (kiv::x11::is_dead(display_))
            return fail(LOST);
        if (!image)
            return fail("o servidor X não entregou a imagem do monitor");
        if (!blue_first_32(image))
            return fail("a tela não tem pixels de 32 bits");
        return Image{reinterpret_cast<const std::uint8_t*>(image->data),
                     std::size_t(image->bytes_per_line), std::uint32_t(image->width),
                     std::uint32_t(image->height)};
    }

    bool same_as_last(const Image& image) {
        std::size_t size = image.stride * image.height;
        bool same = last_.size() == size && std::memcmp(last_.data(), image.pixels, size) == 0;
        if (!same)
            last_.assign(image.pixels, image.pixels + size);
        return same;
    }

    Display* display_;
    input::Rect area_;
    Window root_ = 0;
    XShmSegmentInfo shm_{};
    XImage* shm_image_ = nullptr;
    bool attached_ = false;
    XImage* plain_ = nullptr;
    Damage damage_ = 0;
    XserverRegion region_ = 0;
    int damage_event_ = -1;
    bool dirty_ = true;
    std::vector<std::uint8_t> last_;  // without DAMAGE: the last image handed over
};

}  // namespace

Result<std::unique_ptr<Screen>> open_screen(input::Rect area, Options options) {
    if (area.w <= 0 || area.h <= 0)
        return fail("o monitor não tem tamanho");
    Display* display = kiv::x11::open_display();
    if (!display)
        return fail("não consegui capturar a tela: o servidor X não responde");
    auto screen = std::make_unique<X11Screen>(display, area);
    if (auto ready = screen->prepare(options); !ready)
        return fail("não consegui capturar a tela: " + ready.error().text());
    return std::unique_ptr<Screen>(std::move(screen));
}

}  // namespace kiv::stream::capture::x11
