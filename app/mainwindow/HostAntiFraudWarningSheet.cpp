/*
 * Builds a window-modal warning whose confirm button stays disabled until a countdown ends, and
 * hands the user's choice to AppState. The constructor lays out the widgets; render() writes their
 * texts and sets the confirm button from remaining_. showEvent() resets remaining_ and starts a
 * chain of one-second timers in which each tick() arms the next until zero, and hideEvent()
 * cancels the pending one. The button handlers do not close the sheet themselves, they only call
 * AppState.
 */
#include "app/mainwindow/HostAntiFraudWarningSheet.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/shell/SymbolIcon.hpp"
#include "app/store/AppState.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <array>

namespace quorvi::app {
namespace {

struct AntiFraudRow {
    std::string_view symbol, title, detail;
};

// The order here is the order on screen. render() lists the titles and details in the same order
// and the label arrays hold three entries, so adding or moving a row means changing those places
// too.
constexpr std::array<AntiFraudRow, 3> kAntiFraudRows{{
    {"building.columns.fill", "antifraud.p1_title", "antifraud.p1_detail"},
    {"person.wave.2.fill", "antifraud.p2_title", "antifraud.p2_detail"},
    {"hand.raised.fill", "antifraud.p3_title", "antifraud.p3_detail"},
}};

// The label is 8 pixels wider than its symbol: a size of 16 gives a width of 24, which lines up
// the texts beside symbols of one size.
QLabel* warningSymbol(QWidget* parent, std::string_view symbol, int size) {
    auto* label = new QLabel(parent);
    label->setPixmap(SymbolIcon::icon(symbol).pixmap(size, size));
    label->setFixedWidth(size + 8);
    label->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    return label;
}

// Works on a copy of the widget's palette, so only the text colour changes.
void warningInk(QWidget* widget, const QColor& color) {
    QPalette inked = widget->palette();
    inked.setColor(QPalette::WindowText, color);
    widget->setPalette(inked);
}

}  // namespace

HostAntiFraudWarningSheet::HostAntiFraudWarningSheet(AppState& state, Timers& timers, QWidget* parent)
    : QDialog(parent), state_(state), timers_(timers) {
    setObjectName("antiFraudSheet");
    // Blocks the parent window while the sheet is open, but not unrelated windows of the
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 18);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* tile = warningSymbol(this, "exclamationmark.shield.fill", 24);
    // Overrides what warningSymbol() set, a width of 32 for this 24-pixel symbol and top
    // alignment, with a centred square.
    tile->setFixedSize(44, 44);
    tile->setAlignment(Qt::AlignCenter);
    tile->setStyleSheet("background: rgba(255,59,48,0.12); border-radius: 10px;");
    auto* headings = new QVBoxLayout;
    headings->setSpacing(3);
    title_ = plainLabel(this, true);
    title_->setFont(pixelFont(16, QFont::Bold));
    subtitle_ = plainLabel(this, true);
    warningInk(subtitle_, toneColor("secondary"));
    headings->addWidget(title_);
    headings->addWidget(subtitle_);
    header->addWidget(tile, 0, Qt::AlignTop);
    header->addLayout(headings, 1);
    column->addLayout(header);

    auto* bannerBox = new QFrame(this);
    bannerBox->setObjectName("antiFraudBanner");
    // The id selector keeps the border on the box itself; a bare declaration would also apply to
    // the labels inside it.
    bannerBox->setStyleSheet("#antiFraudBanner { background: rgba(255,59,48,0.08); border: 1px solid "
                             "rgba(255,59,48,0.35); border-radius: 8px; }");
    auto* bannerRow = new QHBoxLayout(bannerBox);
    bannerRow->setContentsMargins(10, 8, 10, 8);
    banner_ = plainLabel(bannerBox, true);
    banner_->setFont(pixelFont(13, QFont::Bold));
    warningInk(banner_, toneColor("red"));
    bannerRow->addWidget(warningSymbol(bannerBox, "megaphone.fill", 16));
    bannerRow->addWidget(banner_, 1);
    column->addWidget(bannerBox);

    for (std::size_t i = 0; i < kAntiFraudRows.size(); ++i) {
        auto* box = new QFrame(this);
        // The names run from antiFraudRow1 to antiFraudRow3. The name has to be set before the
        // style sheet is built, because the sheet selects the box by it.
        box->setObjectName(QString("antiFraudRow%1").arg(i + 1));
        box->setStyleSheet(QString("#%1 { border: 1px solid rgba(0,0,0,0.08); border-radius: 8px; }")
                               .arg(box->objectName()));
        auto* row = new QHBoxLayout(box);
        row->setContentsMargins(10, 8, 10, 8);
        row->setSpacing(10);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(2);
        rowTitles_[i] = plainLabel(box, true);
        rowTitles_[i]->setFont(pixelFont(13, QFont::DemiBold));
        rowDetails_[i] = plainLabel(box, true);
        warningInk(rowDetails_[i], toneColor("secondary"));
        texts->addWidget(rowTitles_[i]);
        texts->addWidget(rowDetails_[i]);
        auto* icon = warningSymbol(box, kAntiFraudRows[i].symbol, 16);
        row->addWidget(icon, 0, Qt::AlignTop);
        row->addLayout(texts, 1);
        column->addWidget(box);
    }

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setStyleSheet("color: rgba(0,0,0,0.12)");
    column->addWidget(line);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    dontShow_ = new QCheckBox(this);
    dontShow_->setObjectName("antiFraudDontShow");
    warningInk(dontShow_, toneColor("secondary"));
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("antiFraudCancel");
    // Push buttons in a QDialog are auto-default unless told otherwise. With this off on both
    // buttons, Enter does not press either of them by default.
    cancel_->setAutoDefault(false);
    confirm_ = new QPushButton(this);
    confirm_->setObjectName("antiFraudConfirm");
    confirm_->setAutoDefault(false);
    // The countdown's digits keep one width, so the label does not shift as it counts.
    QFont digits = confirm_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily(pixelFont(13, QFont::Normal, true).family());
    confirm_->setFont(digits);
    // A lower bound for the width, as the button's text changes when the countdown ends.
    confirm_->setMinimumWidth(kConfirmMinimumWidth);
    buttons->addWidget(dontShow_, 1);
    buttons->addWidget(cancel_);
    buttons->addWidget(confirm_);
    column->addLayout(buttons);

    QObject::connect(confirm_, &QPushButton::clicked, this, [this] {
        // The acknowledgement depends on remaining_ itself and not just on the button being
        // disabled. The box is read at the moment of the click, and its state is passed on only
        // here: cancelling drops it.
        if (remaining_ == 0) state_.confirmAntiFraudWarning(dontShow_->isChecked());
    });
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] { state_.cancelAntiFraudWarning(); });
    // Comes last because it writes to the labels and buttons made above.
    render();
}

// Reads remaining_ but never changes it or the timer, so it can be repeated, for example after a
// language change, while the countdown goes on.
void HostAntiFraudWarningSheet::render() {
    setWindowTitle(qs(L10n::t("antifraud.title")));
    title_->setText(qs(L10n::t("antifraud.title")));
    subtitle_->setText(qs(L10n::t("antifraud.subtitle")));
    banner_->setText(qs(L10n::t("antifraud.banner")));
    const std::array<std::string_view, 3> titles{L10n::t("antifraud.p1_title"), L10n::t("antifraud.p2_title"),
                                                 L10n::t("antifraud.p3_title")};
    const std::array<std::string_view, 3> details{L10n::t("antifraud.p1_detail"), L10n::t("antifraud.p2_detail"),
                                                  L10n::t("antifraud.p3_detail")};
    for (std::size_t i = 0; i < kAntiFraudRows.size(); ++i) {
        rowTitles_[i]->setText(qs(titles[i]));
        rowDetails_[i]->setText(qs(details[i]));
    }
    dontShow_->setText(buttonText(L10n::t("antifraud.dont_show")));
    cancel_->setText(buttonText(L10n::t("antifraud.abort")));
    // At 2 the button shows the countdown text with a 2 and is disabled; at 0 it shows the plain
    // text and is enabled.
    confirm_->setText(remaining_ >= 1
                          ? buttonText(L10n::f("antifraud.ack_countdown", static_cast<std::int64_t>(remaining_)))
                          : buttonText(L10n::t("antifraud.ack")));
    confirm_->setEnabled(remaining_ == 0);
    // Done after the texts are set, because the height depends on how they wrap.
    fitSheetHeight(this, kWidth);
}

void HostAntiFraudWarningSheet::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Must come before render(). After a full countdown the old value is 0, which would draw the
    // button enabled at once on the next showing.
    remaining_ = kCountdownSeconds;
    dontShow_->setChecked(false);
    scheduleTick();
    render();
}

void HostAntiFraudWarningSheet::hideEvent(QHideEvent* event) {
    // The timer's lambda calls into this sheet, so the pending tick is cancelled as soon as the
    // sheet is hidden.
    countdown_.cancel();
    QDialog::hideEvent(event);
}

void HostAntiFraudWarningSheet::scheduleTick() {
    // One timer covers one second. Its handle replaces the previous one, so countdown_ refers to
    // the latest timer, the one hideEvent() has to cancel.
    countdown_ = timers_.after(std::chrono::seconds(1), [this] { tick(); });
}

void HostAntiFraudWarningSheet::tick() {
    // From 3 the ticks give 2, 1 and 0, and the third arms no further timer. The lower bound keeps
    // the value from going below 0, where render() would leave the button disabled.
    remaining_ = std::max(0, remaining_ - 1);
    if (remaining_ > 0) scheduleTick();
    render();
}

}  // namespace quorvi::app
