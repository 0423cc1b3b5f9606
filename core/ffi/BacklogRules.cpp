/*
 * Decides what happens to a message that joins a waiting line. Both rules edit the deque in place
 * and return Append when the caller still has to add `incoming`, or Absorbed when its content is
 * already in the line. No state is kept here.
 */
#include "core/ffi/BacklogRules.hpp"

#include <variant>

namespace quorvi::ffi {

namespace {

using protocol::ControlEnvelope;
using protocol::MouseEvent;
using protocol::MouseEventType;
using protocol::ScrollEvent;

bool is_motion(const MouseEvent& m) { return m.type == MouseEventType::Move || m.type == MouseEventType::Drag; }

bool is_mergeable(const ControlEnvelope& envelope) {
    if (const auto* m = std::get_if<MouseEvent>(&envelope.payload)) return is_motion(*m);
    return std::holds_alternative<ScrollEvent>(envelope.payload);
}

// Whether `incoming` merges into `waiting`, and if so merges it.
bool merge(ControlEnvelope& waiting, ControlEnvelope& incoming) {
    // `incoming` is moved from only on success, so after a false the scan can offer it to an older
    // message.
    if (auto* in = std::get_if<MouseEvent>(&incoming.payload)) {
        const auto* old = std::get_if<MouseEvent>(&waiting.payload);
        if (old == nullptr || old->window_id != in->window_id || old->type != in->type) return false;
        waiting = std::move(incoming);
        return true;
    }
    auto* in = std::get_if<ScrollEvent>(&incoming.payload);
    auto* old = std::get_if<ScrollEvent>(&waiting.payload);
    if (in == nullptr || old == nullptr || old->window_id != in->window_id) return false;
    // The sum goes into `incoming`, which then replaces the old scroll: 3 waiting plus 2 new gives
    // 5.
    in->delta_x += old->delta_x;
    in->delta_y += old->delta_y;
    waiting = std::move(incoming);
    return true;
}

}  // namespace

BacklogVerdict control_backlog_rule(std::deque<ControlEnvelope>& waiting, ControlEnvelope& incoming,
                                    std::size_t capacity) {
    // With a capacity of 256, merging starts at 128 waiting.
    if (waiting.size() < capacity / 2 || !is_mergeable(incoming)) return BacklogVerdict::Append;
    for (auto it = waiting.rbegin(); it != waiting.rend() && is_mergeable(*it); ++it) {
        if (merge(*it, incoming)) return BacklogVerdict::Absorbed;
    }
    return BacklogVerdict::Append;
}

BacklogVerdict audio_backlog_rule(std::deque<protocol::AudioFrame>& waiting, protocol::AudioFrame&,
                                  std::size_t capacity) {
    // The empty check keeps pop_front valid when the capacity is 0.
    if (!waiting.empty() && waiting.size() >= capacity) waiting.pop_front();
    return BacklogVerdict::Append;
}

}  // namespace quorvi::ffi
