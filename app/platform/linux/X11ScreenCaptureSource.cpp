#include "app/platform/linux/X11ScreenCaptureSource.hpp"

#include "app/platform/PictureConverter.hpp"
#include "app/platform/linux/FramePacer.hpp"
#include "app/platform/linux/X11ExcludedWindows.hpp"
#include "app/platform/linux/X11Grabber.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

namespace quorvi::app::platform {

// What the caller and the capture thread share.
struct X11ScreenCaptureSource::Shared {
    std::mutex mutex;
    CaptureConfig config;
    bool configChanged = false;
    bool stopping = false;
    std::atomic<int> path{-1};
    std::shared_ptr<PictureDelivery> delivery;
    // A buffer handed back by the caller, for the next picture.
    std::vector<std::uint8_t> spare;
};

namespace {

// One capture target on one connection: the drawable to read, its size, and the damage object.
class Target {
public:
    Target(XConnection& conn, const CaptureConfig& config) : conn_(conn), config_(config) {}
    ~Target() { release(); }
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;

    // False when the window is not there or not shown, or its depth cannot be read as 32-bit pixels.
    bool open(bool watchDamage) {
        xcb_connection_t* c = conn_.get();
        if (config_.window == 0) {
            drawable_ = conn_.root();
            depth_ = conn_.screen()->root_depth;
            const double dpr = conn_.devicePixelRatio();
            const int rootW = conn_.screen()->width_in_pixels, rootH = conn_.screen()->height_in_pixels;
            const Rect& a = config_.area;
            if (a.width <= 0 || a.height <= 0) {
                x_ = y_ = 0, w_ = rootW, h_ = rootH;
            } else {
                x_ = std::clamp(static_cast<int>(std::lround(a.x * dpr)), 0, rootW);
                y_ = std::clamp(static_cast<int>(std::lround(a.y * dpr)), 0, rootH);
                w_ = std::clamp(static_cast<int>(std::lround(a.width * dpr)), 0, rootW - x_);
                h_ = std::clamp(static_cast<int>(std::lround(a.height * dpr)), 0, rootH - y_);
            }
            if (watchDamage && conn_.extensions().damage) damage(drawable_);
            return w_ > 0 && h_ > 0;
        }
        const xcb_window_t w = config_.window;
        auto attrs = xreply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
        if (!attrs || attrs->map_state != XCB_MAP_STATE_VIEWABLE || !conn_.extensions().composite) return false;
        if (watchDamage) {
            const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
            xcb_change_window_attributes(c, w, XCB_CW_EVENT_MASK, &mask);
        }
        xcb_composite_redirect_window(c, w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        if (watchDamage && conn_.extensions().damage) damage(w);
        return rename();
    }

    // A new pixmap for the window's current contents and size (after a resize or a new map).
    bool rename() {
        xcb_connection_t* c = conn_.get();
        if (pixmap_) xcb_free_pixmap(c, pixmap_);
        pixmap_ = xcb_generate_id(c);
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, config_.window, pixmap_));
        if (error) {
            std::free(error);
            pixmap_ = 0;
            return false;
        }
        auto g = xreply(xcb_get_geometry_reply(c, xcb_get_geometry(c, pixmap_), nullptr));
        if (!g) return false;
        drawable_ = pixmap_;
        depth_ = g->depth;
        windowW_ = g->width;
        windowH_ = g->height;
        const Extent part = windowCaptureExtent({static_cast<double>(windowW_), static_cast<double>(windowH_)}, screen());
        x_ = y_ = 0;
        w_ = static_cast<int>(part.width);
        h_ = static_cast<int>(part.height);
        return true;
    }

    // Where in the window the part a picture shows lies: all of a window that fits the screen;
    // of a larger one, the part on the screen, as far as there is one. False when the window's
    // place cannot be read.
    bool place() {
        if (config_.window == 0 || (w_ == windowW_ && h_ == windowH_)) return true;
        const auto at = rootPosition();
        if (!at) return false;
        // The window's part on the screen starts at -at; the picture's part slides there but stays
        // inside the window.
        x_ = std::clamp(-at->first, 0, windowW_ - w_);
        y_ = std::clamp(-at->second, 0, windowH_ - h_);
        return true;
    }

    // Where an opaque BGRA capture of a window with alpha reads: the screen's rectangle under
    // the window's part, where the server has composed it over what lies below. Absent when that
    // part is not all on the screen.
    struct Area {
        xcb_drawable_t drawable;
        std::uint8_t depth;
        int x, y, width, height;
    };
    std::optional<Area> screenUnderWindow() const {
        const auto at = rootPosition();
        if (!at) return std::nullopt;
        const int rootW = conn_.screen()->width_in_pixels, rootH = conn_.screen()->height_in_pixels;
        const int left = at->first + x_, top = at->second + y_;
        if (left < 0 || top < 0 || left + w_ > rootW || top + h_ > rootH) return std::nullopt;
        return Area{conn_.root(), conn_.screen()->root_depth, left, top, w_, h_};
    }

    bool readable() const { return depth_ == 24 || depth_ == 32; }
    xcb_drawable_t drawable() const { return drawable_; }
    std::uint8_t depth() const { return depth_; }
    // The part a picture shows, in the drawable.
    int x() const { return x_; }
    int y() const { return y_; }
    int width() const { return w_; }
    int height() const { return h_; }
    // The captured window's own size (a screen capture: its part's).
    int windowWidth() const { return config_.window ? windowW_ : w_; }
    int windowHeight() const { return config_.window ? windowH_ : h_; }
    std::uint32_t damageId() const { return damage_; }
    // Marks what was damaged as seen: the next drawing reports anew.
    void subtract() {
        if (damage_) xcb_damage_subtract(conn_.get(), damage_, XCB_NONE, XCB_NONE);
    }

private:
    // The root's size now (RandR may have changed it since the connection opened).
    Extent screen() const {
        xcb_connection_t* c = conn_.get();
        if (auto g = xreply(xcb_get_geometry_reply(c, xcb_get_geometry(c, conn_.root()), nullptr)))
            return Extent{static_cast<double>(g->width), static_cast<double>(g->height)};
        return Extent{static_cast<double>(conn_.screen()->width_in_pixels),
                      static_cast<double>(conn_.screen()->height_in_pixels)};
    }
    std::optional<std::pair<int, int>> rootPosition() const {
        xcb_connection_t* c = conn_.get();
        auto at = xreply(xcb_translate_coordinates_reply(
            c, xcb_translate_coordinates(c, config_.window, conn_.root(), 0, 0), nullptr));
        if (!at) return std::nullopt;
        return std::pair<int, int>{at->dst_x, at->dst_y};
    }
    void damage(xcb_drawable_t d) {
        damage_ = xcb_generate_id(conn_.get());
        xcb_damage_create(conn_.get(), damage_, d, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    }
    void release() {
        if (!conn_.alive()) return;
        xcb_connection_t* c = conn_.get();
        if (damage_) xcb_damage_destroy(c, damage_);
        if (pixmap_) xcb_free_pixmap(c, pixmap_);
        if (config_.window) {
            // Our redirection only: another client's (or a compositor's) stays.
            xcb_composite_unredirect_window(c, config_.window, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            const std::uint32_t none = 0;
            xcb_change_window_attributes(c, config_.window, XCB_CW_EVENT_MASK, &none);
        }
        xcb_flush(c);
    }

    XConnection& conn_;
    CaptureConfig config_;
    xcb_drawable_t drawable_ = 0;
    xcb_pixmap_t pixmap_ = 0;
    std::uint32_t damage_ = 0;
    std::uint8_t depth_ = 0;
    int x_ = 0, y_ = 0, w_ = 0, h_ = 0;
    int windowW_ = 0, windowH_ = 0;
};

// The windows a capture leaves out: those of its configuration for a picture of the screen, none
// for a window's own picture.
std::vector<std::uint32_t> leftOut(const CaptureConfig& config) {
    return config.window ? std::vector<std::uint32_t>{} : config.excludedWindows;
}

// The next picture of `target`, in `buffer`'s memory when it has enough.
std::optional<Picture> take(X11Grabber& grabber, PictureConverter& converter, Target& target,
                            X11ExcludedWindows& excluded, const CaptureConfig& config,
                            std::vector<std::uint8_t> buffer = {}) {
    if (!target.readable() || !target.place()) return std::nullopt;
    std::uint8_t* px = nullptr;
    // The conversion to I420 reads no alpha.
    const bool withAlpha = config.format == PixelFormat::bgra;
    if (config.window && config.opaque && config.format == PixelFormat::bgra && target.depth() == 32) {
        const auto area = target.screenUnderWindow();
        if (!area) return std::nullopt;
        px = grabber.grab(area->drawable, area->depth, area->x, area->y, area->width, area->height, withAlpha);
    } else {
        px = grabber.grab(target.drawable(), target.depth(), target.x(), target.y(), target.width(), target.height(),
                          withAlpha);
        if (px && !config.window) excluded.paint(px, target.x(), target.y(), target.width(), target.height());
    }
    if (!px) return std::nullopt;
    Picture p;
    p.data = std::move(buffer);
    p.time = SteadyClock::system().now();
    const int outW = config.width > 0 ? config.width : target.width();
    const int outH = config.height > 0 ? config.height : target.height();
    if (!converter.convert(px, target.width(), target.height(), target.width() * 4, config.format, outW, outH, p))
        return std::nullopt;
    return p;
}

}  // namespace

X11ScreenCaptureSource::X11ScreenCaptureSource(std::string display) : display_(std::move(display)) {}

X11ScreenCaptureSource::~X11ScreenCaptureSource() { stop(); }

bool X11ScreenCaptureSource::start(const CaptureConfig& config, SerialQueue& queue, FrameHandler onFrame,
                                   ErrorHandler onError) {
    if (thread_.joinable()) return false;
    // The target is checked here so that a failure is the caller's answer, not a later error.
    {
        auto conn = XConnection::open(display_);
        if (!conn) return false;
        Target probe(*conn, config);
        if (!probe.open(false) || !probe.readable()) return false;
    }
    const int wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wake < 0) return false;
    delivery_ = std::make_shared<PictureDelivery>(queue, std::move(onFrame), std::move(onError));
    shared_ = std::make_shared<Shared>();
    shared_->config = config;
    shared_->delivery = delivery_;
    wakeFd_ = wake;
    thread_ = std::thread([this, shared = shared_, wake] { run(shared, wake); });
    return true;
}

void X11ScreenCaptureSource::reconfigure(const CaptureConfig& config) {
    if (!shared_) return;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->config = config;
        shared_->configChanged = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
}

void X11ScreenCaptureSource::stop() {
    if (!thread_.joinable()) return;
    delivery_->stop();
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] auto n = write(wakeFd_, &one, sizeof one);
    thread_.join();
    close(wakeFd_);
    wakeFd_ = -1;
}

void X11ScreenCaptureSource::recycle(Picture picture) {
    if (!shared_ || picture.data.empty()) return;
    std::lock_guard lock(shared_->mutex);
    if (picture.data.capacity() > shared_->spare.capacity()) shared_->spare = std::move(picture.data);
}

Extent X11ScreenCaptureSource::capturedWindowSize(Extent window) {
    std::lock_guard lock(queryMutex_);
    if (!query_ || !query_->alive()) query_ = XConnection::open(display_);
    if (!query_) return windowCaptureExtent(window, std::nullopt);
    xcb_connection_t* c = query_->get();
    const double dpr = query_->devicePixelRatio();
    // The root's size now (RandR may have changed it since the connection opened).
    auto root = xreply(xcb_get_geometry_reply(c, xcb_get_geometry(c, query_->root()), nullptr));
    std::optional<Extent> screen;
    if (root) screen = Extent{static_cast<double>(root->width), static_cast<double>(root->height)};
    const Extent part = windowCaptureExtent({std::lround(window.width * dpr) * 1.0, std::lround(window.height * dpr) * 1.0}, screen);
    // A window that fits keeps its own size, unrounded.
    return {part.width >= std::lround(window.width * dpr) ? window.width : part.width / dpr,
            part.height >= std::lround(window.height * dpr) ? window.height : part.height / dpr};
}

std::optional<GrabPath> X11ScreenCaptureSource::grabPath() const {
    if (!shared_) return std::nullopt;
    const int p = shared_->path.load();
    if (p < 0) return std::nullopt;
    return static_cast<GrabPath>(p);
}

std::optional<Picture> X11ScreenCaptureSource::screenshot(const CaptureConfig& config) {
    auto conn = XConnection::open(display_);
    if (!conn) return std::nullopt;
    Target target(*conn, config);
    if (!target.open(false)) return std::nullopt;
    X11Grabber grabber(*conn);
    PictureConverter converter;
    X11ExcludedWindows excluded(*conn, false);
    excluded.setWindows(leftOut(config));
    return take(grabber, converter, target, excluded, config);
}

void X11ScreenCaptureSource::run(std::shared_ptr<Shared> shared, int wakeFd) {
    auto conn = XConnection::open(display_);
    const auto& delivery = shared->delivery;
    if (!conn) {
        delivery->error(CaptureError::serverGone);
        return;
    }
    CaptureConfig config;
    {
        std::lock_guard lock(shared->mutex);
        config = shared->config;
    }
    X11Grabber grabber(*conn);
    PictureConverter converter;
    auto target = std::make_unique<Target>(*conn, config);
    X11ExcludedWindows excluded(*conn, true);
    excluded.setWindows(leftOut(config));
    // Something changed since the last picture (at start: the picture at start).
    bool dirty = true;
    FramePacer pacer(config.minInterval);
    pacer.change(SteadyClock::system().now());
    bool gone = !target->open(true);
    xcb_flush(conn->get());
    const std::uint8_t damageEvent = xcb_get_extension_data(conn->get(), &xcb_damage_id)->first_event;
    const auto changed = [&] {
        dirty = true;
        pacer.change(SteadyClock::system().now());
        // Marked as seen at once, so that the next drawing reports anew: a change that waits
        // for its picture is taken at the next one, which the picture then shows too.
        target->subtract();
        excluded.subtract();
    };
    const auto handle = [&](xcb_generic_event_t* ev) {
        const std::uint8_t kind = ev->response_type & 0x7F;
        if (kind == damageEvent + XCB_DAMAGE_NOTIFY) {
            changed();
        } else if (kind == XCB_CONFIGURE_NOTIFY && config.window) {
            auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
            if (e->window == config.window && (e->width != target->windowWidth() || e->height != target->windowHeight())) {
                target->rename();
                changed();
            }
        } else if (kind == XCB_MAP_NOTIFY && config.window) {
            target->rename();
            changed();
        } else if ((kind == XCB_UNMAP_NOTIFY || kind == XCB_DESTROY_NOTIFY) && config.window) {
            gone = true;
        }
        std::free(ev);
    };
    for (;;) {
        if (gone) {
            delivery->error(CaptureError::windowGone);
            break;
        }
        SteadyTime now = SteadyClock::system().now();
        if (dirty && pacer.due() && *pacer.due() <= now) {
            std::vector<std::uint8_t> buffer;
            {
                std::lock_guard lock(shared->mutex);
                buffer.swap(shared->spare);
            }
            pacer.taken(now);
            dirty = false;
            if (auto p = take(grabber, converter, *target, excluded, config, std::move(buffer))) {
                if (auto path = grabber.path()) shared->path.store(static_cast<int>(*path));
                delivery->frame(std::move(*p));
            }
            xcb_flush(conn->get());
            now = SteadyClock::system().now();
        }
        // Events that came in while the grab read its replies wait in xcb's queue, where poll()
        // does not see them: a damage report among them would otherwise sleep until the next one.
        bool queued = false;
        while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(conn->get())) {
            handle(ev);
            queued = true;
        }
        if (queued) continue;
        // What the events asked (the damage marked as seen) goes out before the wait.
        xcb_flush(conn->get());
        // To the nanosecond: a wait rounded up to whole milliseconds would stretch every interval
        // (at 45 fps, 23 ms instead of 22.2: 43 pictures a second).
        timespec wait{};
        const timespec* timeout = nullptr;
        if (dirty && pacer.due()) {
            const auto left = std::max<std::int64_t>(
                0, std::chrono::duration_cast<std::chrono::nanoseconds>(*pacer.due() - now).count());
            wait = {static_cast<time_t>(left / 1'000'000'000), static_cast<long>(left % 1'000'000'000)};
            timeout = &wait;
        }
        pollfd fds[2] = {{xcb_get_file_descriptor(conn->get()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        if (ppoll(fds, 2, timeout, nullptr) < 0 && errno != EINTR) break;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto n = read(wakeFd, &count, sizeof count);
            std::lock_guard lock(shared->mutex);
            if (shared->stopping) break;
            if (shared->configChanged) {
                shared->configChanged = false;
                const bool newTarget = shared->config.window != config.window || !(shared->config.area == config.area);
                config = shared->config;
                excluded.setWindows(leftOut(config));
                if (newTarget) {
                    target.reset();
                    target = std::make_unique<Target>(*conn, config);
                    gone = !target->open(true);
                }
                pacer.setInterval(config.minInterval);
                pacer.restart();
                changed();
            }
        }
        while (xcb_generic_event_t* ev = xcb_poll_for_event(conn->get())) handle(ev);
        if (!conn->alive()) {
            delivery->error(CaptureError::serverGone);
            break;
        }
    }
}

}  // namespace quorvi::app::platform
