/*
 * Maps one SessionSnapshot to the panel's model and keeps no state between calls. The phase
 * decides twice: connected gives the green dot and opens the header's controls, while connecting
 * picks the cancel label and the connecting line. The lower section is settled in order,
 * connecting first, then an empty application list, then chips, so a single branch fills it.
 */
#include "app/mainwindow/ActiveSessionQuickPanelPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {

std::string panelText(std::string_view key) { return std::string(L10n::t(key)); }

}  // namespace

ActiveSessionQuickPanelModel present(const SessionSnapshot& session) {
    using Kind = RemoteSessionPhase::Kind;
    const bool connected = session.phase.kind == Kind::connected;
    const bool connecting = session.phase.kind == Kind::connecting;
    ActiveSessionQuickPanelModel model;
    model.dot = connected ? "green" : "orange";
    model.alias = session.alias;
    if (!session.linkBadge.empty()) model.badge = session.linkBadge;
    model.windows = L10n::f("session.open_windows_count", session.openWindowCount);
    model.audioText = panelText(session.isAudioMuted ? "session.audio_muted" : "session.remote_audio");
    model.audioSymbol = session.isAudioMuted ? "speaker.slash.fill" : "speaker.wave.2.fill";
    model.audioHelp = panelText("session.audio_toggle_help");
    model.audioEnabled = connected;
    model.muteHostText = panelText("session.mute_host_speakers");
    model.muteHostHelp = panelText("session.mute_host_help");
    model.muteHostChecked = session.muteHostSpeakers;
    // Muted remote audio locks this box even while connected; the checked state above still
    // carries the session's own setting.
    model.muteHostEnabled = connected && !session.isAudioMuted;
    model.refreshText = panelText("session.refresh_apps");
    model.fullDesktopText = panelText("session.full_desktop");
    model.actionsEnabled = connected;
    model.lastButton = panelText(connecting ? "btn.cancel_connect" : "btn.disconnect");
    if (connecting) {
        model.connecting = SessionConnectingLine{
            .status = session.statusMessage,
            .elapsed = session.elapsedConnectingSeconds >= 1
                           ? std::optional<std::string>(L10n::f("home.elapsed_sec", session.elapsedConnectingSeconds))
                           : std::nullopt,
        };
    } else if (session.remoteApps.empty()) {
        // Reached in every phase but connecting, so a session that is not connected and has no
        // applications gets this line too.
        model.syncing = panelText("session.syncing_apps");
    } else {
        model.chips.reserve(session.remoteApps.size());
        for (std::size_t i = 0; i < session.remoteApps.size(); ++i) {
            const RemoteAppSummary& app = session.remoteApps[i];
            const bool icon = session.iconBundleIDs.contains(app.bundle_id);
            // No application is skipped, so chip 2 stands for session.remoteApps[2]. The symbol
            // views a string literal and needs no owner.
            model.chips.push_back(SessionAppChip{
                .appIndex = i,
                .name = app.name,
                .bundleID = app.bundle_id,
                .hasCompositedIcon = icon,
                .fallbackSymbol = icon ? std::string_view() : std::string_view("app.fill"),
            });
        }
    }
    return model;
}

}  // namespace quorvi::app
