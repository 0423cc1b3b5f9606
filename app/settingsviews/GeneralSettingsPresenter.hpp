// What the general settings page shows beyond its controls' own values: the version line, the
// update row, the notes and buttons that come and go with the store's state, and the values the
// pickers select.
#pragma once

#include "app/capture/StreamQualityMode.hpp"
#include "app/mainwindow/SidebarRailPresenter.hpp"
#include "app/services/AppSettings.hpp"
#include "app/updater/AppUpdaterApi.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

struct GeneralSettingsInputs {
    std::string version{};
    StreamQualityMode defaultQualityMode = StreamQualityMode::auto_;
    std::int64_t targetFPS = 45;
    CaptureScheme captureScheme = CaptureScheme::mainScreen;
    bool effectiveUseVirtualDisplay = false;
    bool isVirtualDisplayFallbackForWan = false;
    bool remoteAudioEnabled = true;
    std::optional<ReleaseUpdateInfo> releaseInfo{};
    bool isChecking = false;
    std::string statusSummary{};
};

struct GeneralSettingsModel {
    std::string qualityDetail{};
    // The frame-rate segment: 0 for 30, 1 for 45, 2 for 60.
    int frameRateIndex = 1;
    bool showsMoveWindowsBack = false;
    // The note under the scheme picker, with its tone ("orange" or "secondary"); none on the main
    // display.
    std::optional<std::string> schemeNote{};
    std::string schemeNoteTone{};
    bool muteHostEnabled = true;
    std::string versionText{};
    // "·  " and the updater's status, orange while a newer release is known.
    std::string statusLine{};
    std::string statusTone{};
    // The update or release-notes button, while a release is known.
    std::optional<std::string> releaseButtonText{};
    std::string checkButtonText{};
    bool checkButtonEnabled = true;
};

// The frame rates of the picker, in order.
inline constexpr std::int64_t kFrameRates[] = {30, 45, 60};

GeneralSettingsModel present(const GeneralSettingsInputs& inputs);

}  // namespace quorvi::app
