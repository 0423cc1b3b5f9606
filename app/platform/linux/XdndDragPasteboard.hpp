// DragPasteboard over XDND: the drag's data is the XdndSelection selection; XFixes tells each time
// its owner changes (the change count); the data is asked for with ConvertSelection, from a window
// of our own, waiting a short while for the owner's answer. Sources that check the request's time
// against the input moving the drag are asked with the times of the latest raw pointer events
// (XInput 2). Data sent in increments (INCR) is not taken.
#pragma once

#include "app/platform/DragPasteboard.hpp"
#include "app/platform/linux/XConnection.hpp"

#include <chrono>
#include <deque>

namespace quorvi::app::platform {

class XdndDragPasteboard final : public DragPasteboard {
public:
    // `conn` outlives this object and is used on one thread with it.
    explicit XdndDragPasteboard(XConnection& conn);
    ~XdndDragPasteboard() override;
    XdndDragPasteboard(const XdndDragPasteboard&) = delete;
    XdndDragPasteboard& operator=(const XdndDragPasteboard&) = delete;

    std::uint64_t changeCount() override;
    std::vector<std::string> types() override;
    std::vector<std::string> uris() override;
    std::optional<std::vector<std::uint8_t>> imagePng(std::size_t maxBytes) override;

    // How long the owner has to answer one request.
    static constexpr std::chrono::milliseconds kAnswerWait{250};

private:
    void handle(xcb_generic_event_t* event);
    std::optional<std::vector<std::uint8_t>> fetch(xcb_atom_t target, std::size_t maxBytes);
    // Asks for `target` into `property` stamped `time`: whether it was given; absent without answer.
    std::optional<bool> convert(xcb_atom_t target, xcb_atom_t property, xcb_timestamp_t time);

    static constexpr std::size_t kInputTimes = 8;
    XConnection& conn_;
    xcb_window_t window_ = 0;
    std::uint8_t xfixesEvent_ = 0;
    std::uint64_t changes_ = 0;
    xcb_timestamp_t ownerTime_ = XCB_CURRENT_TIME;
    xcb_timestamp_t answeredTime_ = XCB_CURRENT_TIME;  // the stamp of the last request answered
    std::uint8_t xinputOpcode_ = 0;
    std::deque<xcb_timestamp_t> inputTimes_;  // the latest pointer input, oldest first
    std::optional<xcb_selection_notify_event_t> answer_;
};

}  // namespace quorvi::app::platform
