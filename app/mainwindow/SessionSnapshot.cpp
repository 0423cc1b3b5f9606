/*
 * Copies what the views need from a session into a value of its own, so that presenters can work
 * on it without calling the session again.
 */
#include "app/mainwindow/SessionSnapshot.hpp"

namespace quorvi::app {

SessionSnapshot snapshotOf(const RemotePeerSessionApi& session, SteadyTime at) {
    SessionSnapshot snapshot{
        .id = session.id(),
        .alias = session.alias(),
        .phase = session.phase(),
        .statusMessage = session.statusMessage(),
        .linkBadge = session.linkBadge(),
        .openWindowCount = session.openWindowCount(),
        .isAudioMuted = session.isAudioMuted(),
        .muteHostSpeakers = session.muteHostSpeakers(),
        .elapsedConnectingSeconds = session.elapsedConnectingSeconds(at),
        .remoteApps = session.remoteApps(),
        .iconBundleIDs = {},
    };
    // Records only which apps have an icon, not the images. It walks the list already copied into
    // the snapshot, and an app listed twice still gives one entry in the set.
    for (const RemoteAppSummary& app : snapshot.remoteApps)
        if (session.compositedIcon(app.bundle_id)) snapshot.iconBundleIDs.insert(app.bundle_id);
    return snapshot;
}

}  // namespace quorvi::app
