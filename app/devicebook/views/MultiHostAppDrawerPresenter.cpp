/*
 * Turns session snapshots into the values the drawer draws, with no widgets and no stored state.
 * present() picks the active session once and derives the header, the chip marks and the content
 * from that choice, so they agree within one model. drawerContent() maps a single snapshot to its
 * connecting line, its loading line or its tiles.
 */
#include "app/devicebook/views/MultiHostAppDrawerPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {
namespace {
using Kind = RemoteSessionPhase::Kind;
}  // namespace

// The pointer aims into `in`, so it holds only while `in` lives unchanged; present() copies what
// it needs before returning.
const SessionSnapshot* activeDrawerSession(const MultiHostAppDrawerInputs& in) {
    if (in.selected && (in.selected->phase.kind == Kind::connected || in.selected->phase.kind == Kind::connecting))
        return &*in.selected;
    return in.connected.empty() ? nullptr : &in.connected.front();
}

DrawerContent drawerContent(const SessionSnapshot& session) {
    if (session.phase.kind == Kind::connecting)
        return {.kind = DrawerContentKind::connecting,
                .text = L10n::f("drawer.connecting", session.alias, session.statusMessage)};
    // An empty list counts as still loading; there is no separate result for a host without
    // applications.
    if (session.remoteApps.empty())
        return {.kind = DrawerContentKind::loading, .text = L10n::f("drawer.loading_apps", session.alias)};
    DrawerContent content{.kind = DrawerContentKind::apps};
    const std::string open(L10n::t("btn.open"));
    for (std::size_t i = 0; i < session.remoteApps.size(); ++i) {
        const RemoteAppSummary& app = session.remoteApps[i];
        content.tiles.push_back({.appIndex = i,
                                 .id = app.id(),
                                 .name = app.name,
                                 .bundleID = app.bundle_id,
                                 .windows = L10n::f("drawer.window_count", app.window_count),
                                 .hasCompositedIcon = session.iconBundleIDs.contains(app.bundle_id),
                                 .open = open});
    }
    return content;
}

MultiHostAppDrawerModel present(const MultiHostAppDrawerInputs& in) {
    const SessionSnapshot* active = activeDrawerSession(in);
    MultiHostAppDrawerModel model{
        .title = std::string(L10n::t("drawer.title")),
        .dragHelp = std::string(L10n::t("drawer.drag_help")),
        .activeSessionID = active ? std::optional(active->id) : std::nullopt,
        .showsDivider = !in.isCollapsed,
    };
    // Chips come from `connected` alone: an active session found through `selected` marks a chip
    // only if its id is in that list too.
    for (const SessionSnapshot& s : in.connected)
        model.chips.push_back({.sessionID = s.id,
                               .alias = s.alias,
                               .badge = s.linkBadge.empty() ? std::nullopt : std::optional(s.linkBadge),
                               .dot = s.phase.kind == Kind::connected ? "green" : "orange",
                               .active = active && active->id == s.id});
    if (active && !in.isCollapsed) model.refreshApps = std::string(L10n::t("drawer.refresh_apps"));
    if (in.hasToggle) {
        model.chevronSymbol = in.isCollapsed ? "chevron.up" : "chevron.down";
        model.chevronHelp = std::string(L10n::t(in.isCollapsed ? "drawer.expand_help" : "drawer.collapse_help"));
    }
    // Collapsed or without a session the content stays `none`, which the view takes as the sign to
    // hide the grid.
    if (active && !in.isCollapsed) model.content = drawerContent(*active);
    return model;
}

}  // namespace quorvi::app
