// The central store's published fields, in declaration order: X(name, Name, type, secret). From
// this one list come the Field enumeration, the getters and setters, the field names and the dump.
// The second column names the setter (set<Name>). A secret field shows in a dump only when secrets are asked for.
#pragma once

// Generates nothing by itself: a user defines X with four arguments, expands the list, and gets
// one piece of code for each row, so a new row reaches every such expansion at once. A type with a
// bare comma would split into two macro arguments, hence single names such as SessionMap. The
// setter follows the second column even where it differs from the first: launchAtLogin is set by
// setLaunchAtLoginFlag. Four rows are secret; statusLog is not, so passwords must be masked before
// they enter it. Every row but the last needs its trailing backslash, and a // comment inside
// would swallow the rows after it.
#define QUORVI_APP_STATE_FIELDS(X)                                                   \
    X(sessions, Sessions, SessionMap, false)                                         \
    X(activeSessionOrder, ActiveSessionOrder, std::vector<std::string>, false)       \
    X(selectedSessionID, SelectedSessionID, std::optional<std::string>, false)       \
    X(selectedTab, SelectedTab, SidebarTab, false)                                   \
    X(statusLog, StatusLog, std::string, false)                                      \
    X(selectedLogLevel, SelectedLogLevel, QuorviLogLevel, false)                     \
    X(isHostRunning, IsHostRunning, bool, false)                                     \
    X(activeStreamCount, ActiveStreamCount, std::int64_t, false)                     \
    X(hostPort, HostPort, std::uint16_t, false)                                      \
    X(hostPIN, HostPIN, std::string, true)                                           \
    X(isHostPasswordRevealed, IsHostPasswordRevealed, bool, false)                   \
    X(isQuickPasswordRevealed, IsQuickPasswordRevealed, bool, false)                 \
    X(silentClickMode, SilentClickMode, bool, false)                                 \
    X(hoverCursorSync, HoverCursorSync, bool, false)                                 \
    X(preventDisplaySleep, PreventDisplaySleep, bool, false)                         \
    X(dynamicResolutionBoost, DynamicResolutionBoost, bool, false)                   \
    X(targetFPS, TargetFPS, std::int64_t, false)                                     \
    X(defaultQualityMode, DefaultQualityMode, StreamQualityMode, false)              \
    X(showDebugHUD, ShowDebugHUD, bool, false)                                       \
    X(clipboardSyncEnabled, ClipboardSyncEnabled, bool, false)                       \
    X(notificationSyncEnabled, NotificationSyncEnabled, bool, false)                 \
    X(remoteAudioEnabled, RemoteAudioEnabled, bool, false)                           \
    X(muteHostAudioDuringRemote, MuteHostAudioDuringRemote, bool, false)             \
    X(captureScheme, CaptureScheme, CaptureScheme, false)                            \
    X(hasActiveHostClient, HasActiveHostClient, bool, false)                         \
    X(isHostSessionPhysicalLan, IsHostSessionPhysicalLan, bool, false)               \
    X(isVirtualDisplayFallbackForWan, IsVirtualDisplayFallbackForWan, bool, false)   \
    X(hasAccessibilityPermission, HasAccessibilityPermission, bool, false)           \
    X(hasScreenRecordingPermission, HasScreenRecordingPermission, bool, false)       \
    X(hasDirectCapturePermission, HasDirectCapturePermission, bool, false)           \
    X(showingAntiFraudSheet, ShowingAntiFraudSheet, bool, false)                     \
    X(suppressAntiFraudWarning, SuppressAntiFraudWarning, bool, false)               \
    X(launchAtLogin, LaunchAtLoginFlag, bool, false)                                 \
    X(launchAtLoginRequiresApproval, LaunchAtLoginRequiresApproval, bool, false)     \
    X(autoStartHostOnLaunch, AutoStartHostOnLaunch, bool, false)                     \
    X(showingPermissionGuideSheet, ShowingPermissionGuideSheet, bool, false)         \
    X(pendingStartHostAfterPermission, PendingStartHostAfterPermission, bool, false) \
    X(permissionCheckFeedback, PermissionCheckFeedback, std::string, false)          \
    X(diagSelectedDeviceID, DiagSelectedDeviceID, std::optional<std::string>, false) \
    X(diagPasswordInput, DiagPasswordInput, std::string, true)                       \
    X(diagRememberPassword, DiagRememberPassword, bool, false)                       \
    X(diagNeedsPasswordPrompt, DiagNeedsPasswordPrompt, bool, false)                 \
    X(diagIsRunning, DiagIsRunning, bool, false)                                     \
    X(diagTestingDeviceID, DiagTestingDeviceID, std::optional<std::string>, false)   \
    X(diagStageKey, DiagStageKey, std::string, false)                                \
    X(diagProgressValue, DiagProgressValue, double, false)                           \
    X(diagReportsByDeviceID, DiagReportsByDeviceID, DiagReportMap, false)            \
    X(diagTelemetryByDeviceID, DiagTelemetryByDeviceID, DiagTelemetryMap, false)     \
    X(diagCheckedAtByDeviceID, DiagCheckedAtByDeviceID, DiagCheckedAtMap, false)     \
    X(diagOptimizationFeedback, DiagOptimizationFeedback, std::string, false)        \
    X(discoveredPeers, DiscoveredPeers, std::vector<DiscoveredPeer>, false)          \
    X(quickConnectTarget, QuickConnectTarget, std::string, false)                    \
    X(quickConnectPassword, QuickConnectPassword, std::string, true)                 \
    X(myFormattedDeviceCode, MyFormattedDeviceCode, std::string, false)              \
    X(myRawDeviceCode, MyRawDeviceCode, std::string, false)                          \
    X(myHostTicket, MyHostTicket, std::string, false)                                \
    X(coordStatusText, CoordStatusText, std::string, false)                          \
    X(trustedPeers, TrustedPeers, std::vector<TrustedPeerModel>, false)              \
    X(wanCoordURL, WanCoordURL, std::string, false)                                  \
    X(wanRelayURL, WanRelayURL, std::string, false)                                  \
    X(wanRelayAuthToken, WanRelayAuthToken, std::string, true)                       \
    X(wanEnablePublicFallback, WanEnablePublicFallback, bool, false)                 \
    X(wanAllowInsecureTLS, WanAllowInsecureTLS, bool, false)                         \
    X(hostLinkBadge, HostLinkBadge, std::string, false)
