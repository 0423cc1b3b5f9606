/*
 * Turns the values of a settings store into typed settings, with a usable fallback wherever a key
 * is absent or holds something unexpected. readAppSettings fills the struct through readers that
 * differ in how much conversion they allow: readRuleB takes a stored Boolean alone, while
 * readRuleP and readPlainInteger also take numbers and texts. Frame rate, quality mode and capture
 * scheme are narrowed to their known values after reading. The language is handled apart from the
 * struct, and its reader and writer check against the same list.
 */
#include "app/services/AppSettings.hpp"

#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>

namespace quorvi::app {
namespace {

constexpr std::array<std::string_view, 11> kLanguages{"system", "zh-Hans", "zh-Hant", "en", "ja", "ko",
                                                      "de",     "es",      "fr",      "pt-BR", "ru"};

std::string lower(std::string text) {
    // tolower is undefined for most negative values, so each byte goes through unsigned char
    // first; the bytes of a UTF-8 letter can be negative as plain char.
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// A text's leading number, as a plain read takes it ("12abc" → 12); nothing when there is none.
std::optional<double> leadingNumber(const std::string& text) {
    const char* begin = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(begin, &end);
    // An unmoved end means no number was read. strtod also accepts "inf" and "nan" and gives
    // infinity for "1e999"; all three count as no number.
    if (end == begin || !std::isfinite(value)) return std::nullopt;
    return value;
}

}  // namespace

std::string_view captureSchemeRaw(CaptureScheme scheme) {
    return scheme == CaptureScheme::virtualDisplay ? "virtual" : "main";
}

std::optional<CaptureScheme> captureSchemeFromRaw(std::string_view raw) {
    if (raw == "main") return CaptureScheme::mainScreen;
    if (raw == "virtual") return CaptureScheme::virtualDisplay;
    return std::nullopt;
}

bool readRuleB(const SettingsStore& store, const std::string& key, bool fallback) {
    return store.boolValue(key).value_or(fallback);
}

bool readRuleP(const SettingsStore& store, const std::string& key) {
    if (auto b = store.boolValue(key)) return *b;
    if (auto d = store.doubleValue(key)) return *d != 0;
    if (auto s = store.stringValue(key)) {
        const std::string t = lower(*s);
        if (t == "true" || t == "yes") return true;
        // "0.5" and "2x" give true, "0" gives false, and "no", which holds no number, falls
        // through to false.
        if (auto n = leadingNumber(t)) return *n != 0;
    }
    return false;
}

std::int64_t readPlainInteger(const SettingsStore& store, const std::string& key) {
    // The integer is tried first so that a large one is not rounded on its way through double,
    // which holds every whole number only up to 2^53.
    if (auto i = store.intValue(key)) return *i;
    if (auto b = store.boolValue(key)) return *b ? 1 : 0;
    std::optional<double> d = store.doubleValue(key);
    if (!d) {
        if (auto s = store.stringValue(key)) d = leadingNumber(*s);
    }
    // 9.2e18 lies just under 2^63 (about 9.223e18), so the cast cannot overflow; a value beyond it
    // gives 0. The text "-2.9" gives -2.
    if (d && std::fabs(*d) < 9.2e18) return static_cast<std::int64_t>(std::trunc(*d));
    return 0;
}

AppSettings readAppSettings(const SettingsStore& store) {
    namespace k = settings_key;
    AppSettings s;
    s.silentClickMode = readRuleB(store, k::kSilentClickMode, true);
    s.hoverCursorSync = readRuleB(store, k::kHoverCursorSync, true);
    s.preventDisplaySleep = readRuleB(store, k::kPreventDisplaySleep, true);
    s.dynamicResolutionBoost = readRuleB(store, k::kDynamicResolutionBoost, true);
    const std::int64_t fps = readPlainInteger(store, k::kTargetFPS);
    // Exact matches only: 59 gives 45, and so does an absent key, which reads as 0.
    s.targetFPS = fps == 30 || fps == 45 || fps == 60 ? fps : 45;
    s.remoteAudioEnabled = readRuleB(store, k::kRemoteAudioSync, true);
    s.muteHostAudioDuringRemote = readRuleB(store, k::kMuteHostAudio, true);
    s.captureScheme = store.stringValue(k::kCaptureScheme) == std::optional<std::string>("virtual")
                          ? CaptureScheme::virtualDisplay
                          : CaptureScheme::mainScreen;
    s.suppressAntiFraudWarning = readRuleP(store, k::kSuppressAntiFraudWarning);
    s.autoStartHostOnLaunch = readRuleP(store, k::kAutoStartOnLaunch);
    const std::int64_t quality = readPlainInteger(store, k::kDefaultQualityMode);
    s.defaultQualityMode = quality >= 1 && quality <= 4 ? quality : 0;
    s.showDebugHUD = readRuleB(store, k::kShowDebugHUD, false);
    s.quickConnectTarget = store.stringValue(k::kLastHostIP).value_or("");
    s.clipboardSyncEnabled = readRuleB(store, k::kClipboardSync, true);
    s.notificationSyncEnabled = readRuleB(store, k::kNotificationSync, true);
    return s;
}

bool isAppLanguageRaw(std::string_view raw) {
    for (std::string_view l : kLanguages) {
        if (l == raw) return true;
    }
    return false;
}

std::string readAppLanguage(const SettingsStore& store) {
    const auto raw = store.stringValue(settings_key::kAppLanguage);
    return raw && isAppLanguageRaw(*raw) ? *raw : std::string("system");
}

void writeAppLanguage(SettingsStore& store, std::string_view raw) {
    // An unlisted value is saved as "system" rather than refused, so it replaces the earlier
    // choice.
    store.set(settings_key::kAppLanguage, std::string(isAppLanguageRaw(raw) ? raw : "system"));
}

}  // namespace quorvi::app
