// What the home page's views read of one client session, as plain values taken on the main thread
// when the page renders: the banner, the active-session panels and the cards that depend on a
// session's phase all read this and never the session itself.
#pragma once

#include "app/bridge/models/AppListModels.hpp"
#include "app/client/RemotePeerSessionApi.hpp"

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {

struct SessionSnapshot {
    std::string id{};
    std::string alias{};
    RemoteSessionPhase phase{};
    std::string statusMessage{};
    std::string linkBadge{};
    std::int64_t openWindowCount = 0;
    bool isAudioMuted = false;
    bool muteHostSpeakers = false;
    // Whole seconds spent connecting at the moment of rendering (0 without a start time).
    std::int64_t elapsedConnectingSeconds = 0;
    std::vector<RemoteAppSummary> remoteApps{};
    // The bundle ids the session holds a composited icon for.
    std::set<std::string> iconBundleIDs{};
};

// The session as the views show it at `at` (the moment of the render or of the banner's tick).
SessionSnapshot snapshotOf(const RemotePeerSessionApi& session, SteadyTime at);

}  // namespace quorvi::app
