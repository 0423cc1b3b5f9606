// What the Devices page shows as plain values: the filter chips (their keys, titles and which one
// is lit), the devices that pass the chosen filter and the search text, the empty state, and the
// drawer's geometry with what a drag, the collapse toggle and a double click on the grip do to the
// two stored heights. Texts in the current language.
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/devicebook/DeviceBookStoreApi.hpp"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

inline constexpr std::string_view kFilterAll = "__all__";
inline constexpr std::string_view kFilterStarred = "__starred__";
inline constexpr std::string_view kFilterConnected = "__connected__";
// The stored group tags offered as chips whether or not a device carries one, in this order.
inline constexpr std::array<std::string_view, 4> kPresetGroupTags{"常用", "办公", "家里", "服务器"};

// The chip keys in display order: the three fixed keys, the presets, then every other tag of the
// book in code-point order (no empty tag, none twice).
std::vector<std::string> deviceFilterOptions(const std::vector<ManagedRemoteDevice>& devices);
// A chip's text: All, Starred, Connected, or the tag as displayed.
std::string deviceFilterTitle(std::string_view key);

// The devices (in the book's order) that pass the filter, then the search. `sessionPhases` holds
// the phase of each device's session by device id.
std::vector<ManagedRemoteDevice> filteredDevices(const std::vector<ManagedRemoteDevice>& devices,
                                                 const std::map<std::string, RemoteSessionPhase::Kind>& sessionPhases,
                                                 std::string_view filter, std::string_view searchText);

struct DeviceFilterChip {
    std::string key{};
    std::string title{};
    bool selected = false;
};

struct DeviceListEmptyState {
    std::string title{};
    std::string subtitle{};
    std::string addButton{};
};

struct DeviceBookListModel {
    std::string searchPlaceholder{};
    std::string refreshStatus{};
    std::vector<DeviceFilterChip> chips{};
    std::vector<ManagedRemoteDevice> devices{};
    // Only while no device passes: "No Devices Yet" for an empty book, else "No Matching Devices".
    std::optional<DeviceListEmptyState> empty{};
    // The drawer (and its grip) while a session connects or is connected.
    bool showsDrawer = false;
};

struct DeviceBookListInputs {
    std::vector<ManagedRemoteDevice> devices{};
    std::map<std::string, RemoteSessionPhase::Kind> sessionPhases{};
    std::string selectedFilter{kFilterAll};
    std::string searchText{};
    bool hasConnectedSessions = false;
};

DeviceBookListModel present(const DeviceBookListInputs& in);

// The drawer's height within the page. H is the height below the header's divider.
struct DrawerGeometry {
    static constexpr double kMinHeight = 41;
    static constexpr double kCollapsedAtOrBelow = 47;
    static constexpr double kDefaultHeight = 215;
    static constexpr double kGripHeight = 8;

    double maxHeight = kMinHeight;
    double effective = kMinHeight;
    bool collapsed = true;
};

DrawerGeometry drawerGeometry(double pageHeight, double storedHeight);

// The two persisted heights and the height a drag under way started from.
struct DrawerHeights {
    double height = DrawerGeometry::kDefaultHeight;
    double lastExpanded = DrawerGeometry::kDefaultHeight;
    std::optional<double> dragStart{};

    bool operator==(const DrawerHeights&) const = default;
};

// A drag on the grip or the drawer's title, `dy` points since it began (positive downwards).
DrawerHeights drawerDragged(DrawerHeights heights, const DrawerGeometry& geometry, double dy);
DrawerHeights drawerDragEnded(DrawerHeights heights);
// The collapse chevron: a collapsed drawer opens to its last height (at least 140), an open one
// keeps its height as the last and shuts.
DrawerHeights drawerToggled(DrawerHeights heights, const DrawerGeometry& geometry);
// A double click on the grip: the default height (at most maxHeight) for both.
DrawerHeights drawerReset(DrawerHeights heights, const DrawerGeometry& geometry);

}  // namespace quorvi::app
