// One control event as the core hands it over: a JSON object named by its "type" key, with 75
// optional keys beside it (keys = field names). Strict: a present key of the wrong type fails the
// whole event; missing or null keys are absent; unknown keys are ignored.
#pragma once

#include "app/bridge/models/AppListModels.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

struct ControlEventMessage {
    std::string type{};
    std::optional<std::uint32_t> window_id{};
    std::optional<std::string> bundle_id{};
    std::optional<float> x{};
    std::optional<float> y{};
    std::optional<float> width{};
    std::optional<float> height{};
    std::optional<std::int32_t> event_type{};
    std::optional<std::uint32_t> button{};
    std::optional<std::uint32_t> click_count{};
    std::optional<std::uint32_t> modifiers{};
    std::optional<float> delta_x{};
    std::optional<float> delta_y{};
    std::optional<bool> is_continuous{};
    std::optional<std::uint32_t> scroll_phase{};
    std::optional<std::uint32_t> momentum_phase{};
    std::optional<std::uint32_t> key_code{};
    std::optional<bool> is_down{};
    std::optional<bool> is_repeat{};
    std::optional<std::string> text{};
    std::optional<std::string> app_bundle_id{};
    std::optional<std::string> title{};
    std::optional<std::string> subtitle{};
    std::optional<std::string> body{};
    std::optional<std::string> badge_text{};
    std::optional<std::string> kind{};
    std::optional<float> hotspot_x{};
    std::optional<float> hotspot_y{};
    std::optional<std::string> content_hash{};
    std::optional<std::int32_t> clip_kind{};
    std::optional<std::string> mime_type{};
    std::optional<std::string> image_b64{};
    std::optional<std::string> blob_id{};
    std::optional<std::string> local_path{};
    std::optional<std::string> filename{};
    std::optional<std::uint64_t> received_bytes{};
    std::optional<std::uint64_t> total_bytes{};
    std::optional<std::uint32_t> transfer_state{};
    std::optional<std::string> link_mode{};
    std::optional<std::uint32_t> rtt_ms{};
    std::optional<std::string> remote_addr{};
    std::optional<std::string> peer_os{};
    std::optional<bool> physical_lan{};
    std::optional<bool> screen_off{};
    std::optional<bool> supported{};
    std::optional<bool> allowed_by_host{};
    std::optional<bool> screen_off_active{};
    std::optional<std::string> status_hint{};
    std::optional<bool> include_installed{};
    std::optional<bool> enabled{};
    std::optional<float> canvas_width_pt{};
    std::optional<float> canvas_height_pt{};
    std::optional<float> device_pixel_ratio{};
    std::optional<std::uint32_t> preferred_base_width{};
    std::optional<std::string> device_kind{};
    std::optional<std::uint32_t> target_window_id{};
    std::optional<std::int32_t> font_zoom_delta{};
    std::optional<bool> has_default_zoom_override{};
    std::optional<std::int32_t> default_zoom_steps{};
    std::optional<std::uint32_t> height_overflow_policy{};
    std::optional<bool> defer_restore_until_disconnect{};
    std::optional<bool> has_disconnect_grace_override{};
    std::optional<std::uint32_t> disconnect_grace_secs{};
    std::optional<bool> force_restore_all{};
    std::optional<std::int32_t> action{};
    std::optional<std::uint32_t> pid{};
    std::optional<bool> audio_enabled{};
    std::optional<bool> mute_host{};
    std::optional<std::uint32_t> quality_mode{};
    std::optional<std::uint32_t> max_long_edge{};
    std::optional<std::uint32_t> max_fps{};
    std::optional<std::uint32_t> max_bitrate_kbps{};
    std::optional<bool> prefer_hevc{};
    std::optional<bool> hevc_unsupported{};
    std::optional<std::vector<WindowTopologyItem>> windows{};
    std::optional<std::vector<RemoteAppSummary>> apps{};
};

// The event of one JSON object, or nothing when the text does not decode.
std::optional<ControlEventMessage> decodeControlEvent(std::string_view json);
// "type" first, then every present field in field order; nothing when a float is not finite.
std::optional<std::string> encodeControlEvent(const ControlEventMessage& event);

}  // namespace quorvi::app
