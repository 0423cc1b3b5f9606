/*
 * Turns the saved devices, session phases, selected filter and search text into what the device
 * list shows, and works out the height of the drawer below it. `present` builds the whole list
 * model from its inputs. The drawer functions take the current heights by value and return the new
 * ones, so the caller has to store each result and pass it to the next step. Nothing is kept here
 * between calls.
 */
#include "app/devicebook/views/DeviceBookListPresenter.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10n.hpp"

#include <QString>

#include <algorithm>
#include <set>

namespace quorvi::app {
namespace {

QString lowered(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).toLower();
}

QString withoutWhitespace(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (const QChar c : text)
        if (!c.isSpace()) out.append(c);
    return out;
}

// The three fixed keys are tested before the group tags, so a device tag spelled like one of them
// cannot be picked out as a group.
bool passesFilter(const ManagedRemoteDevice& device,
                  const std::map<std::string, RemoteSessionPhase::Kind>& sessionPhases, std::string_view filter) {
    if (filter == kFilterAll) return true;
    if (filter == kFilterStarred) return device.isFavorite;
    if (filter == kFilterConnected) {
        // A device without an entry in the map has no session and counts as not connected.
        const auto phase = sessionPhases.find(device.id);
        return phase != sessionPhases.end() && phase->second == RemoteSessionPhase::Kind::connected;
    }
    return device.groupTag == filter;
}

// `query` must be lowered, trimmed and not empty, since an empty text is contained in every field.
// `compact` is the same query without white space: "601 550" finds the target "601550599" through
// it.
bool matchesSearch(const ManagedRemoteDevice& device, const QString& query, const QString& compact) {
    const QString target = lowered(device.target);
    if (lowered(device.alias).contains(query) || target.contains(query) || target.contains(compact)) return true;
    for (const std::string_view field : {std::string_view(formattedTarget(device)), std::string_view(device.notes),
                                         std::string_view(device.groupTag), L10n::displayGroupTag(device.groupTag)})
        if (lowered(field).contains(query)) return true;
    return false;
}

}  // namespace

// Fixed keys come first, then the presets even when no device uses them, then the other tags in
// use, once each and sorted: tags "b", "a", "b" add "a" and "b".
std::vector<std::string> deviceFilterOptions(const std::vector<ManagedRemoteDevice>& devices) {
    std::vector<std::string> options{std::string(kFilterAll), std::string(kFilterStarred),
                                     std::string(kFilterConnected)};
    for (const std::string_view preset : kPresetGroupTags) options.emplace_back(preset);
    // std::string compares bytes, and UTF-8 byte order is code-point order.
    std::set<std::string> others;
    for (const ManagedRemoteDevice& device : devices)
        if (!device.groupTag.empty() &&
            std::find(kPresetGroupTags.begin(), kPresetGroupTags.end(), device.groupTag) == kPresetGroupTags.end())
            others.insert(device.groupTag);
    options.insert(options.end(), others.begin(), others.end());
    return options;
}

std::string deviceFilterTitle(std::string_view key) {
    if (key == kFilterAll) return std::string(L10n::t("filter.all"));
    if (key == kFilterStarred) return std::string(L10n::t("filter.starred"));
    if (key == kFilterConnected) return std::string(L10n::t("filter.connected"));
    return std::string(L10n::displayGroupTag(key));
}

// Filter and search must both pass, and the order of the devices is kept. A search of nothing but
// white space trims to empty and lets every filtered device through.
std::vector<ManagedRemoteDevice> filteredDevices(const std::vector<ManagedRemoteDevice>& devices,
                                                 const std::map<std::string, RemoteSessionPhase::Kind>& sessionPhases,
                                                 std::string_view filter, std::string_view searchText) {
    const QString query = QString::fromUtf8(searchText.data(), static_cast<qsizetype>(searchText.size()))
                              .trimmed()
                              .toLower();
    const QString compact = withoutWhitespace(query);
    std::vector<ManagedRemoteDevice> out;
    for (const ManagedRemoteDevice& device : devices)
        if (passesFilter(device, sessionPhases, filter) && (query.isEmpty() || matchesSearch(device, query, compact)))
            out.push_back(device);
    return out;
}

DeviceBookListModel present(const DeviceBookListInputs& in) {
    DeviceBookListModel model{
        .searchPlaceholder = std::string(L10n::t("devices.search_placeholder")),
        .refreshStatus = std::string(L10n::t("devices.refresh_status")),
        .chips = {},
        .devices = filteredDevices(in.devices, in.sessionPhases, in.selectedFilter, in.searchText),
        .empty = std::nullopt,
        .showsDrawer = in.hasConnectedSessions,
    };
    // The chips come from all devices, not the filtered ones, so they stay put while a search
    // narrows the list. If the selected tag is no longer offered, no chip is marked selected.
    for (std::string& key : deviceFilterOptions(in.devices)) {
        const bool selected = key == in.selectedFilter;
        // Made before `key` is moved into the chip, as the title is derived from it.
        std::string title = deviceFilterTitle(key);
        model.chips.push_back({.key = std::move(key), .title = std::move(title), .selected = selected});
    }
    // An empty book and a filter or search without a match get different titles.
    if (model.devices.empty())
        model.empty = DeviceListEmptyState{
            .title = std::string(L10n::t(in.devices.empty() ? "devices.empty_title" : "devices.no_match_title")),
            .subtitle = std::string(L10n::t("devices.empty_subtitle")),
            .addButton = std::string(L10n::t("devices.add_first")),
        };
    return model;
}

DrawerGeometry drawerGeometry(double pageHeight, double storedHeight) {
    DrawerGeometry g;
    // The limit never drops below the minimum height, even on a very short page, so the clamp
    // below always has a valid range.
    g.maxHeight = std::max(pageHeight - 100 - DrawerGeometry::kGripHeight, DrawerGeometry::kMinHeight);
    g.effective = std::min(g.maxHeight, std::max(storedHeight, DrawerGeometry::kMinHeight));
    g.collapsed = g.effective <= DrawerGeometry::kCollapsedAtOrBelow;
    return g;
}

// `dy` is the distance from where the drag began, not from the last call, and upward is negative.
// From 200, a `dy` of -30 gives 230 and a following -50 gives 250, limits permitting; adding to
// the current height instead would count movement twice.
DrawerHeights drawerDragged(DrawerHeights heights, const DrawerGeometry& geometry, double dy) {
    if (!heights.dragStart) heights.dragStart = geometry.effective;
    const double h = std::min(geometry.maxHeight, std::max(*heights.dragStart - dy, DrawerGeometry::kMinHeight));
    heights.height = h;
    // Heights of 65 or less are not remembered, so dragging the drawer nearly shut keeps the
    // earlier height for reopening.
    if (h > 65) heights.lastExpanded = h;
    return heights;
}

// Without this the next drag would still measure from the old starting height.
DrawerHeights drawerDragEnded(DrawerHeights heights) {
    heights.dragStart.reset();
    return heights;
}

DrawerHeights drawerToggled(DrawerHeights heights, const DrawerGeometry& geometry) {
    if (geometry.collapsed) {
        // Reopens to at least 140, so a remembered 90 becomes 140, but the page's limit is applied
        // last and wins.
        heights.height = std::min(geometry.maxHeight, std::max(heights.lastExpanded, 140.0));
    } else {
        // Remembers the height actually shown, which may be less than the stored one on a short
        // page.
        heights.lastExpanded = geometry.effective;
        heights.height = DrawerGeometry::kMinHeight;
    }
    return heights;
}

// Sets the remembered height too, so an older one does not return at the next reopening.
DrawerHeights drawerReset(DrawerHeights heights, const DrawerGeometry& geometry) {
    const double v = std::min(geometry.maxHeight, DrawerGeometry::kDefaultHeight);
    heights.height = v;
    heights.lastExpanded = v;
    return heights;
}

}  // namespace quorvi::app
