/*
 * Reads what another program is dragging by acting as a client of the XdndSelection. A hidden
 * window receives the answers, and handle sorts incoming events into three pieces of state: the
 * count of owner changes, recent input times and the latest answer. fetch tries those times one
 * after another through convert until the owner agrees, then reads the data from a property on the
 * window. types, uris and imagePng are built on fetch. Events are taken off the connection and
 * freed here, so no other reader can share its event queue.
 */
#include "app/platform/linux/XdndDragPasteboard.hpp"

#include <QBuffer>
#include <QByteArray>
#include <QImage>

#include <xcb/xfixes.h>
#include <xcb/xinput.h>

#include <poll.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace quorvi::app::platform {

namespace {

template <typename T>
using Reply = std::unique_ptr<T, decltype(&std::free)>;

// Bounds both the list read from the drag source and the number of atom names asked for.
constexpr std::size_t kMaxTypes = 256;

}  // namespace

XdndDragPasteboard::XdndDragPasteboard(XConnection& conn) : conn_(conn) {
    if (!conn_.alive()) return;
    window_ = xcb_generate_id(conn_.get());
    // The window is never mapped. It exists to be named as the requestor and to hold the property
    // the owner writes its data to.
    xcb_create_window(conn_.get(), XCB_COPY_FROM_PARENT, window_, conn_.root(), -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    if (conn_.extensions().xfixes) {
        if (const auto* ext = xcb_get_extension_data(conn_.get(), &xcb_xfixes_id); ext && ext->present)
            xfixesEvent_ = ext->first_event;
        // Asks for an event each time a client takes the selection; handle counts these for
        // changeCount.
        xcb_xfixes_select_selection_input(conn_.get(), window_, conn_.atom("XdndSelection"),
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER);
    }
    // Raw pointer events reach us whoever grabs the pointer (XInput 2.1 and later).
    if (const auto* ext = xcb_get_extension_data(conn_.get(), &xcb_input_id); ext && ext->present) {
        Reply<xcb_input_xi_query_version_reply_t> version(
            xcb_input_xi_query_version_reply(conn_.get(), xcb_input_xi_query_version(conn_.get(), 2, 2), nullptr), &std::free);
        // Version 2.1 passes on its minor number and 3.0 on its major; 2.0 does not. Only then is
        // xinputOpcode_ set, which handle needs to recognise these events.
        if (version && (version->major_version > 2 || (version->major_version == 2 && version->minor_version >= 1))) {
            xinputOpcode_ = ext->major_opcode;
            // The request expects the mask words directly behind the header, so the two lie
            // together in one struct; the 1 is the number of mask words.
            struct {
                xcb_input_event_mask_t head;
                std::uint32_t mask;
            } mask{{XCB_INPUT_DEVICE_ALL_MASTER, 1},
                   XCB_INPUT_XI_EVENT_MASK_RAW_MOTION | XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_PRESS |
                       XCB_INPUT_XI_EVENT_MASK_RAW_BUTTON_RELEASE};
            xcb_input_xi_select_events(conn_.get(), conn_.root(), 1, &mask.head);
        }
    }
    // Requests wait in xcb's buffer until flushed; without this the server might not report owner
    // changes until some later call.
    xcb_flush(conn_.get());
}

XdndDragPasteboard::~XdndDragPasteboard() {
    if (window_ != 0 && conn_.alive()) {
        xcb_destroy_window(conn_.get(), window_);
        xcb_flush(conn_.get());
    }
}

void XdndDragPasteboard::handle(xcb_generic_event_t* event) {
    // The top bit only marks an event sent by another client, as selection answers are, so it is
    // removed before types are compared.
    const std::uint8_t type = event->response_type & 0x7f;
    if (xfixesEvent_ != 0 && type == xfixesEvent_ + XCB_XFIXES_SELECTION_NOTIFY) {
        ++changes_;
        ownerTime_ = reinterpret_cast<const xcb_xfixes_selection_notify_event_t*>(event)->selection_timestamp;
    } else if (type == XCB_GE_GENERIC && xinputOpcode_ != 0) {
        // Generic events of all extensions share one type number, so the extension's opcode has to
        // be checked before the event type means anything.
        const auto* ge = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (ge->extension == xinputOpcode_ &&
            (ge->event_type == XCB_INPUT_RAW_MOTION || ge->event_type == XCB_INPUT_RAW_BUTTON_PRESS ||
             ge->event_type == XCB_INPUT_RAW_BUTTON_RELEASE)) {
            // The three raw events have the same layout, so the time can be read through the
            // motion type for each of them.
            const xcb_timestamp_t t = reinterpret_cast<const xcb_input_raw_motion_event_t*>(event)->time;
            // Events with the same time in a row are kept once, so a burst does not push older
            // times out of the bounded queue. The newest time is at the back.
            if (inputTimes_.empty() || inputTimes_.back() != t) inputTimes_.push_back(t);
            if (inputTimes_.size() > kInputTimes) inputTimes_.pop_front();
        }
    } else if (type == XCB_SELECTION_NOTIFY) {
        const auto* n = reinterpret_cast<const xcb_selection_notify_event_t*>(event);
        // Only an answer addressed to this window counts. It is copied because the caller frees
        // the event.
        if (n->requestor == window_) answer_ = *n;
    }
}

std::uint64_t XdndDragPasteboard::changeCount() {
    if (!conn_.alive()) return changes_;
    // A round trip: every owner change made before this call has arrived.
    Reply<xcb_get_input_focus_reply_t> sync(xcb_get_input_focus_reply(conn_.get(), xcb_get_input_focus(conn_.get()), nullptr),
                                           &std::free);
    // The round trip has put the earlier events into xcb's queue; this loop empties it without
    // waiting for more.
    while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
        handle(event);
        std::free(event);
    }
    return changes_;
}

// Asks the owner once and waits up to kAnswerWait. True means the data is in the property, false
// that the owner refused, and no value that no answer came or the connection was lost.
std::optional<bool> XdndDragPasteboard::convert(xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time) {
    // An answer left from an earlier request would end the wait at once, so it is cleared before
    // the new request goes out.
    answer_.reset();
    xcb_convert_selection(conn_.get(), window_, conn_.atom("XdndSelection"), target, property, time);
    xcb_flush(conn_.get());
    const auto deadline = std::chrono::steady_clock::now() + kAnswerWait;
    while (!answer_) {
        // The queue is emptied before poll is called: events xcb has already read no longer make
        // the descriptor readable, and poll would sleep although the answer is there.
        while (xcb_generic_event_t* event = xcb_poll_for_event(conn_.get())) {
            handle(event);
            std::free(event);
        }
        if (answer_ || !conn_.alive()) break;
        // The time left is worked out anew on each pass, so a stream of unrelated events cannot
        // extend the wait. Less than a millisecond counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd fd{xcb_get_file_descriptor(conn_.get()), POLLIN, 0};
        ::poll(&fd, 1, static_cast<int>(left.count()));
    }
    if (!answer_) return std::nullopt;
    return answer_->property != XCB_ATOM_NONE;
}

std::optional<std::vector<std::uint8_t>> XdndDragPasteboard::fetch(xcb_atom_t target, std::size_t maxBytes) {
    if (!conn_.alive() || window_ == 0 || target == XCB_ATOM_NONE) return std::nullopt;
    const xcb_atom_t property = conn_.atom("QUORVI_DRAG_DATA");
    // A drag source may answer only a request stamped with the time of the input that last moved
    // the drag (as Qt does), or with the time it took the selection; others answer any request.
    std::vector<xcb_timestamp_t> times{answeredTime_};
    // The candidates run from the time that last worked, through input times from newest to
    // oldest, to the current-time value and the time the selection was taken.
    times.insert(times.end(), inputTimes_.rbegin(), inputTimes_.rend());
    times.push_back(XCB_CURRENT_TIME);
    times.push_back(ownerTime_);
    bool answered = false;
    for (std::size_t i = 0; i < times.size() && !answered; ++i) {
        // Skips a time already tried. With 500 as the last one that worked and inputs at 480, 500
        // and 520, the order is 500, 520, 480, and the second 500 is passed over.
        if (std::find(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(i), times[i]) != times.begin() + static_cast<std::ptrdiff_t>(i))
            continue;
        const auto result = convert(target, property, times[i]);
        if (!result) return std::nullopt;  // no answer at all: the owner is not listening
        if (*result) {
            answered = true;
            // Remembered so that the next fetch, often for another type of the same drag, is
            // likely to succeed at the first request.
            answeredTime_ = times[i];
        }
    }
    if (!answered) return std::nullopt;
    // One read of at most maxBytes + 1 (in 32-bit units); anything left over is too much.
    const std::uint32_t units = static_cast<std::uint32_t>(std::min<std::size_t>(maxBytes / 4 + 1, 0x3FFFFFFF));
    // For maxBytes 1024 this asks for 257 units, or 1028 bytes: data of 1025 to 1028 bytes arrives
    // and fails the length check below, and longer data shows in bytes_after. The 1 after the
    // connection deletes the property once it has been read to its end.
    Reply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(conn_.get(), xcb_get_property(conn_.get(), 1, window_, property, XCB_GET_PROPERTY_TYPE_ANY, 0, units),
                               nullptr),
        &std::free);
    // INCR announces a transfer in pieces, which is not followed here, so such data counts as
    // unavailable.
    if (!reply || reply->type == conn_.atom("INCR") || reply->bytes_after > 0) return std::nullopt;
    const int length = xcb_get_property_value_length(reply.get());
    if (length < 0 || static_cast<std::size_t>(length) > maxBytes) return std::nullopt;
    const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(reply.get()));
    return std::vector<std::uint8_t>(bytes, bytes + length);
}

std::vector<std::string> XdndDragPasteboard::types() {
    std::vector<std::string> out;
    auto data = fetch(conn_.atom("TARGETS"), kMaxTypes * 4);
    if (!data) {
        // Sources that answer no TARGETS list their types on the window owning the selection.
        Reply<xcb_get_selection_owner_reply_t> owner(
            xcb_get_selection_owner_reply(conn_.get(), xcb_get_selection_owner(conn_.get(), conn_.atom("XdndSelection")),
                                          nullptr),
            &std::free);
        if (!owner || owner->owner == XCB_NONE) return out;
        Reply<xcb_get_property_reply_t> list(
            xcb_get_property_reply(conn_.get(),
                                   xcb_get_property(conn_.get(), 0, owner->owner, conn_.atom("XdndTypeList"), XCB_ATOM_ATOM,
                                                    0, kMaxTypes),
                                   nullptr),
            &std::free);
        // A missing property has format 0 and so ends here with an empty list, as does one whose
        // items are not 32 bits wide.
        if (!list || list->format != 32) return out;
        const auto* bytes = static_cast<const std::uint8_t*>(xcb_get_property_value(list.get()));
        data.emplace(bytes, bytes + xcb_get_property_value_length(list.get()));
    }
    // Each atom takes 4 bytes; leftover bytes at the end are ignored by the division.
    const std::size_t n = std::min(data->size() / 4, kMaxTypes);
    std::vector<xcb_get_atom_name_cookie_t> cookies;
    for (std::size_t i = 0; i < n; ++i) {
        xcb_atom_t atom;
        // Copied bytewise because a byte vector promises no alignment for a 32-bit read.
        std::memcpy(&atom, data->data() + 4 * i, 4);
        cookies.push_back(xcb_get_atom_name(conn_.get(), atom));
    }
    // All names were requested before the first is awaited, so the list costs about one round
    // trip. An atom the server cannot name is left out.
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
        // Lines starting with # are comments in this format: "a", "#b" and "c" on three lines give
        // "a" and "c".
        if (!line.empty() && line.front() != '#') out.push_back(std::move(line));
    }
    return out;
}

std::optional<std::vector<std::uint8_t>> XdndDragPasteboard::imagePng(std::size_t maxBytes) {
    // PNG data is passed on as the source gave it, without being decoded; an empty answer falls
    // through to the other types.
    if (auto png = fetch(conn_.atom("image/png"), maxBytes); png && !png->empty()) return png;
    std::string imageType;
    for (const auto& t : types())
        if (imageType.empty() && t.rfind("image/", 0) == 0 && t != "image/png") imageType = t;
    if (imageType.empty()) return std::nullopt;
    const auto data = fetch(conn_.atom(imageType), maxBytes);
    if (!data || data->empty()) return std::nullopt;
    QImage image;
    if (!image.loadFromData(data->data(), static_cast<int>(data->size()))) return std::nullopt;
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The size is checked again because the PNG may be larger than the data it was made from.
    if (!image.save(&buffer, "PNG") || static_cast<std::size_t>(png.size()) > maxBytes) return std::nullopt;
    return std::vector<std::uint8_t>(png.begin(), png.end());
}

}  // namespace quorvi::app::platform
