/*
 * Shows a remote session as a panel: a header with state and buttons, a row while connecting, a
 * row while syncing and a strip of application chips. The constructor builds the widgets once and
 * wires clicks to the session; apply then fills them from a model and shows or hides the optional
 * parts. Clicks on the audio controls change the session and notify it rather than editing the
 * widgets' texts. Only the chips are created anew later, when their list changes.
 */
#include "app/mainwindow/ActiveSessionQuickPanel.hpp"

#include "app/shell/SymbolIcon.hpp"

#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

// Compares first, so that a repeated apply with the same model leaves the label untouched.
void panelLabel(QLabel* label, const std::string& text) {
    const QString shown = qs(text);
    if (label->text() != shown) label->setText(shown);
}

// Without a help text the tooltip is set to empty, which also clears an earlier one.
void panelButton(QAbstractButton* button, const std::string& text, bool enabled, const std::string& help = {}) {
    const QString shown = buttonText(text);
    if (button->text() != shown) button->setText(shown);
    const QString tip = qs(help);
    if (button->toolTip() != tip) button->setToolTip(tip);
    button->setEnabled(enabled);
}

QPushButton* smallButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFont(pixelFont(11.5));
    return button;
}

QProgressBar* smallSpinner(QWidget* parent) {
    auto* spinner = new QProgressBar(parent);
    // An empty range from 0 to 0 turns the progress bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    return spinner;
}

void secondaryInk(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toneColor("secondary"));
    label->setPalette(palette);
}

}  // namespace

ActiveSessionQuickPanel::ActiveSessionQuickPanel(std::shared_ptr<RemotePeerSessionApi> session,
                                                 std::function<void()> onDisconnect, QWidget* parent)
    : QFrame(parent), session_(std::move(session)), onDisconnect_(std::move(onDisconnect)) {
    setObjectName("quorvi.home.sessionPanel");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    dot_ = new DotView(this);
    dot_->setFixedSize(9, 9);
    header->addWidget(dot_, 0, Qt::AlignVCenter);
    alias_ = plainLabel(this);
    alias_->setObjectName("quorvi.home.sessionPanel.alias");
    alias_->setFont(pixelFont(13, QFont::Bold));
    header->addWidget(alias_, 0, Qt::AlignVCenter);
    badge_ = plainLabel(this);
    badge_->setObjectName("quorvi.home.sessionPanel.badge");
    badge_->setFont(pixelFont(10.5, QFont::DemiBold));
    badge_->setContentsMargins(6, 1, 6, 1);
    // The badge uses one tone twice: opaque for the text and with alpha 36 of 255, about 14
    // percent, for the background.
    const QColor green = toneColor("green");
    badge_->setStyleSheet(QStringLiteral("color: %1; background: rgba(%2,%3,%4,36); border-radius: 7px;")
                              .arg(green.name())
                              .arg(green.red())
                              .arg(green.green())
                              .arg(green.blue()));
    header->addWidget(badge_, 0, Qt::AlignVCenter);
    windows_ = plainLabel(this);
    windows_->setObjectName("quorvi.home.sessionPanel.windows");
    windows_->setFont(pixelFont(11));
    secondaryInk(windows_);
    header->addWidget(windows_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    audio_ = smallButton(this, "quorvi.home.sessionPanel.audio");
    header->addWidget(audio_);
    muteHost_ = new QCheckBox(this);
    muteHost_->setObjectName("quorvi.home.sessionPanel.muteHost");
    muteHost_->setFont(pixelFont(11.5));
    header->addWidget(muteHost_);
    refresh_ = smallButton(this, "quorvi.home.sessionPanel.refresh");
    header->addWidget(refresh_);
    fullDesktop_ = smallButton(this, "quorvi.home.sessionPanel.fullDesktop");
    header->addWidget(fullDesktop_);
    disconnect_ = smallButton(this, "quorvi.home.sessionPanel.disconnect");
    QPalette red = disconnect_->palette();
    red.setColor(QPalette::ButtonText, toneColor("red"));
    disconnect_->setPalette(red);
    header->addWidget(disconnect_);
    column->addLayout(header);

    QObject::connect(audio_, &QPushButton::clicked, this, [this] {
        // The new value comes from the session's state at the time of the click, not from what the
        // button shows.
        session_->setAudioMuted(!session_->isAudioMuted());
        // The page follows the session's change hook.
        session_->notifyStateMutated();
    });
    // Uses clicked, not toggled: setChecked in apply emits toggled as well, and would then write
    // the model's value back into the session.
    QObject::connect(muteHost_, &QCheckBox::clicked, this, [this](bool checked) {
        session_->setMuteHostSpeakers(checked);
        session_->notifyStateMutated();
    });
    QObject::connect(refresh_, &QPushButton::clicked, this, [this] { session_->refreshAppList(); });
    QObject::connect(fullDesktop_, &QPushButton::clicked, this, [this] { session_->openFullDesktop(); });
    QObject::connect(disconnect_, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function would throw.
        if (onDisconnect_) onDisconnect_();
    });

    connectingRow_ = new QWidget(this);
    auto* connecting = new QHBoxLayout(connectingRow_);
    connecting->setContentsMargins(8, 6, 8, 6);
    connecting->setSpacing(8);
    connecting->addWidget(smallSpinner(connectingRow_), 0, Qt::AlignVCenter);
    connectingStatus_ = plainLabel(connectingRow_, true);
    connectingStatus_->setObjectName("quorvi.home.sessionPanel.status");
    connectingStatus_->setFont(pixelFont(12, QFont::Medium));
    connecting->addWidget(connectingStatus_, 1);
    connectingElapsed_ = plainLabel(connectingRow_);
    connectingElapsed_->setObjectName("quorvi.home.sessionPanel.elapsed");
    connectingElapsed_->setFont(pixelFont(10.5, QFont::Normal, true));
    secondaryInk(connectingElapsed_);
    connecting->addWidget(connectingElapsed_, 0, Qt::AlignVCenter);
    const QColor orange = toneColor("orange");
    connectingRow_->setObjectName("quorvi.home.sessionPanel.connecting");
    connectingRow_->setAttribute(Qt::WA_StyledBackground);
    // The dots of the object name are escaped, because a style sheet selector would otherwise read
    // them as class separators. Selecting by name keeps the background and rounding off the labels
    // and spinner inside the row.
    connectingRow_->setStyleSheet(QStringLiteral("#quorvi\\.home\\.sessionPanel\\.connecting { background: "
                                                 "rgba(%1,%2,%3,20); border-radius: 6px; }")
                                      .arg(orange.red())
                                      .arg(orange.green())
                                      .arg(orange.blue()));
    column->addWidget(connectingRow_);

    syncingRow_ = new QWidget(this);
    auto* syncing = new QHBoxLayout(syncingRow_);
    syncing->setContentsMargins(0, 0, 0, 0);
    syncing->setSpacing(8);
    syncing->addWidget(smallSpinner(syncingRow_), 0, Qt::AlignVCenter);
    syncing_ = plainLabel(syncingRow_, true);
    syncing_->setObjectName("quorvi.home.sessionPanel.syncing");
    syncing_->setFont(pixelFont(11));
    secondaryInk(syncing_);
    syncing->addWidget(syncing_, 1);
    column->addWidget(syncingRow_);

    strip_ = new QScrollArea(this);
    strip_->setObjectName("quorvi.home.sessionPanel.apps");
    strip_->setFrameShape(QFrame::NoFrame);
    strip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The strip resizes the chip container to its own viewport, so the stretch in the chip row has
    // the spare width to fill.
    strip_->setWidgetResizable(true);
    auto* chips = new QWidget(strip_);
    chipRow_ = new QHBoxLayout(chips);
    chipRow_->setContentsMargins(0, 0, 0, 0);
    chipRow_->setSpacing(8);
    // This stretch stays the last item of the row and holds the chips to the leading side;
    // applyChips counts on it when it inserts.
    chipRow_->addStretch(1);
    strip_->setWidget(chips);
    strip_->setFixedHeight(36);
    column->addWidget(strip_);
}

// Brings the widgets in line with the model and can be called again with any later one. An
// optional part that is absent hides its widget; the badge and syncing labels keep their old text
// while hidden.
void ActiveSessionQuickPanel::apply(const ActiveSessionQuickPanelModel& model) {
    dot_->setTone(model.dot);
    panelLabel(alias_, model.alias);
    badge_->setVisible(model.badge.has_value());
    if (model.badge) panelLabel(badge_, *model.badge);
    panelLabel(windows_, model.windows);
    panelButton(audio_, model.audioText, model.audioEnabled, model.audioHelp);
    // The icon is looked up only when the symbol differs from the one last applied.
    if (audioSymbol_ != model.audioSymbol) {
        audioSymbol_ = model.audioSymbol;
        audio_->setIcon(SymbolIcon::icon(audioSymbol_));
    }
    panelButton(muteHost_, model.muteHostText, model.muteHostEnabled, model.muteHostHelp);
    if (muteHost_->isChecked() != model.muteHostChecked) muteHost_->setChecked(model.muteHostChecked);
    panelButton(refresh_, model.refreshText, model.actionsEnabled);
    panelButton(fullDesktop_, model.fullDesktopText, model.actionsEnabled);
    panelButton(disconnect_, model.lastButton, true);
    connectingRow_->setVisible(model.connecting.has_value());
    if (model.connecting) {
        panelLabel(connectingStatus_, model.connecting->status);
        connectingElapsed_->setVisible(model.connecting->elapsed.has_value());
        panelLabel(connectingElapsed_, model.connecting->elapsed.value_or(std::string()));
    }
    syncingRow_->setVisible(model.syncing.has_value());
    if (model.syncing) panelLabel(syncing_, *model.syncing);
    strip_->setVisible(!model.chips.empty());
    // Runs for an empty list too, so that chips of an earlier model are deleted and not just
    // hidden.
    applyChips(model.chips);
}

// Rebuilds the chip buttons from the model unless the list matches the one shown. A rebuild
// deletes the old buttons, takes the session's current application list and looks up the
// application behind a chip by its index there.
void ActiveSessionQuickPanel::applyChips(const std::vector<SessionAppChip>& chips) {
    // The size check has to come first: this form of std::equal reads as many elements from the
    // second range as the first one has.
    const auto same =
        chips.size() == chipModels_.size() &&
        std::equal(chips.begin(), chips.end(), chipModels_.begin(), [](const auto& a, const auto& b) {
            return a.name == b.name && a.bundleID == b.bundleID && a.hasCompositedIcon == b.hasCompositedIcon;
        });
    if (same) return;
    chipModels_ = chips;
    // Deleting a widget also takes it out of its layout, so only the stretch is left in the row.
    for (QToolButton* chip : chips_) delete chip;
    chips_.clear();
    const std::vector<RemoteAppSummary> apps = session_->remoteApps();
    for (const SessionAppChip& model : chips) {
        auto* chip = new QToolButton(strip_->widget());
        chip->setObjectName("quorvi.home.sessionPanel.chip");
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setAutoRaise(true);
        chip->setFont(pixelFont(12, QFont::Medium));
        chip->setText(buttonText(model.name));
        chip->setIconSize(QSize(22, 22));
        // The session may have no image despite the flag; the chip then gets its fallback symbol,
        // as it does without the flag.
        const auto icon = model.hasCompositedIcon ? session_->compositedIcon(model.bundleID) : std::nullopt;
        // Scales into a 22 by 22 box without distortion: a 64 by 32 image becomes 22 by 11.
        chip->setIcon(
            icon ? QIcon(QPixmap::fromImage(icon->scaled(22, 22, Qt::KeepAspectRatio, Qt::SmoothTransformation)))
                 : SymbolIcon::icon(model.fallbackSymbol));
        // An index beyond the session's list gives a chip that is shown but has no click action.
        const std::optional<RemoteAppSummary> app =
            model.appIndex < apps.size() ? std::optional<RemoteAppSummary>(apps[model.appIndex]) : std::nullopt;
        // The click handler owns a copy of the summary, since the local list is gone by the time
        // of a click.
        if (app)
            QObject::connect(chip, &QToolButton::clicked, this,
                             [this, summary = *app] { session_->openApp(summary, false); });
        // Inserts before the closing stretch, which keeps the model's order: with the stretch
        // alone count() is 1 and the first chip goes to 0; then count() is 2 and the second goes
        // to 1.
        chipRow_->insertWidget(chipRow_->count() - 1, chip);
        chips_.push_back(chip);
    }
}

// Replaces QFrame's own painting with a box in the palette's button color and a green edge at a
// quarter opacity. Child widgets are painted afterwards, on top of it.
void ActiveSessionQuickPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor edge = toneColor("green");
    edge.setAlphaF(0.25);
    paintRoundedBox(painter, *this, 12, palette().color(QPalette::Button), edge, 1);
}

}  // namespace quorvi::app
