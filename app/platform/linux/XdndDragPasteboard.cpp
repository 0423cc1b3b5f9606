#include "app/platform/linux/XdndDragPasteboard.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <xcb/xfixes.h>

#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvi::app::platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

constexpr std::size_t kMaxTypes = 256;

}  // namespace

XdndDragPasteboard::XdndDragPasteboard(XConnection& conn) : conn_(conn) {
    if (!conn_.alive()) return;
    window_ = xcb_generate_id(conn_.get());
    xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, conn_.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (conn_.extensions().xfixes) {
        if (const auto* ext = xcb_get_extension_data(conn_.get(), &xcb_xfixes_id); ext && ext->present)
            xfixesEvent_ = ext->first_event;
        xcb_xfixes_select_selection_input(conn_.get(), window_, conn_.atom("XdndSelection"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    xcb_flush(conn_.get());
}

XdndDragPasteboard::~XdndDragPasteboard() {
    if (window_ != 0 && conn_.alive()) {
        xcb_destroy_window(conn_.get(), window_);
        xcb_flush(conn_.get());
    }
}

void XdndDragPasteboard::handle(xcb_generic_event_t* event) {
    const std::uint8_t type = event->response_type & 0x7f;
    if (xfixesEvent_ != 0 && type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        ++changes_;
    } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        if (n->requestor == window_) answer_ = *n;
    }
}

std::uint64_t XdndDragPasteboard::changeCount() {
    if (!conn_.alive()) return changes_;
    // A round trip: every owner change made before this call has arrived.
    Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr),
                                           &std::free);
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
        handle(event);
        std::free(event);
    }
    return changes_;
}

std::optional<std::vector<std::uint8_t>> XdndDragPasteboard::fetch(xcb_atom_t target, std::size_t maxBytes) {
    if (!conn_.alive() || window_ == 0 || target == XCB_ATOM_NONE) return std::nullopt;
    const xcb_atom_t property = conn_.atom("QUORVI_DRAG_DATA");
    answer_.reset();
    xcb_convert_selection(conn_.get(), window_, conn_.atom("XdndSelection"), target, property, XCB_CURRENT_TIME);
    xcb_flush(conn_.get());
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!answer_) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
            handle(event);
            std::free(event);
        }
        if (answer_ || !conn_.alive()) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(conn_.get()), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    if (!answer_ || answer_->property == XCB_ATOM_NONE) return std::nullopt;
    // One read of at most maxBytes + 1 (in 32-bit units); anything left over is too much.
    const std::uint32_t units = static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes / 4 + 1, 0x3FFFFFFF));
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(conn_.get(), xcb_get_property(conn_.get(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
                               nullptr),
        &std::free);
    if (!reply || reply->type == conn_.atom("INCR") || reply->bytes_after > 0) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0 || static_cast<std::size_t>(length) > maxBytes) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::vector<std::string> XdndDragPasteboard::types() {
    std::vector<std::string> out;
    const auto data = fetch(conn_.atom("TARGETS"), kMaxTypes * 4);
    if (!data) return out;
    const std::size_t n = data->size() / 4;
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t i = 0; i < n; ++i) {
        xcb_atom_t atom;
        std::memcpy(&atom, data->data() + 4 * i, 4);
        cookies.push_back(xcb_get_atom_name(conn_.get(), atom));
    }
    for (const auto cookie : cookies) {
        Reply<xcb_get_atom_name_reply_t> name(xcb_get_atom_name_reply(conn_.get(), cookie, nullptr), &std::free);
        if (name) out.emplace_back(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
    }
    return out;
}

std::vector<std::string> XdndDragPasteboard::uris() {
    std::vector<std::string> out;
    // A list naming more than fits here is no file drag we take.
    const auto data = fetch(conn_.atom("text/uri-list"), 1 << 20);
    if (!data) return out;
    const std::string text(data->begin(), data->end());
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && (line.back() == '\r' || line.back() == '\0')) line.pop_back();
        if (!line.empty() && line.front() != '#') out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> XdndDragPasteboard::imagePng(std::size_t maxBytes) {
    const auto offered = types();
    std::string imageType;
    for (const auto& t : offered)
        if (t == "image/png") imageType = t;
    for (const auto& t : offered)
        if (imageType.empty() && t.rfind("image/", 0) == 0) imageType = t;
    if (imageType.empty()) return std::nullopt;
    auto data = fetch(conn_.atom(imageType), maxBytes);
    if (!data || data->empty() || imageType == "image/png") return data;
    QImage image;
    if (!image.loadFromData(data->data(), static_cast<int>(data->size()))) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG") || static_cast<std::size_t>(png.size()) > maxBytes) return std::nullopt;
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace quorvi::app::platform
