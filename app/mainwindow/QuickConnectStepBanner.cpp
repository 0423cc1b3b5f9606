/*
 * Two rows, one for connecting and one for a failure, are built once in a single frame and
 * afterwards only shown, hidden and refilled. follow() stores the session and calls render(),
 * which takes a fresh snapshot, turns it into a model with presentBanner() and copies the model to
 * the widgets. While the model is connecting, render() keeps a one-second timer armed and the
 * timer calls render() again, so the loop ends by itself at the first render that finds no
 * connecting model. paintEvent() reads the stored model to choose the frame's colour.
 */
#include "app/mainwindow/QuickConnectStepBanner.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/SessionSnapshot.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QProgressBar>
#include <QVBoxLayout>

#include <chrono>

namespace quorvi::app {
namespace {

constexpr auto kTick = std::chrono::seconds(1);

// Compares first, because render() repeats every second while the title and status often stay the
// same, and an unchanged label then needs no new layout or repaint.
void bannerText(QLabel* label, const std::string& text) {
    const QString shown = qs(text);
    if (label->text() != shown) label->setText(shown);
}

}  // namespace

// Either callback may be empty, so the click handlers test them before calling. The timers are
// kept by reference and have to outlive the banner; both rows are child widgets and go with it.
QuickConnectStepBanner::QuickConnectStepBanner(Timers& timers, std::function<void()> onCancel,
                                               std::function<void()> onDismissError, QWidget* parent)
    : QFrame(parent), timers_(timers), onCancel_(std::move(onCancel)), onDismissError_(std::move(onDismissError)) {
    setObjectName("quorvi.home.quickBanner");
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(10, 8, 10, 8);
    stack->setSpacing(0);

    connectingRow_ = new QWidget(this);
    auto* row = new QHBoxLayout(connectingRow_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* spinner = new QProgressBar(connectingRow_);
    spinner->setObjectName("quorvi.home.quickBanner.progress");
    // A range from 0 to 0 puts a QProgressBar in its busy state, which shows activity without a
    // percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(16, 6);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    title_ = plainLabel(connectingRow_, true);
    title_->setObjectName("quorvi.home.quickBanner.title");
    title_->setFont(pixelFont(12, QFont::DemiBold));
    QPalette orange = title_->palette();
    orange.setColor(QPalette::WindowText, toneColor("orange"));
    title_->setPalette(orange);
    // The title takes the row's width, so that a short one never wraps early.
    titleRow->addWidget(title_, 1);
    elapsed_ = plainLabel(connectingRow_);
    elapsed_->setObjectName("quorvi.home.quickBanner.elapsed");
    elapsed_->setFont(pixelFont(10.5, QFont::Normal, true));
    QPalette secondary = elapsed_->palette();
    secondary.setColor(QPalette::WindowText, toneColor("secondary"));
    elapsed_->setPalette(secondary);
    titleRow->addWidget(elapsed_);
    lines->addLayout(titleRow);
    status_ = plainLabel(connectingRow_, true);
    status_->setObjectName("quorvi.home.quickBanner.status");
    status_->setFont(pixelFont(12));
    lines->addWidget(status_);
    row->addLayout(lines, 1);
    row->addSpacing(4);
    cancel_ = new QPushButton(connectingRow_);
    cancel_->setObjectName("quorvi.home.quickBanner.cancel");
    // The click is only reported. The row stays as it is until a later render() finds that the
    // session has changed.
    QObject::connect(cancel_, &QPushButton::clicked, this, [this] {
        if (onCancel_) onCancel_();
    });
    row->addWidget(cancel_, 0, Qt::AlignVCenter);
    stack->addWidget(connectingRow_);

    errorRow_ = new QWidget(this);
    auto* errorRow = new QHBoxLayout(errorRow_);
    errorRow->setContentsMargins(0, 0, 0, 0);
    errorRow->setSpacing(8);
    auto* warning = new QLabel(errorRow_);
    warning->setPixmap(SymbolIcon::icon("exclamationmark.triangle.fill").pixmap(14, 14));
    errorRow->addWidget(warning, 0, Qt::AlignTop);
    errorText_ = plainLabel(errorRow_, true);
    errorText_->setObjectName("quorvi.home.quickBanner.error");
    errorText_->setFont(pixelFont(12));
    QPalette red = errorText_->palette();
    red.setColor(QPalette::WindowText, toneColor("red"));
    errorText_->setPalette(red);
    errorRow->addWidget(errorText_, 1, Qt::AlignTop);
    close_ = new QToolButton(errorRow_);
    close_->setObjectName("quorvi.home.quickBanner.close");
    close_->setAutoRaise(true);
    close_->setIcon(SymbolIcon::icon("xmark"));
    close_->setIconSize(QSize(10, 10));
    close_->setFixedSize(18, 18);
    QObject::connect(close_, &QToolButton::clicked, this, [this] {
        if (onDismissError_) onDismissError_();
    });
    errorRow->addWidget(close_, 0, Qt::AlignTop);
    stack->addWidget(errorRow_);
    // Starts hidden and so takes no room in the card's layout until render() has something to
    // show.
    hide();
}

// A tick still pending from the previous session is harmless: its callback reads session_ when it
// fires and so renders the new one. A null session gives an empty model, which cancels the tick.
void QuickConnectStepBanner::follow(std::shared_ptr<RemotePeerSessionApi> session) {
    session_ = std::move(session);
    render();
}

void QuickConnectStepBanner::render() {
    // Has to be read before the model is replaced; the last line of this method compares it with
    // the new state.
    const bool wasRed = model_.error.has_value();
    model_ = session_ ? presentBanner(snapshotOf(*session_, timers_.now())) : QuickConnectBannerModel{};
    if (model_.connecting) {
        bannerText(title_, model_.connecting->title);
        // Without an elapsed value the label is both hidden and emptied, so an old count of
        // seconds cannot reappear with the next attempt.
        elapsed_->setVisible(model_.connecting->elapsed.has_value());
        bannerText(elapsed_, model_.connecting->elapsed.value_or(std::string()));
        bannerText(status_, model_.connecting->status);
        if (cancel_->text() != buttonText(model_.connecting->cancel))
            cancel_->setText(buttonText(model_.connecting->cancel));
        // A render that comes between two ticks leaves the pending one alone. Arming a new timer
        // each time would push the tick back, and frequent calls could keep it from firing.
        if (!tick_.pending()) scheduleTick();
    } else {
        tick_.cancel();
    }
    if (model_.error) bannerText(errorText_, model_.error->message);
    // Looked up at each render rather than once in the constructor, so a changed language reaches
    // the button with the next render.
    const QString closeName = qs(L10n::t("btn.close"));
    if (close_->accessibleName() != closeName) {
        close_->setAccessibleName(closeName);
        close_->setToolTip(closeName);
    }
    connectingRow_->setVisible(model_.connecting.has_value());
    errorRow_->setVisible(model_.error.has_value());
    setVisible(!model_.empty());
    // The labels repaint themselves when their text changes, but the frame's fill and edge are
    // drawn by paintEvent() and need a repaint when the tone switches between orange and red.
    if (wasRed != model_.error.has_value()) update();
}

void QuickConnectStepBanner::scheduleTick() {
    tick_ = timers_.after(kTick, [this] {
        // Comes before render(), which arms the next tick only when tick_ is not pending; in the
        // other order the ticking could stop after one second.
        tick_.detach();
        render();
    });
}

void QuickConnectStepBanner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // One tone gives both the faint fill and the stronger edge, at 8 and 30 percent opacity. A
    // model without an error is drawn in orange.
    const QColor tone = toneColor(model_.error ? "red" : "orange");
    QColor fill = tone;
    fill.setAlphaF(0.08);
    QColor edge = tone;
    edge.setAlphaF(0.3);
    paintRoundedBox(painter, *this, 8, fill, edge, 1);
}

}  // namespace quorvi::app
