/*
 * Builds two window-modal dialogs that stand between the user and the start of hosting: a fraud
 * warning to accept or abort, and a guide to missing permissions. Both are thin views: each button
 * calls the shared AppState, which must outlive them, and the buttons do not close the dialog
 * themselves. Widgets are created first and given their texts by retranslate(), which can run
 * again after a language change. The guide also re-checks the permissions on a timer, but only
 * while it is shown.
 */
#include "app/main/HostSheets.hpp"

#include "app/l10n/L10n.hpp"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

QString text(std::string_view key) { return QString::fromUtf8(L10n::t(key).data(), static_cast<int>(L10n::t(key).size())); }

// Plain text keeps characters such as '<' in a text from being read as markup, which QLabel would
// otherwise detect by itself. The parent owns the label.
QLabel* plainLabel(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

}  // namespace

AntiFraudSheet::AntiFraudSheet(AppState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName("antiFraudSheet");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    title_ = plainLabel(this);
    banner_ = plainLabel(this);
    dontShow_ = new QCheckBox(this);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName("antiFraudConfirm");
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("antiFraudCancel");
    // Has no parent yet; addLayout() below hands it to the dialog's layout, which then owns it.
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    layout->addWidget(title_);
    layout->addWidget(banner_);
    layout->addWidget(dontShow_);
    layout->addLayout(buttons);
    // The checkbox is read at the click, so only its final state counts, and it is passed on only
    // when the warning is confirmed.
    QObject::connect(confirm_, &QPushButton::clicked, this,
                     [this] { state_.confirmAntiFraudWarning(dontShow_->isChecked()); });
    // Cancel, Escape and the window's close all cancel the start.
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { state_.cancelAntiFraudWarning(); });
    // Escape and the window's close arrive here through reject(). The check keeps the start from
    // being cancelled a second time when the state has already put the sheet away.
    QObject::connect(this, &QDialog::rejected, this, [this] {
        if (state_.showingAntiFraudSheet()) state_.cancelAntiFraudWarning();
    });
    retranslate();
}

// Sets texts only, so a tick already placed in the checkbox survives a language change. The
// widgets must exist, which is why the constructor calls it last.
void AntiFraudSheet::retranslate() {
    setWindowTitle(text("antifraud.title"));
    title_->setText(text("antifraud.subtitle"));
    banner_->setText(text("antifraud.banner"));
    dontShow_->setText(text("antifraud.dont_show"));
    confirm_->setText(text("antifraud.ack"));
    cancel_->setText(text("antifraud.abort"));
}

PermissionGuideSheet::PermissionGuideSheet(AppState& state, QWidget* parent) : QDialog(parent), state_(state) {
    setObjectName("permissionGuideSheet");
    setWindowModality(Qt::WindowModal);
    auto* layout = new QVBoxLayout(this);
    title_ = plainLabel(this);
    screen_ = plainLabel(this);
    accessibility_ = plainLabel(this);
    feedback_ = plainLabel(this);
    openSettings_ = new QPushButton(this);
    recheck_ = new QPushButton(this);
    relaunch_ = new QPushButton(this);
    // The order of this list is the order of the widgets from top to bottom.
    for (QWidget* widget : std::initializer_list<QWidget*>{title_, screen_, accessibility_, feedback_, openSettings_,
                                                           recheck_, relaunch_})
        layout->addWidget(widget);
    // One width; the height follows the texts (a re-check's feedback runs to several lines).
    setFixedWidth(kWidth);
    QObject::connect(openSettings_, &QPushButton::clicked, this, [this] { state_.openNextMissingPermissionSettings(); });
    QObject::connect(recheck_, &QPushButton::clicked, this, [this] { state_.recheckPermissionsAndStartIfReady(); });
    QObject::connect(relaunch_, &QPushButton::clicked, this, [this] { state_.relaunchApplication(); });
    // Tells the state when the user dismisses the guide; if the state has already cleared its
    // flag, nothing is written back.
    QObject::connect(this, &QDialog::rejected, this, [this] {
        if (state_.showingPermissionGuideSheet()) state_.setShowingPermissionGuideSheet(false);
    });
    // While shown, one re-check a second: the guide closes by itself once everything is granted.
    poll_.setInterval(kPollMs);
    // The timer is only wired up here; showEvent() starts it and hideEvent() stops it.
    QObject::connect(&poll_, &QTimer::timeout, this, [this] { state_.pollPermissionsInGuideSheet(false); });
    retranslate();
}

// The X server grants capture and input by what it offers: the guide names what it needs and
// lacks, and its button opens the hosting help.
void PermissionGuideSheet::retranslate() {
    setWindowTitle(text("perm_sheet.title"));
    title_->setText(text("perm_sheet.x11_subtitle"));
    openSettings_->setText(text("perm_sheet.x11_open_guide"));
    recheck_->setText(text("perm_sheet.recheck"));
    relaunch_->setText(text("perm_sheet.relaunch"));
    // The status lines also hold translated words, so they are written again along with the fixed
    // texts.
    render();
}

void PermissionGuideSheet::render() {
    // Either permission is enough for the screen line to read as granted.
    const bool screen = state_.hasScreenRecordingPermission() || state_.hasDirectCapturePermission();
    const auto line = [](std::string_view title, bool granted) {
        return text(title) + ": " + text(granted ? "perm_sheet.granted" : "perm_sheet.not_granted");
    };
    screen_->setText(line("perm_sheet.x11_screen_title", screen));
    accessibility_->setText(line("perm_sheet.x11_ax_title", state_.hasAccessibilityPermission()));
    // The last re-check's word, else what is missing.
    const std::string& feedback = state_.permissionCheckFeedback();
    feedback_->setText(QString::fromStdString(feedback.empty() ? state_.missingHostPermissionSummary() : feedback));
    // Runs after the texts are set, since the height depends on how they wrap at the fixed width.
    adjustSize();
}

void PermissionGuideSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // The first re-check comes one full interval after the guide appears, not at once.
    poll_.start();
}

void PermissionGuideSheet::hideEvent(QHideEvent* event) {
    // Without this a hidden guide would go on polling the permissions for as long as the object
    // lives.
    poll_.stop();
    QDialog::hideEvent(event);
}

}  // namespace quorvi::app
