// The control messages the application sends to a dock proxy, and the two records they carry: a
// flat bag of optional fields with one discriminator; a message of a kind fills only the fields
// that kind uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

// One remote window as a proxy shows it; every field is required.
struct ParentToProxyWindowSpec {
    std::uint32_t windowID = 0;
    std::string title{};
    std::int32_t kind = 0;  // 0 primary window, 1 other normal window, 2 popover
    std::uint32_t parentWindowID = 0;
    float relX = 0;
    float relY = 0;
    float width = 0;
    float height = 0;
    // A small popover lying over a larger popover of the same parent.
    bool isOverlayPreview = false;
    // A cascade position for a newly opened proxy window.
    float suggestedOriginX = 0;
    float suggestedOriginY = 0;

    bool operator==(const ParentToProxyWindowSpec&) const = default;
};

// The host's screen-off capability and state; every field is required.
struct HostScreenPowerSnapshot {
    bool supported = false;
    bool allowedByHost = false;
    bool physicalLan = false;
    bool screenOffActive = false;
    std::string statusHint{};

    bool operator==(const HostScreenPowerSnapshot&) const = default;
};

struct ParentToProxyControl {
    // In declaration order; the wire name of each is its own name.
    enum class Kind {
        syncInitialState,   // boolValue debug overlay, uint32Value quality mode, secondBoolValue muted,
                            // thirdBoolValue WAN jitter; stringValue "clear_suppressed" optionally
        windowTopologyItem, // windowSpec
        closeWindow,        // windowID
        focusWindows,       // targetPID; windowID optionally
        cursorUpdate,       // cursorKind
        setDebugHUD,        // boolValue
        setAudioMuted,      // boolValue
        setQualityMode,     // uint32Value, 0 to 4
        setWanJitterMode,   // boolValue
        setRemoteHostOS,    // stringValue
        setHostScreenPower, // hostScreenPower
        setLanguage,        // stringValue
        updateBadge,        // stringValue; empty clears it
        updateIcon,         // stringValue: path of the icon file
        dragOutStarted,     // blobID, filename, totalBytes
        dragOutProgress,    // blobID, filename, receivedBytes, totalBytes
        dragOutCompleted,   // blobID, filePath, totalBytes
        dragOutFailed,      // blobID
        yieldActivation,    // targetPID
        terminate,          // nothing
    };

    Kind kind = Kind::terminate;
    std::optional<ParentToProxyWindowSpec> windowSpec{};
    std::optional<std::uint32_t> windowID{};
    std::optional<std::int32_t> targetPID{};
    std::optional<std::string> cursorKind{};
    std::optional<bool> boolValue{};
    std::optional<std::uint32_t> uint32Value{};
    std::optional<std::string> stringValue{};
    std::optional<bool> secondBoolValue{};
    std::optional<bool> thirdBoolValue{};
    std::optional<std::string> blobID{};
    std::optional<std::string> filename{};
    std::optional<std::string> filePath{};
    std::optional<std::uint64_t> receivedBytes{};
    std::optional<std::uint64_t> totalBytes{};
    std::optional<HostScreenPowerSnapshot> hostScreenPower{};

    bool operator==(const ParentToProxyControl&) const = default;
};

// The number of kinds: the last one's position plus one.
inline constexpr std::size_t kParentToProxyKindCount = static_cast<std::size_t>(ParentToProxyControl::Kind::terminate) + 1;

constexpr std::string_view kindName(ParentToProxyControl::Kind kind) {
    using K = ParentToProxyControl::Kind;
    switch (kind) {
        case K::syncInitialState: return "syncInitialState";
        case K::windowTopologyItem: return "windowTopologyItem";
        case K::closeWindow: return "closeWindow";
        case K::focusWindows: return "focusWindows";
        case K::cursorUpdate: return "cursorUpdate";
        case K::setDebugHUD: return "setDebugHUD";
        case K::setAudioMuted: return "setAudioMuted";
        case K::setQualityMode: return "setQualityMode";
        case K::setWanJitterMode: return "setWanJitterMode";
        case K::setRemoteHostOS: return "setRemoteHostOS";
        case K::setHostScreenPower: return "setHostScreenPower";
        case K::setLanguage: return "setLanguage";
        case K::updateBadge: return "updateBadge";
        case K::updateIcon: return "updateIcon";
        case K::dragOutStarted: return "dragOutStarted";
        case K::dragOutProgress: return "dragOutProgress";
        case K::dragOutCompleted: return "dragOutCompleted";
        case K::dragOutFailed: return "dragOutFailed";
        case K::yieldActivation: return "yieldActivation";
        case K::terminate: return "terminate";
    }
    return "terminate";
}

}  // namespace quorvi::app
