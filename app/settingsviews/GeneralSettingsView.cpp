#include "app/settingsviews/GeneralSettingsView.hpp"

#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/FirstFitLayout.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/settingsviews/GeneralSettingsPresenter.hpp"
#include "app/store/AppState.hpp"

#include <algorithm>

namespace quorvi::app {
namespace {

void setItem(QComboBox* picker, int index, const QString& value) {
    if (picker->itemText(index) != value) picker->setItemText(index, value);
}

void choose(QComboBox* picker, int index) {
    if (picker->currentIndex() == index) return;
    const QSignalBlocker quiet(picker);
    picker->setCurrentIndex(index);
}

QComboBox* popUp(QWidget* parent, const char* name, int count) {
    auto* picker = new QComboBox(parent);
    picker->setObjectName(name);
    for (int i = 0; i < count; ++i) picker->addItem(QString());
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    return picker;
}

void tone(QLabel* label, std::string_view name, double size) {
    restyle(label, QString("color: %1").arg(toneColor(name).name()));
    refont(label, pixelFont(size));
}

template <typename Enum, std::size_t N>
int indexOf(const Enum (&all)[N], Enum value) {
    for (std::size_t i = 0; i < N; ++i)
        if (all[i] == value) return static_cast<int>(i);
    return 0;
}

}  // namespace

GeneralSettingsView::GeneralSettingsView(AppState& state, AppLanguageManager& languages, QWidget* parent)
    : QWidget(parent), state_(state), languages_(languages) {
    setObjectName("quorvi.settings.general");
    refresh_ = new ViewRefresh(this);
    QVBoxLayout* page = scrollingPage(this, scroll_);
    buildLanguage(page);
    buildStartup(page);
    buildVideo(page);
    buildSynergy(page);
    buildUpdates(page);
    page->addStretch(1);

    refresh_->addRenderer([this] { render(); });
    // The live log's lines are not shown here.
    QObject::connect(&state_, &AppState::changed, refresh_, [this](AppState::Field field) {
        if (field != AppState::Field::logEntries) refresh_->schedule();
    });
    QObject::connect(&languages_, &AppLanguageManager::selectionChanged, refresh_, [this] { refresh_->schedule(); });
    updaterToken_ = state_.updater().observe([this] { refresh_->schedule(); });
    render();
}

GeneralSettingsView::~GeneralSettingsView() { updaterToken_.reset(); }

void GeneralSettingsView::buildLanguage(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.languageGroup", 10);
    languageGroup_ = group.box;
    QHBoxLayout* row = captionRow(group.box, languageCaption_);
    language_ = popUp(group.box, "quorvi.settings.language", static_cast<int>(kAllAppLanguages.size()));
    language_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    language_->setFixedWidth(240);
    QObject::connect(language_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < kAllAppLanguages.size())
            languages_.setSelection(kAllAppLanguages[static_cast<std::size_t>(index)]);
    });
    row->addWidget(language_);
    row->addStretch(1);
    group.column->addLayout(row);
    page->addWidget(group.frame);
}

void GeneralSettingsView::buildStartup(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.startupGroup", 10);
    startupGroup_ = group.box;
    launchAtLogin_ = new WrappingCheckBox(group.box, "quorvi.settings.launchAtLogin");
    // The box shows what the login-item service reads back, not the value clicked.
    launchAtLogin_->onClicked([this](bool wanted) {
        state_.setLaunchAtLogin(wanted);
        launchAtLogin_->showChecked(state_.launchAtLogin());
    });
    group.column->addWidget(launchAtLogin_);
    autoStartHost_ = checkBox(group.column, "quorvi.settings.autoStartHost", &AppState::setAutoStartHostOnLaunch);
    page->addWidget(group.frame);
}

void GeneralSettingsView::buildVideo(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.videoGroup", 12);
    videoGroup_ = group.box;
    QWidget* box = group.box;

    QHBoxLayout* qualityRow = captionRow(box, qualityCaption_);
    auto* qualityColumn = new QVBoxLayout;
    qualityColumn->setSpacing(4);
    quality_ = new SegmentedPicker(box, "quorvi.settings.quality", static_cast<int>(allStreamQualityModes.size()), 420);
    quality_->onChosen([this](int index) {
        state_.setDefaultQualityMode(allStreamQualityModes[static_cast<std::size_t>(index)]);
    });
    qualityDetail_ = plainLabel(box, true);
    qualityDetail_->setObjectName("quorvi.settings.qualityDetail");
    tone(qualityDetail_, "secondary", 11);
    qualityColumn->addWidget(quality_);
    qualityColumn->addWidget(qualityDetail_);
    qualityRow->addLayout(qualityColumn);
    qualityRow->addStretch(1);
    group.column->addLayout(qualityRow);

    QHBoxLayout* rateRow = captionRow(box, frameRateCaption_);
    frameRate_ = new SegmentedPicker(box, "quorvi.settings.frameRate", static_cast<int>(std::size(kFrameRates)), 420);
    frameRate_->onChosen([this](int index) { state_.setTargetFPS(kFrameRates[index]); });
    rateRow->addWidget(frameRate_);
    rateRow->addStretch(1);
    group.column->addLayout(rateRow);

    auto* schemeColumn = new QVBoxLayout;
    schemeColumn->setSpacing(4);
    // Caption, picker and button on one row where they fit; else the caption over the picker, and
    // the button under the picker (the picker's longest choice is wide in some languages).
    auto* schemeRow = new QWidget(box);
    auto* schemeControls = new QWidget(schemeRow);
    schemeCaption_ = captionLabel(schemeRow);
    scheme_ = popUp(schemeControls, "quorvi.settings.captureScheme", 2);
    QObject::connect(scheme_, &QComboBox::activated, this, [this](int index) {
        state_.setCaptureScheme(index == 1 ? CaptureScheme::virtualDisplay : CaptureScheme::mainScreen);
    });
    moveBack_ = smallButton(schemeControls, "quorvi.settings.moveWindowsBack");
    QObject::connect(moveBack_, &QPushButton::clicked, this, [this] { state_.returnWindowsToMainDisplay(); });
    auto* controls = new FirstFitLayout(scheme_, moveBack_, 4, 6, FirstFitLayout::Stacked::trailing, 0, schemeControls);
    controls->setPacked(true);
    auto* schemeFit = new FirstFitLayout(schemeCaption_, schemeControls, 4, 8, FirstFitLayout::Stacked::indented, 0, schemeRow);
    schemeFit->setPacked(true);
    schemeColumn->addWidget(schemeRow);
    schemeNote_ = plainLabel(box, true);
    schemeNote_->setObjectName("quorvi.settings.schemeNote");
    auto* noteRow = new QHBoxLayout;
    noteRow->addSpacing(132);
    noteRow->addWidget(schemeNote_, 1);
    schemeColumn->addLayout(noteRow);
    group.column->addLayout(schemeColumn);

    dynamicResolution_ =
        checkBox(group.column, "quorvi.settings.dynamicResolution", &AppState::setDynamicResolutionBoost);
    debugHUD_ = checkBox(group.column, "quorvi.settings.debugHUD", &AppState::setShowDebugHUD);
    page->addWidget(group.frame);
}

void GeneralSettingsView::buildSynergy(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.synergyGroup", 10);
    synergyGroup_ = group.box;
    remoteAudio_ = checkBox(group.column, "quorvi.settings.remoteAudio", &AppState::setRemoteAudioEnabled);
    muteHost_ = checkBox(group.column, "quorvi.settings.muteHost", &AppState::setMuteHostAudioDuringRemote);
    clipboardSync_ = checkBox(group.column, "quorvi.settings.clipboardSync", &AppState::setClipboardSyncEnabled);
    notificationSync_ =
        checkBox(group.column, "quorvi.settings.notificationSync", &AppState::setNotificationSyncEnabled);
    auto* row = new QHBoxLayout;
    row->setSpacing(24);
    silentClick_ = checkBox(row, "quorvi.settings.silentClick", &AppState::setSilentClickMode);
    hoverCursor_ = checkBox(row, "quorvi.settings.hoverCursor", &AppState::setHoverCursorSync);
    preventSleep_ = checkBox(row, "quorvi.settings.preventSleep", &AppState::setPreventDisplaySleep);
    group.column->addLayout(row);
    page->addWidget(group.frame);
}

void GeneralSettingsView::buildUpdates(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.updateGroup", 10);
    updateGroup_ = group.box;
    QWidget* box = group.box;
    // The version and status, then the two buttons at the trailing edge; under them where one
    // row is too narrow.
    auto* statusRow = new QWidget(box);
    auto* statusLine = new QWidget(statusRow);
    auto* buttons = new QWidget(statusRow);
    version_ = plainLabel(box);
    version_->setObjectName("quorvi.settings.version");
    version_->setFont(pixelFont(12.5, QFont::DemiBold));
    // One line: a long status is cut short and told whole by its tooltip.
    status_ = new ElidedLabel(box);
    status_->setObjectName("quorvi.settings.updateStatus");
    release_ = smallButton(box, "quorvi.settings.releaseButton");
    QObject::connect(release_, &QPushButton::clicked, this, [this] { state_.updater().setShowingUpdateSheet(true); });
    check_ = smallButton(box, "quorvi.settings.checkForUpdates", true);
    QObject::connect(check_, &QPushButton::clicked, this, [this] { state_.updater().checkForUpdates(true, false); });
    auto* line = new QHBoxLayout(statusLine);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    line->addWidget(version_);
    line->addWidget(betaVersionTag(box));
    line->addWidget(status_, 1);
    auto* pair = new QHBoxLayout(buttons);
    pair->setContentsMargins(0, 0, 0, 0);
    pair->setSpacing(6);
    pair->addWidget(release_);
    pair->addWidget(check_);
    new FirstFitLayout(statusLine, buttons, 6, 6, FirstFitLayout::Stacked::trailing, 0, statusRow);
    group.column->addWidget(statusRow);

    QHBoxLayout* policyRow = captionRow(box, policyCaption_);
    policy_ = popUp(box, "quorvi.settings.checkPolicy", static_cast<int>(std::size(kAllUpdateCheckPolicies)));
    policy_->setMaximumWidth(320);
    QObject::connect(policy_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) state_.updater().setPolicy(kAllUpdateCheckPolicies[index]);
    });
    policyRow->addWidget(policy_);
    policyRow->addStretch(1);
    group.column->addLayout(policyRow);

    QHBoxLayout* channelRow = captionRow(box, channelCaption_);
    channel_ = popUp(box, "quorvi.settings.updateChannel", static_cast<int>(std::size(kAllUpdateChannels)));
    channel_->setMaximumWidth(320);
    QObject::connect(channel_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0) state_.updater().setChannel(kAllUpdateChannels[index]);
    });
    channelRow->addWidget(channel_);
    channelRow->addStretch(1);
    group.column->addLayout(channelRow);
    page->addWidget(group.frame);
}

WrappingCheckBox* GeneralSettingsView::checkBox(QBoxLayout* column, const char* name, void (AppState::*setter)(bool)) {
    auto* box = new WrappingCheckBox(this, name);
    box->onClicked([this, setter](bool checked) { (state_.*setter)(checked); });
    column->addWidget(box);
    return box;
}

void GeneralSettingsView::showEvent(QShowEvent* event) {
    // Approval or removal done meanwhile shows when the page comes back.
    state_.refreshLaunchAtLoginStatus();
    QWidget::showEvent(event);
}

void GeneralSettingsView::retranslate() {
    const ResolvedLanguage language = L10n::current();
    if (translatedIn_ == language) return;
    translatedIn_ = language;
    languageGroup_->setHeading(l10nText("lang.section_title"));
    setCaptionText(languageCaption_, l10nText("lang.label"));
    setAccessibleNameIfChanged(language_, l10nText("lang.label"));
    for (std::size_t i = 0; i < kAllAppLanguages.size(); ++i)
        setItem(language_, static_cast<int>(i), qs(displayName(kAllAppLanguages[i])));
    startupGroup_->setHeading(l10nText("settings.startup_group"));
    launchAtLogin_->setText(l10nText("settings.launch_at_login"));
    autoStartHost_->setText(l10nText("settings.auto_start_host"));
    videoGroup_->setHeading(l10nText("settings.video_group"));
    setCaptionText(qualityCaption_, l10nText("settings.default_quality"));
    for (std::size_t i = 0; i < allStreamQualityModes.size(); ++i)
        quality_->setText(static_cast<int>(i), l10nText(streamQualityModeTitleKey(allStreamQualityModes[i])));
    setCaptionText(frameRateCaption_, l10nText("settings.max_fps"));
    frameRate_->setText(0, l10nText("settings.fps_30"));
    frameRate_->setText(1, l10nText("settings.fps_45"));
    frameRate_->setText(2, l10nText("settings.fps_60"));
    setCaptionText(schemeCaption_, l10nText("settings.capture_scheme"));
    setAccessibleNameIfChanged(scheme_, l10nText("settings.capture_scheme"));
    setItem(scheme_, 0, l10nText("settings.scheme_main"));
    setItem(scheme_, 1, l10nText("settings.scheme_virtual"));
    setButtonIfChanged(moveBack_, l10nText("settings.return_main_display"));
    dynamicResolution_->setText(l10nText("settings.dyn_res"));
    debugHUD_->setText(l10nText("settings.debug_hud"));
    synergyGroup_->setHeading(l10nText("settings.synergy_group"));
    remoteAudio_->setText(l10nText("settings.remote_audio"));
    muteHost_->setText(l10nText("settings.mute_host"));
    clipboardSync_->setText(l10nText("settings.clipboard_sync"));
    notificationSync_->setText(l10nText("settings.notif_sync"));
    silentClick_->setText(l10nText("settings.silent_click"));
    hoverCursor_->setText(l10nText("settings.hover_cursor"));
    preventSleep_->setText(l10nText("settings.prevent_sleep"));
    updateGroup_->setHeading(l10nText("settings.update_group"));
    setCaptionText(policyCaption_, l10nText("settings.auto_check_policy"));
    setAccessibleNameIfChanged(policy_, l10nText("settings.auto_check_policy"));
    setItem(policy_, 0, l10nText("upd.policy.launch_daily"));
    setItem(policy_, 1, l10nText("upd.policy.daily"));
    setItem(policy_, 2, l10nText("upd.policy.manual"));
    setCaptionText(channelCaption_, l10nText("settings.update_channel"));
    setAccessibleNameIfChanged(channel_, l10nText("settings.update_channel"));
    setItem(channel_, 0, l10nText("upd.channel.stable"));
    setItem(channel_, 1, l10nText("upd.channel.beta"));
}

void GeneralSettingsView::render() {
    retranslate();
    AppUpdaterApi& updater = state_.updater();
    const GeneralSettingsModel model = present(GeneralSettingsInputs{
        .version = state_.version(),
        .defaultQualityMode = state_.defaultQualityMode(),
        .targetFPS = state_.targetFPS(),
        .captureScheme = state_.captureScheme(),
        .effectiveUseVirtualDisplay = state_.effectiveUseVirtualDisplay(),
        .isVirtualDisplayFallbackForWan = state_.isVirtualDisplayFallbackForWan(),
        .remoteAudioEnabled = state_.remoteAudioEnabled(),
        .releaseInfo = updater.releaseInfo(),
        .isChecking = updater.isChecking(),
        .statusSummary = updater.statusSummary(),
    });
    const auto language = std::find(kAllAppLanguages.begin(), kAllAppLanguages.end(), languages_.selection());
    choose(language_, static_cast<int>(language - kAllAppLanguages.begin()));
    launchAtLogin_->showChecked(state_.launchAtLogin());
    autoStartHost_->showChecked(state_.autoStartHostOnLaunch());
    quality_->select(static_cast<int>(streamQualityModeRaw(state_.defaultQualityMode())));
    setLabelIfChanged(qualityDetail_, qs(model.qualityDetail));
    frameRate_->select(model.frameRateIndex);
    choose(scheme_, state_.captureScheme() == CaptureScheme::virtualDisplay ? 1 : 0);
    moveBack_->setVisible(model.showsMoveWindowsBack);
    schemeNote_->setVisible(model.schemeNote.has_value());
    if (model.schemeNote) {
        setLabelIfChanged(schemeNote_, qs(*model.schemeNote));
        tone(schemeNote_, model.schemeNoteTone, 11);
    }
    dynamicResolution_->showChecked(state_.dynamicResolutionBoost());
    debugHUD_->showChecked(state_.showDebugHUD());
    remoteAudio_->showChecked(state_.remoteAudioEnabled());
    muteHost_->showChecked(state_.muteHostAudioDuringRemote());
    muteHost_->setEnabled(model.muteHostEnabled);
    clipboardSync_->showChecked(state_.clipboardSyncEnabled());
    notificationSync_->showChecked(state_.notificationSyncEnabled());
    silentClick_->showChecked(state_.silentClickMode());
    hoverCursor_->showChecked(state_.hoverCursorSync());
    preventSleep_->showChecked(state_.preventDisplaySleep());
    setLabelIfChanged(version_, qs(model.versionText));
    status_->setFullText(qs(model.statusLine));
    tone(status_, model.statusTone, 12);
    release_->setVisible(model.releaseButtonText.has_value());
    if (model.releaseButtonText) setButtonIfChanged(release_, qs(*model.releaseButtonText));
    setButtonIfChanged(check_, qs(model.checkButtonText));
    check_->setEnabled(model.checkButtonEnabled);
    choose(policy_, indexOf(kAllUpdateCheckPolicies, updater.policy()));
    choose(channel_, indexOf(kAllUpdateChannels, updater.channel()));
}

}  // namespace quorvi::app
