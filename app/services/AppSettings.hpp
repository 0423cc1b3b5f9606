// The persisted settings of the central store: their keys, types, defaults and how each is read
// at start.
//
// Rule B: a Boolean key gives its value only when stored as a Boolean; anything else (absent, or
// stored with another type) gives the default. Rule P: read as a plain Boolean, where a number
// counts as true when not zero and a text when it reads "true"/"yes" (any case) or a non-zero
// number; absence reads as false.
#pragma once

#include "app/services/SettingsStore.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

namespace settings_key {
inline constexpr const char* kHostSavedPIN = "quorvi.host.savedPIN";  // former home of the host password
inline constexpr const char* kSilentClickMode = "quorvi.host.silentClickMode";
inline constexpr const char* kHoverCursorSync = "quorvi.host.hoverCursorSync";
inline constexpr const char* kPreventDisplaySleep = "quorvi.host.preventDisplaySleep";
inline constexpr const char* kDynamicResolutionBoost = "quorvi.host.dynamicResolutionBoost";
inline constexpr const char* kTargetFPS = "quorvi.host.targetFPS";
inline constexpr const char* kRemoteAudioSync = "quorvi.host.remoteAudioSync";
inline constexpr const char* kMuteHostAudio = "quorvi.host.muteHostAudio";
inline constexpr const char* kCaptureScheme = "quorvi.host.captureScheme";
inline constexpr const char* kSuppressAntiFraudWarning = "quorvi.host.suppressAntiFraudWarning";
inline constexpr const char* kAutoStartOnLaunch = "quorvi.host.autoStartOnLaunch";
inline constexpr const char* kDefaultQualityMode = "quorvi.client.defaultQualityMode";
inline constexpr const char* kShowDebugHUD = "quorvi.client.showDebugHUD";
inline constexpr const char* kLastHostIP = "quorvi.client.lastHostIP";
inline constexpr const char* kClientLastPIN = "quorvi.client.lastPIN";  // former home of the quick-connect password
inline constexpr const char* kMultiHostDrawerHeight = "quorvi.client.multiHostDrawerHeight";
inline constexpr const char* kMultiHostDrawerLastExpandedHeight = "quorvi.client.multiHostDrawerLastExpandedHeight";
inline constexpr const char* kClipboardSync = "quorvi.shared.clipboardSync";
inline constexpr const char* kNotificationSync = "quorvi.shared.notificationSync";
inline constexpr const char* kAppLanguage = "quorvi.shared.appLanguage";
}  // namespace settings_key

enum class CaptureScheme { mainScreen, virtualDisplay };
std::string_view captureSchemeRaw(CaptureScheme scheme);  // "main", "virtual"
// Exact, case-sensitive match of a raw value.
std::optional<CaptureScheme> captureSchemeFromRaw(std::string_view raw);

// The settings as read at start; each field's default is its value here.
struct AppSettings {
    bool silentClickMode = true;
    bool hoverCursorSync = true;
    bool preventDisplaySleep = true;
    bool dynamicResolutionBoost = true;
    std::int64_t targetFPS = 45;  // 30, 45 or 60
    bool remoteAudioEnabled = true;
    bool muteHostAudioDuringRemote = true;
    CaptureScheme captureScheme = CaptureScheme::mainScreen;
    bool suppressAntiFraudWarning = false;
    bool autoStartHostOnLaunch = false;
    // The raw value of the stream quality mode: 0 auto, 1 high, 2 balanced, 3 smooth, 4 low.
    std::int64_t defaultQualityMode = 0;
    bool showDebugHUD = false;
    std::string quickConnectTarget;
    bool clipboardSyncEnabled = true;
    bool notificationSyncEnabled = true;
};

AppSettings readAppSettings(const SettingsStore& store);

bool readRuleB(const SettingsStore& store, const std::string& key, bool fallback);
bool readRuleP(const SettingsStore& store, const std::string& key);
// An integer as a plain read gives it: a whole number, a fraction cut, a Boolean as 0 or 1, a text
// that reads as a number; absence and anything else read as 0.
std::int64_t readPlainInteger(const SettingsStore& store, const std::string& key);

// The saved language choice: the raw value under "quorvi.shared.appLanguage" when it is one of the
// eleven ("system", "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es", "fr", "pt-BR", "ru"), else
// "system".
std::string readAppLanguage(const SettingsStore& store);
bool isAppLanguageRaw(std::string_view raw);
// Saves the choice (a proxy process never calls this: the application owns the setting).
void writeAppLanguage(SettingsStore& store, std::string_view raw);

}  // namespace quorvi::app
