#include "app/settingsviews/GeneralSettingsPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {

GeneralSettingsModel present(const GeneralSettingsInputs& inputs) {
    GeneralSettingsModel model;
    model.qualityDetail = std::string(L10n::t(streamQualityModeDetailKey(inputs.defaultQualityMode)));
    // The store reads any other stored rate as 45.
    model.frameRateIndex = inputs.targetFPS == 30 ? 0 : inputs.targetFPS == 60 ? 2 : 1;
    model.showsMoveWindowsBack = inputs.effectiveUseVirtualDisplay;
    if (inputs.captureScheme == CaptureScheme::virtualDisplay) {
        const bool fallback = inputs.isVirtualDisplayFallbackForWan;
        model.schemeNote = std::string(L10n::t(fallback ? "settings.scheme_virtual_wan_fallback_hint"
                                                        : "settings.scheme_virtual_lan_only_hint"));
        model.schemeNoteTone = fallback ? "orange" : "secondary";
    }
    model.muteHostEnabled = inputs.remoteAudioEnabled;
    model.versionText = L10n::f("settings.current_version", displayVersion(inputs.version));
    model.statusLine = "\u00B7  " + inputs.statusSummary;
    const bool newer = inputs.releaseInfo && inputs.releaseInfo->hasUpdate;
    model.statusTone = newer ? "orange" : "secondary";
    if (inputs.releaseInfo)
        model.releaseButtonText = std::string(L10n::t(newer ? "settings.view_update_btn" : "settings.view_notes_btn"));
    model.checkButtonText = std::string(L10n::t(inputs.isChecking ? "settings.checking_btn" : "settings.check_now_btn"));
    model.checkButtonEnabled = !inputs.isChecking;
    return model;
}

}  // namespace quorvi::app
