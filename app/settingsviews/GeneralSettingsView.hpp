// The "Settings" page: language, start-up, video and capture, synergy and software updates. It
// keeps no state: each control shows the store's (or the language manager's, or the updater's)
// value and a change calls its setter, which saves and applies it; a render never writes one.
#pragma once

#include "app/l10n/AppLanguage.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/settingsviews/SettingsKit.hpp"

#include <QComboBox>

#include <memory>
#include <optional>

namespace quorvi::app {

class AppState;
class AppLanguageManager;
class ViewRefresh;

class GeneralSettingsView final : public QWidget {
public:
    GeneralSettingsView(AppState& state, AppLanguageManager& languages, QWidget* parent);
    ~GeneralSettingsView() override;
    void render();
    ViewRefresh& refresh() { return *refresh_; }

    QComboBox* languagePicker() const { return language_; }
    WrappingCheckBox* launchAtLogin() const { return launchAtLogin_; }
    WrappingCheckBox* autoStartHost() const { return autoStartHost_; }
    SegmentedPicker* qualityPicker() const { return quality_; }
    QLabel* qualityDetail() const { return qualityDetail_; }
    SegmentedPicker* frameRatePicker() const { return frameRate_; }
    QComboBox* schemePicker() const { return scheme_; }
    QPushButton* moveWindowsBack() const { return moveBack_; }
    QLabel* schemeNote() const { return schemeNote_; }
    WrappingCheckBox* dynamicResolution() const { return dynamicResolution_; }
    WrappingCheckBox* debugHUD() const { return debugHUD_; }
    WrappingCheckBox* remoteAudio() const { return remoteAudio_; }
    WrappingCheckBox* muteHost() const { return muteHost_; }
    WrappingCheckBox* clipboardSync() const { return clipboardSync_; }
    WrappingCheckBox* notificationSync() const { return notificationSync_; }
    WrappingCheckBox* silentClick() const { return silentClick_; }
    WrappingCheckBox* hoverCursor() const { return hoverCursor_; }
    WrappingCheckBox* preventSleep() const { return preventSleep_; }
    QLabel* versionText() const { return version_; }
    ElidedLabel* statusLine() const { return status_; }
    QPushButton* releaseButton() const { return release_; }
    QPushButton* checkButton() const { return check_; }
    QComboBox* policyPicker() const { return policy_; }
    QComboBox* channelPicker() const { return channel_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildLanguage(QVBoxLayout* page);
    void buildStartup(QVBoxLayout* page);
    void buildVideo(QVBoxLayout* page);
    void buildSynergy(QVBoxLayout* page);
    void buildUpdates(QVBoxLayout* page);
    WrappingCheckBox* checkBox(QBoxLayout* column, const char* name, void (AppState::*setter)(bool));
    // The texts, when the language they were drawn in is no longer the current one.
    void retranslate();

    AppState& state_;
    std::optional<ResolvedLanguage> translatedIn_;
    AppLanguageManager& languages_;
    ViewRefresh* refresh_ = nullptr;
    std::shared_ptr<void> updaterToken_;
    QScrollArea* scroll_ = nullptr;
    SettingsGroupBox* languageGroup_ = nullptr;
    QLabel* languageCaption_ = nullptr;
    QComboBox* language_ = nullptr;
    SettingsGroupBox* startupGroup_ = nullptr;
    WrappingCheckBox* launchAtLogin_ = nullptr;
    WrappingCheckBox* autoStartHost_ = nullptr;
    SettingsGroupBox* videoGroup_ = nullptr;
    QLabel* qualityCaption_ = nullptr;
    SegmentedPicker* quality_ = nullptr;
    QLabel* qualityDetail_ = nullptr;
    QLabel* frameRateCaption_ = nullptr;
    SegmentedPicker* frameRate_ = nullptr;
    QLabel* schemeCaption_ = nullptr;
    QComboBox* scheme_ = nullptr;
    QPushButton* moveBack_ = nullptr;
    QLabel* schemeNote_ = nullptr;
    WrappingCheckBox* dynamicResolution_ = nullptr;
    WrappingCheckBox* debugHUD_ = nullptr;
    SettingsGroupBox* synergyGroup_ = nullptr;
    WrappingCheckBox* remoteAudio_ = nullptr;
    WrappingCheckBox* muteHost_ = nullptr;
    WrappingCheckBox* clipboardSync_ = nullptr;
    WrappingCheckBox* notificationSync_ = nullptr;
    WrappingCheckBox* silentClick_ = nullptr;
    WrappingCheckBox* hoverCursor_ = nullptr;
    WrappingCheckBox* preventSleep_ = nullptr;
    SettingsGroupBox* updateGroup_ = nullptr;
    QLabel* version_ = nullptr;
    ElidedLabel* status_ = nullptr;
    QPushButton* release_ = nullptr;
    QPushButton* check_ = nullptr;
    QLabel* policyCaption_ = nullptr;
    QComboBox* policy_ = nullptr;
    QLabel* channelCaption_ = nullptr;
    QComboBox* channel_ = nullptr;
};

}  // namespace quorvi::app
