// A proxy's channel that keeps what it was given, in order; any thread.
#pragma once

#include "app/proxy/ChildChannel.hpp"

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace quorvi::app::testing {

// Stands in for a proxy's channel in tests: code under test sends through the ChildChannel
// overrides, and the test reads copies back through items(), texts() and timestamps(). Controls
// and frames share one list, so their order relative to each other is kept. One mutex guards the
// list and the close state. After close() a send still runs its hook but adds nothing to the list.
class RecordingChannel final : public ChildChannel {
public:
    struct Item {
        std::optional<ParentToProxyControl> control;
        SharedVideoPacket video;
    };

    // Runs before each send is taken (on the sending thread).
    std::function<void()> beforeSend;

    void sendControl(const ParentToProxyControl& message) override {
        // Called before the mutex is taken, so the hook may call close() or items() on this
        // channel without deadlock; if it closes the channel, this message is dropped. The hook
        // itself is not guarded, so set it before other threads send.
        if (beforeSend) beforeSend();
        std::lock_guard lock(mutex_);
        if (!closed_) items_.push_back(Item{message, nullptr});
    }
    void sendVideo(const SharedVideoPacket& packet) override {
        if (beforeSend) beforeSend();
        std::lock_guard lock(mutex_);
        if (!closed_) items_.push_back(Item{std::nullopt, packet});
    }
    void close() override {
        std::lock_guard lock(mutex_);
        closed_ = true;
        // Repeated closes count too, which lets a test tell one close from two.
        ++closes_;
    }

    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }
    int closes() const {
        std::lock_guard lock(mutex_);
        return closes_;
    }
    std::vector<Item> items() const {
        std::lock_guard lock(mutex_);
        return items_;
    }
    // Everything received as text: a control as its kind and its uint32Value ("setQualityMode 3"),
    // a frame as "<window>@<timestamp>".
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        // items() hands back a copy, so the mutex is not held while the texts are built.
        for (const Item& item : items()) {
            if (item.control) {
                std::string text(kindName(item.control->kind));
                if (item.control->uint32Value) text += " " + std::to_string(*item.control->uint32Value);
                out.push_back(std::move(text));
            } else {
                // No control means a frame, and its pointer is followed unchecked: sendVideo()
                // must have been given a packet.
                out.push_back(std::to_string(item.video->windowID) + "@" + std::to_string(item.video->timestampUS));
            }
        }
        return out;
    }
    // The timestamps of one window's frames, in the order received.
    std::vector<std::uint64_t> timestamps(std::uint32_t windowID) const {
        std::vector<std::uint64_t> out;
        for (const Item& item : items()) {
            // A control's video is null and is skipped here.
            if (item.video && item.video->windowID == windowID) out.push_back(item.video->timestampUS);
        }
        return out;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Item> items_;
    bool closed_ = false;
    int closes_ = 0;
};

inline SharedVideoPacket frame(std::uint32_t windowID, std::uint64_t timestampUS, bool keyframe = false,
                               std::size_t bytes = 16) {
    auto packet = std::make_shared<EncodedVideoPacket>();
    packet->codec = 1;
    // Bit 0 of the flags marks a keyframe.
    packet->flags = keyframe ? 1 : 0;
    packet->windowID = windowID;
    packet->timestampUS = timestampUS;
    packet->data.assign(bytes, 0xab);
    return packet;
}

}  // namespace quorvi::app::testing
