// The host's application list, its shared windows and the online probe, as exchanged with the
// core in JSON (keys = field names).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// One window of a host application. Lenient: a missing or null key takes its default.
struct RemoteAppWindowBrief {
    std::uint32_t window_id = 0;
    std::string title;
    bool is_minimized = false;
    bool is_fullscreen = false;
    std::string location_hint;

    std::uint32_t id() const { return window_id; }
    bool operator==(const RemoteAppWindowBrief&) const = default;
};

// One application of a host with its windows. Lenient like its windows.
struct RemoteAppSummary {
    std::string bundle_id;
    std::string name;
    std::uint32_t pid = 0;
    std::uint32_t window_count = 0;
    std::optional<std::string> icon_png_b64{};
    bool is_installed_only = false;
    std::uint32_t mru_rank = 0;
    std::vector<RemoteAppWindowBrief> windows{};
    std::string english_name{};
    bool cannot_quit = false;
    std::int32_t zoom_steps = 0;
    bool is_zoomable = false;

    // "<bundle_id>-<pid>".
    std::string id() const;
    bool operator==(const RemoteAppSummary&) const = default;
};

// The window id of a host's whole desktop, in the topology and in every message about it.
inline constexpr std::uint32_t kFullDesktopWindowID = 0x7FFFFF00u;

// One shared window of a host. Decoding requires every key except "icon_png_b64".
struct WindowTopologyItem {
    std::uint32_t window_id = 0;
    std::uint32_t parent_window_id = 0;
    std::int32_t kind = 0;
    float rel_x = 0;
    float rel_y = 0;
    float width = 0;
    float height = 0;
    std::string title;
    std::optional<std::string> icon_png_b64{};

    bool operator==(const WindowTopologyItem&) const = default;
};

// One saved device to probe for presence; every key required, every value a string.
struct DeviceProbeQueryModel {
    std::string id;
    std::string target;
    std::string pin;
    std::string endpoint_id;

    bool operator==(const DeviceProbeQueryModel&) const = default;
};

// The core's answer for one probed device; every key required.
struct DeviceProbeResultModel {
    std::string id;
    bool online = false;
    std::string via;
    std::string remote_name;

    bool operator==(const DeviceProbeResultModel&) const = default;
};

// JSON texts. Encoders give nothing when a value cannot be written (a float that is not finite);
// decoders give nothing when the text does not decode (one bad element fails the whole list).
std::optional<std::string> encodeAppList(std::span<const RemoteAppSummary> apps);
std::optional<std::string> encodeWindowTopology(std::span<const WindowTopologyItem> windows);
std::optional<std::string> encodeProbeQueries(std::span<const DeviceProbeQueryModel> queries);
std::optional<RemoteAppSummary> decodeRemoteAppSummary(std::string_view json);
std::optional<WindowTopologyItem> decodeWindowTopologyItem(std::string_view json);
std::optional<std::vector<DeviceProbeResultModel>> decodeProbeResults(std::string_view json);
std::optional<std::vector<DeviceProbeQueryModel>> decodeProbeQueries(std::string_view json);

}  // namespace quorvi::app
