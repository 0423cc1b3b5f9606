#pragma once

// The small shared state of one session. Each piece has its own lock, held for one operation
// and never while waiting.

#include "core/protocol/Messages.hpp"
#include "core/session/BoundedQueue.hpp"
#include "core/session/HostDiagSnapshot.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

namespace quorvi::session {

// A set of window ids (the windows waiting for a keyframe, the congested windows).
class WindowIdSet {
public:
    // True when the id was not in the set.
    bool insert(std::uint32_t window_id);
    // True when the id was in the set.
    bool erase(std::uint32_t window_id);
    bool contains(std::uint32_t window_id) const;

private:
    mutable std::mutex mutex_;
    std::set<std::uint32_t> ids_;
};

// While it holds an instant in the future, the media senders hold back from QUIC what the
// WebRTC bridge does not take.
class UpgradeHold {
public:
    using Clock = std::chrono::steady_clock;
    void set(Clock::time_point until);
    void clear();
    std::optional<Clock::time_point> get() const;

private:
    mutable std::mutex mutex_;
    std::optional<Clock::time_point> until_;
};

// Remote ICE candidates that arrived while no bridge existed.
class PendingIceCandidates {
public:
    static constexpr std::size_t kLimit = 32;
    // False (and the text dropped) when the list is full.
    bool push(std::string candidate);
    std::vector<std::string> take_all();
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> candidates_;
};

// Probes of this side that wait for their answer, by probe id.
class PendingProbes {
public:
    using AnswerSender = QueueSender<protocol::DiagProbeResponse>;
    // A sender already stored under the id is released.
    void insert(std::uint64_t probe_id, AnswerSender sender);
    std::optional<AnswerSender> take(std::uint64_t probe_id);
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::uint64_t, AnswerSender> pending_;
};

// The facts this side reports in its probe answers.
class HostDiagCell {
public:
    explicit HostDiagCell(HostDiagSnapshot snapshot) : snapshot_(std::move(snapshot)) {}
    void set(HostDiagSnapshot snapshot);
    HostDiagSnapshot get() const;

private:
    mutable std::shared_mutex mutex_;
    HostDiagSnapshot snapshot_;
};

}  // namespace quorvi::session
