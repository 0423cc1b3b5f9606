/*
 * Shows whether the screen and accessibility permissions are granted and leads the user to the
 * settings for them. The constructor builds two PermissionCard widgets, a feedback box, a tip and
 * the buttons; render() fills them from AppState and can be repeated at will. While the sheet is
 * shown, poll() has AppState look at the permissions at a fixed interval, and the main button
 * starts a check through recheck(). Decisions stay in AppState: the sheet reads its answers and
 * forwards clicks.
 */
#include "app/mainwindow/HostPermissionGuideSheet.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/shell/SymbolIcon.hpp"
#include "app/store/AppState.hpp"

#include <QHBoxLayout>
#include <QMetaObject>
#include <QPointer>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

// A colour that already matches returns early, so repeated calls do not set the palette again.
void guideInk(QWidget* widget, const QColor& color) {
    if (widget->palette().color(QPalette::WindowText) == color) return;
    QPalette inked = widget->palette();
    inked.setColor(QPalette::WindowText, color);
    widget->setPalette(inked);
}

// The fixed width, not the symbol's own size, decides where the text beside it starts.
QLabel* guideSymbol(QWidget* parent, int width) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Style sheets take the colour as text. QColor(255, 128, 0) with an alpha of 0.14 becomes
// "rgba(255,128,0,0.14)"; the colour's own alpha is ignored.
QString guideRgba(const QColor& color, double alpha) {
    return QString("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

}  // namespace

// `name` becomes the card's object name and, with "Badge" and "Open" added, that of two of its
// children. apply() also uses it as a style sheet id, so it must be a plain identifier and differ
// between cards.
PermissionCard::PermissionCard(const char* name, std::function<void()> openSettings, QWidget* parent)
    : QFrame(parent), openSettings_(std::move(openSettings)) {
    setObjectName(name);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(10);
    icon_ = guideSymbol(this, 24);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(6);
    title_ = plainLabel(this, true);
    title_->setFont(pixelFont(13, QFont::DemiBold));
    badge_ = plainLabel(this);
    badge_->setObjectName(QString::fromLatin1(name) + "Badge");
    badge_->setFont(pixelFont(10.5, QFont::DemiBold));
    heading->addWidget(title_);
    heading->addWidget(badge_);
    heading->addStretch(1);
    subtitle_ = plainLabel(this, true);
    guideInk(subtitle_, toneColor("secondary"));
    texts->addLayout(heading);
    texts->addWidget(subtitle_);
    checkmark_ = new QLabel(this);
    checkmark_->setPixmap(SymbolIcon::icon("checkmark").pixmap(14, 14));
    open_ = new QPushButton(this);
    open_->setObjectName(QString::fromLatin1(name) + "Open");
    open_->setAutoDefault(false);
    open_->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 5px;"
                                 " padding: 3px 9px; }")
                             .arg(toneColor("blue").name()));
    row->addWidget(icon_, 0, Qt::AlignTop);
    row->addLayout(texts, 1);
    row->addWidget(checkmark_, 0, Qt::AlignVCenter);
    row->addWidget(open_, 0, Qt::AlignVCenter);
    QObject::connect(open_, &QPushButton::clicked, this, [this] {
        // The callback may be empty, and calling an empty std::function throws.
        if (openSettings_) openSettings_();
    });
}

// Texts are written on every call, so a language change shows at once. Colours, icon and
// visibility are set only when the answer changes, which spares the style sheets on repeated
// renders.
void PermissionCard::apply(bool granted, std::string_view symbol, std::string_view title, std::string_view subtitle,
                           std::string_view actionTitle) {
    title_->setText(qs(title));
    subtitle_->setText(qs(subtitle));
    open_->setText(buttonText(actionTitle));
    // The cards' buttons share one visible text, so the accessible name adds the card's title to
    // tell them apart for a screen reader.
    open_->setAccessibleName(qs(actionTitle) + " \u2013 " + qs(title));
    const QString badge = qs(L10n::t(granted ? "perm_sheet.granted" : "perm_sheet.not_granted"));
    badge_->setText(badge);
    // applied_ lets the first call through whatever granted_ holds, otherwise a card whose first
    // answer equals the initial value would stay unstyled. `symbol` is used only past this point,
    // so it takes effect together with a change of `granted`.
    if (applied_ && granted == granted_) return;
    applied_ = true;
    granted_ = granted;
    const QColor tone = toneColor(granted ? "green" : "orange");
    // A granted card shows the check circle in place of its own symbol.
    icon_->setPixmap(SymbolIcon::icon(granted ? std::string_view("checkmark.circle.fill") : symbol).pixmap(20, 20));
    guideInk(badge_, tone);
    badge_->setStyleSheet(QString("background: %1; border-radius: 7px; padding: 1px 7px;").arg(guideRgba(tone, 0.14)));
    // Selecting by object name keeps the border off the labels inside the card. palette(base)
    // takes the background from the current palette.
    setStyleSheet(QString("#%1 { background: palette(base); border: 1px solid %2; border-radius: 10px; }")
                      .arg(objectName(), guideRgba(tone, 0.45)));
    // The checkmark and the button stand for opposite answers, so just one of them is visible
    // after this.
    checkmark_->setVisible(granted);
    open_->setVisible(!granted);
}

HostPermissionGuideSheet::HostPermissionGuideSheet(AppState& state, Timers& timers, QWidget* parent)
    : QDialog(parent), state_(state), timers_(timers) {
    setObjectName("permissionGuideSheet");
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = new QLabel(this);
    tile->setPixmap(SymbolIcon::icon("lock.shield.fill").pixmap(24, 24));
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet(QString("background: %1; border-radius: 10px;").arg(guideRgba(toneColor("blue"), 0.12)));
    auto* headings = new QVBoxLayout;
    headings->setSpacing(3);
    title_ = plainLabel(this, true);
    title_->setFont(pixelFont(16, QFont::Bold));
    subtitle_ = plainLabel(this, true);
    guideInk(subtitle_, toneColor("secondary"));
    headings->addWidget(title_);
    headings->addWidget(subtitle_);
    header->addWidget(tile, 0, Qt::AlignTop);
    header->addLayout(headings, 1);
    column->addLayout(header);

    // The cards know nothing of AppState; the function passed in ties each one to its own settings
    // page.
    screen_ = new PermissionCard("permissionCardScreen", [this] { state_.openScreenRecordingSettings(); }, this);
    accessibility_ =
        new PermissionCard("permissionCardAccessibility", [this] { state_.openAccessibilitySettings(); }, this);
    column->addWidget(screen_);
    column->addWidget(accessibility_);

    // The feedback box and the tip row below it take turns: render() shows the box when there is
    // feedback and the tip when there is none.
    feedbackBox_ = new QFrame(this);
    feedbackBox_->setObjectName("permissionFeedbackBox");
    feedbackBox_->setStyleSheet(QString("#permissionFeedbackBox { background: %1; border: 1px solid %2;"
                                        " border-radius: 8px; }")
                                    .arg(guideRgba(toneColor("orange"), 0.10), guideRgba(toneColor("orange"), 0.35)));
    auto* feedbackRow = new QHBoxLayout(feedbackBox_);
    feedbackRow->setContentsMargins(10, 8, 10, 8);
    auto* warningIcon = guideSymbol(feedbackBox_, 20);
    warningIcon->setPixmap(SymbolIcon::icon("exclamationmark.triangle.fill").pixmap(14, 14));
    feedback_ = plainLabel(feedbackBox_, true);
    feedback_->setObjectName("permissionFeedback");
    feedbackRow->addWidget(warningIcon, 0, Qt::AlignTop);
    feedbackRow->addWidget(feedback_, 1);
    column->addWidget(feedbackBox_);

    tipRow_ = new QWidget(this);
    auto* tipRow = new QHBoxLayout(tipRow_);
    tipRow->setContentsMargins(0, 0, 0, 0);
    auto* tipIcon = guideSymbol(tipRow_, 18);
    tipIcon->setPixmap(SymbolIcon::icon("info.circle").pixmap(12, 12));
    tip_ = plainLabel(tipRow_, true);
    tip_->setObjectName("permissionTip");
    tip_->setFont(pixelFont(11));
    guideInk(tip_, toneColor("secondary"));
    tipRow->addWidget(tipIcon, 0, Qt::AlignTop);
    tipRow->addWidget(tip_, 1);
    column->addWidget(tipRow_);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: rgba(0,0,0,0.12)");
    column->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    // Turning auto-default off for the sheet's buttons keeps Enter from pressing one of them by
    // default.
    const auto button = [this](const char* name) {
        auto* made = new QPushButton(this);
        made->setObjectName(name);
        made->setAutoDefault(false);
        return made;
    };
    cancel_ = button("permissionCancel");
    relaunch_ = button("permissionRelaunch");
    openMissing_ = button("permissionOpenMissing");
    main_ = button("permissionMain");
    main_->setStyleSheet(QString("QPushButton { background: %1; color: white; border: none; border-radius: 6px;"
                                 " padding: 5px 10px; }")
                             .arg(toneColor("blue").name()));
    spinner_ = new QProgressBar(this);
    spinner_->setObjectName("permissionChecking");
    // A range from 0 to 0 makes a QProgressBar show a moving busy bar instead of a percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(18, 8);
    buttons->addWidget(cancel_);
    buttons->addWidget(relaunch_);
    buttons->addStretch(1);
    buttons->addWidget(openMissing_);
    buttons->addWidget(spinner_);
    buttons->addWidget(main_);
    column->addLayout(buttons);

    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { state_.cancelPermissionGuide(); });
    QObject::connect(relaunch_, &QPushButton::clicked, this, [this] { state_.relaunchApplication(); });
    QObject::connect(openMissing_, &QPushButton::clicked, this, [this] { state_.openNextMissingPermissionSettings(); });
    // A click goes through recheck() whichever of its two texts the button shows; AppState decides
    // whether hosting starts.
    QObject::connect(main_, &QPushButton::clicked, this, [this] { recheck(); });
    // Comes last, as it uses the cards, labels and buttons created above.
    render();
}

HostPermissionGuideSheet::~HostPermissionGuideSheet() = default;

void HostPermissionGuideSheet::render() {
    setWindowTitle(qs(L10n::t("perm_sheet.title")));
    title_->setText(qs(L10n::t("perm_sheet.title")));
    subtitle_->setText(qs(L10n::t("perm_sheet.subtitle")));
    // Either capability is enough for the screen card to count as granted.
    const bool screen = state_.hasScreenRecordingPermission() || state_.hasDirectCapturePermission();
    const std::string_view open = L10n::t("perm_sheet.open_settings");
    screen_->apply(screen, "rectangle.dashed.badge.record", L10n::t("perm_sheet.screen_title"),
                   L10n::t("perm_sheet.screen_sub"), open);
    accessibility_->apply(state_.hasAccessibilityPermission(), "cursorarrow.click.2", L10n::t("perm_sheet.ax_title"),
                          L10n::t("perm_sheet.ax_sub"), open);
    const std::string& feedback = state_.permissionCheckFeedback();
    feedbackBox_->setVisible(!feedback.empty());
    tipRow_->setVisible(feedback.empty());
    feedback_->setText(QString::fromStdString(feedback));
    tip_->setText(qs(L10n::t("perm_sheet.tip")));
    cancel_->setText(buttonText(L10n::t("btn.cancel")));
    relaunch_->setText(buttonText(L10n::t("perm_sheet.relaunch")));
    // The relaunch button needs both a missing screen permission and feedback to show. A missing
    // accessibility permission alone does not bring it up.
    relaunch_->setVisible(!screen && !feedback.empty());
    openMissing_->setText(buttonText(L10n::t("perm_sheet.open_pending")));
    openMissing_->setVisible(!state_.hasAllHostPermissions());
    // The text says whether a host start is waiting for the permissions; the click handler is the
    // same in both cases.
    main_->setText(
        buttonText(L10n::t(state_.pendingStartHostAfterPermission() ? "perm_sheet.start_now" : "perm_sheet.recheck")));
    // Taken from the flag, so a render() that happens during a re-check leaves the spinner on.
    spinner_->setVisible(checking_);
    // One width; the height follows the texts (a re-check's feedback runs to several lines).
    fitSheetHeight(this, kWidth);
}

void HostPermissionGuideSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Clears a flag left by a re-check that was still waiting when the sheet was last hidden, so
    // the spinner does not appear on reopening.
    checking_ = false;
    // Each showing gets its own source and token, so the polling of an earlier showing shares no
    // stop signal with this one.
    polling_ = std::make_unique<CancelSource>();
    poll(TaskContext{.executor = nullptr, .token = polling_->token(), .ownerAlive = {}});
    render();
}

void HostPermissionGuideSheet::hideEvent(QHideEvent* event) {
    // The source exists only between show and hide; while hidden the sheet holds none.
    polling_.reset();
    QDialog::hideEvent(event);
}

// Once a second while shown, the first a second after showing; a poll that finds everything
// granted closes the sheet, which ends the task.
MainTask HostPermissionGuideSheet::poll(TaskContext context) {
    // The context is taken by value, so it lives in the coroutine's frame across the waits. A
    // reference to the temporary made in showEvent() would dangle after the first one.
    while (!context.stopped()) {
        co_await sleepFor(timers_, kPollInterval);
        // The result reaches the sheet through AppState and a later render(), not through a value
        // returned here.
        state_.pollPermissionsInGuideSheet(false);
    }
}

// The re-check runs in the next turn of the event loop, so the spinner shows while it runs; the
// button stays usable, and a re-check that outlives the sheet still runs.
void HostPermissionGuideSheet::recheck() {
    // The flag serves render() calls made before the check is done; the direct setVisible() turns
    // the spinner on now, without waiting for one.
    checking_ = true;
    spinner_->setVisible(true);
    // AppState is the receiver, so Qt drops the queued call if AppState is destroyed first, while
    // the end of the sheet does not cancel it. This is why the lambda captures the state pointer
    // itself instead of reaching it through the sheet.
    QMetaObject::invokeMethod(
        &state_,
        [state = &state_, sheet = QPointer<HostPermissionGuideSheet>(this)] {
            state->recheckPermissionsAndStartIfReady();
            // The sheet may be destroyed before or during the check. The QPointer is null then,
            // and there is nothing left to update.
            if (!sheet) return;
            // Has to precede render(), which sets the spinner from this flag and would otherwise
            // leave it running.
            sheet->checking_ = false;
            sheet->render();
        },
        Qt::QueuedConnection);
}

}  // namespace quorvi::app
