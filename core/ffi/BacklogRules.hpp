#pragma once

// How a session's control and audio backlogs treat a message that has to wait.

#include "core/ffi/SendBacklog.hpp"
#include "core/protocol/AudioFrame.hpp"
#include "core/protocol/ControlEnvelope.hpp"

#include <cstddef>
#include <deque>

namespace quorvi::ffi {

// Control messages waiting at most; a message that finds this many waiting and cannot be merged
// ends the session.
inline constexpr std::size_t kControlBacklogCapacity = 256;
// Audio frames waiting at most; a new one then pushes out the oldest.
inline constexpr std::size_t kAudioBacklogCapacity = 48;

// A move (or drag) replaces the newest waiting move of the same kind and window; a scroll adds
// its deltas to the newest waiting scroll of its window (taking its position). Only messages after
// the last waiting message of another kind are candidates, so a merged move never lands before
// a key or click the user made earlier. Merging starts once half the capacity is waiting, so a
// flood of moves leaves room for the messages that cannot be merged (keys, clicks, texts).
BacklogVerdict control_backlog_rule(std::deque<protocol::ControlEnvelope>& waiting, protocol::ControlEnvelope& incoming,
                                    std::size_t capacity);

// A full line drops its oldest frame: late sound is worth less than current sound.
BacklogVerdict audio_backlog_rule(std::deque<protocol::AudioFrame>& waiting, protocol::AudioFrame& incoming,
                                  std::size_t capacity);

}  // namespace quorvi::ffi
