// What the security page shows: the three host permissions with their state, the help text the
// permission openers left, and the trusted devices in the store's order.
#pragma once

#include "app/bridge/models/IdentityModels.hpp"

#include <optional>
#include <string>
#include <vector>

namespace quorvi::app {

struct SecurityAndPermissionsInputs {
    bool hasScreenRecordingPermission = false;
    bool hasDirectCapturePermission = false;
    bool hasAccessibilityPermission = false;
    std::string permissionCheckFeedback{};
    std::vector<TrustedPeerModel> trustedPeers{};
};

enum class PermissionRowKind { screenRecording, directCapture, accessibility };

struct PermissionRowModel {
    PermissionRowKind kind = PermissionRowKind::screenRecording;
    bool granted = false;
    // "<title>: Granted" or "<title>: Not Granted".
    std::string text{};
    // Shown only while not granted.
    bool showsGrant = false;
};

struct TrustedPeerRowModel {
    std::string deviceID{};
    std::string name{};
    // "(601 550 599)"; none for a peer without a code.
    std::optional<std::string> code{};
};

struct SecurityAndPermissionsModel {
    std::vector<PermissionRowModel> permissions{};
    // Under the permission rows; none while the store has no feedback.
    std::optional<std::string> feedback{};
    std::string trustedTitle{};
    // The empty-list text, in place of the rows.
    std::optional<std::string> trustedEmpty{};
    std::vector<TrustedPeerRowModel> trusted{};
};

SecurityAndPermissionsModel present(const SecurityAndPermissionsInputs& inputs);

}  // namespace quorvi::app
