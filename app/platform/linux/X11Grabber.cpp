#include "app/platform/linux/X11Grabber.hpp"

#include <xcb/shm.h>

#include <sys/ipc.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>

#include <cstring>

namespace quorvi::app::platform {
namespace {

// Alpha 255 in every pixel (the byte above red, little-endian): word-wide, which vectorises.
void opaque(std::uint32_t* px, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) px[i] |= 0xFF000000u;
}

}  // namespace

X11Grabber::X11Grabber(XConnection& conn)
    : conn_(conn), shmUsable_(conn.extensions().shm), fdUsable_(conn.extensions().shmFd) {}

X11Grabber::~X11Grabber() { detach(); }

void X11Grabber::detach() {
    if (!memory_) return;
    xcb_shm_detach(conn_.get(), segment_);
    xcb_flush(conn_.get());
    if (sysV_) shmdt(memory_);
    else munmap(memory_, size_);
    memory_ = nullptr;
    size_ = 0;
}

bool X11Grabber::attachFd(std::size_t bytes) {
    const int fd = memfd_create("quorvi-grab", MFD_CLOEXEC);
    if (fd < 0) return false;
    void* mem = MAP_FAILED;
    if (ftruncate(fd, static_cast<off_t>(bytes)) == 0)
        mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (mem == MAP_FAILED) {
        close(fd);
        return false;
    }
    // xcb sends the descriptor it is given and closes it: it gets a copy, and ours is closed here,
    // where a thread sanitizer sees the number given back (it does not look inside libxcb).
    const int sent = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    close(fd);
    if (sent < 0) {
        munmap(mem, bytes);
        return false;
    }
    segment_ = xcb_generate_id(conn_.get());
    xcb_generic_error_t* error =
        xcb_request_check(conn_.get(), xcb_shm_attach_fd_checked(conn_.get(), segment_, sent, 0));
    if (error) {
        std::free(error);
        munmap(mem, bytes);
        return false;
    }
    memory_ = static_cast<std::uint8_t*>(mem);
    size_ = bytes;
    sysV_ = false;
    return true;
}

bool X11Grabber::attachSysV(std::size_t bytes) {
    const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
    if (id < 0) return false;
    void* mem = shmat(id, nullptr, 0);
    if (mem == reinterpret_cast<void*>(-1)) {
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    segment_ = xcb_generate_id(conn_.get());
    xcb_generic_error_t* error =
        xcb_request_check(conn_.get(), xcb_shm_attach_checked(conn_.get(), segment_, static_cast<std::uint32_t>(id), 0));
    // Marked for removal at once: it goes when both sides have detached (or died).
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        std::free(error);
        shmdt(mem);
        return false;
    }
    memory_ = static_cast<std::uint8_t*>(mem);
    size_ = bytes;
    sysV_ = true;
    return true;
}

bool X11Grabber::ensureSegment(std::size_t bytes) {
    // A segment far larger than needed (after a large grab) goes: memory follows the grabs.
    if (memory_ && size_ >= bytes && size_ / 4 <= bytes) return true;
    detach();
    if (fdUsable_ && attachFd(bytes)) return true;
    // A server that cannot take our descriptor (or an older one): System V; one in another IPC
    // namespace refuses that too.
    fdUsable_ = false;
    if (attachSysV(bytes)) return true;
    shmUsable_ = false;
    return false;
}

std::uint8_t* X11Grabber::grab(xcb_drawable_t drawable, std::uint8_t depth, int x, int y, int w, int h,
                               bool withAlpha) {
    if (w <= 0 || h <= 0 || w > 32767 || h > 32767) return nullptr;
    const std::size_t bytes = static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4;
    xcb_connection_t* c = conn_.get();
    if (shmUsable_ && ensureSegment(bytes)) {
        auto reply = xreply(xcb_shm_get_image_reply(
            c,
            xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                              static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u,
                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment_, 0),
            nullptr));
        if (!reply) return nullptr;
        path_ = sysV_ ? GrabPath::shmSysV : GrabPath::shmFd;
        if (depth < 32 && withAlpha) opaque(reinterpret_cast<std::uint32_t*>(memory_), bytes / 4);
        return memory_;
    }
    auto reply = xreply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y),
                      static_cast<std::uint16_t>(w), static_cast<std::uint16_t>(h), ~0u),
        nullptr));
    if (!reply || static_cast<std::size_t>(xcb_get_image_data_length(reply.get())) < bytes) return nullptr;
    if (copy_.capacity() / 4 > bytes / 4) copy_ = {};
    copy_.resize(bytes / 4);
    std::memcpy(copy_.data(), xcb_get_image_data(reply.get()), bytes);
    path_ = GrabPath::getImage;
    if (depth < 32 && withAlpha) opaque(copy_.data(), copy_.size());
    return reinterpret_cast<std::uint8_t*>(copy_.data());
}

}  // namespace quorvi::app::platform
