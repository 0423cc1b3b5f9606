/*
 * Shows one transfer as a row that paints itself. configure turns a data row into cached values
 * (icon, title, fraction, fill colour, status text) and asks for a repaint; paintEvent later draws
 * from that cache alone. The transfer_row functions do the arithmetic and wording without touching
 * a widget. The rect functions work out positions from the current size and the cancel button's
 * visibility, and that button is the row's one child widget.
 */
#include "app/presentation/TransferRowView.hpp"

#include "app/l10n/L10n.hpp"
#include "app/presentation/DragOutTransferCoordinator.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace quorvi::app {
namespace transfer_row {

namespace {

// Any speed above is shown as this (about 16 EB/s): it still fits the byte count.
constexpr double kMaxShownSpeed = 1.8e19;

// The buffer is ample for the formats used here: the largest 64-bit byte count prints as
// "17179869184.00 GB", 17 characters.
std::string printed(const char* format, double value) {
    char text[64];
    // Only the C locale's numbers: the point is the separator whatever the user's locale.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

}  // namespace

// The unit is chosen before rounding. 1572864 bytes are 1536 KB, so they print as "1.5 MB", while
// 1048575 bytes are just under 1024 KB and print as "1024 KB". Zero bytes print as "1 KB".
std::string formatBytes(std::uint64_t bytes) {
    const double k = static_cast<double>(bytes) / 1024;
    if (k < 1024) return printed("%.0f KB", std::max(k, 1.0));
    const double m = k / 1024;
    if (m < 1024) return printed("%.1f MB", m);
    return printed("%.2f GB", m / 1024);
}

double fraction(const TransferRowData& row) {
    if (row.phase == TransferPhase::completed) return 1;
    // Capped, because more bytes may have arrived than the total says; failed and cancelled rows
    // keep the share they reached.
    if (row.totalBytes > 0) return std::min(1.0, static_cast<double>(row.receivedBytes) / static_cast<double>(row.totalBytes));
    // Without a total there is nothing to divide by, so the bar shows a fixed stub.
    return 0.15;
}

std::string statusLine(const TransferRowData& row) {
    switch (row.phase) {
        case TransferPhase::transferring: {
            std::string line(L10n::t(row.hasPlaceholder ? "dragout.receiving_placeholder" : "dragout.transferring"));
            // Rounded to the nearest whole number, so 999 of 1000 bytes already reads 100% while
            // the phase is still transferring.
            const long percent = std::lround(fraction(row) * 100);
            line += " " + std::to_string(percent) + "% (" + formatBytes(row.receivedBytes) + "/" +
                    formatBytes(row.totalBytes) + ")";
            // A speed of 1024 bytes/s or less is left out. The cap comes before the cast because
            // converting a double beyond the integer's range is undefined.
            if (row.speedBytesPerSec > 1024)
                line += " \u00b7 " + formatBytes(static_cast<std::uint64_t>(std::min(row.speedBytesPerSec, kMaxShownSpeed))) + "/s";
            return line;
        }
        case TransferPhase::completed: return L10n::f("dragout.completed", formatBytes(row.totalBytes));
        case TransferPhase::failed: return std::string(L10n::t("dragout.failed"));
        case TransferPhase::cancelled: return std::string(L10n::t("dragout.cancelled"));
    }
    return {};
}

}  // namespace transfer_row

namespace {

const QColor kBlue(10, 132, 255);
const QColor kGreen(48, 209, 88);
const QColor kRed(255, 69, 58);
const QColor kGrey(142, 142, 147);

}  // namespace

TransferRowView::TransferRowView(std::function<void()> onCancelClicked, QWidget* parent)
    : QWidget(parent), onCancelClicked_(std::move(onCancelClicked)), cancelButton_(new QToolButton(this)),
      fillColor_(kBlue) {
    cancelButton_->setAutoRaise(true);
    // Clicking the button leaves the keyboard focus where it was.
    cancelButton_->setFocusPolicy(Qt::NoFocus);
    cancelButton_->setIcon(QIcon::fromTheme(QStringLiteral("process-stop"),
                                            style()->standardIcon(QStyle::SP_DialogCancelButton)));
    cancelButton_->setIconSize(QSize(18, 18));
    cancelButton_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    // With the row as context object the connection ends with it, so the lambda cannot run on a
    // destroyed row.
    QObject::connect(cancelButton_, &QToolButton::clicked, this, [this] {
        if (onCancelClicked_) onCancelClicked_();
    });
    resize(transfer_row::kWidth, transfer_row::kHeight);
}

void TransferRowView::configure(const TransferRowData& row) {
    const QString title = QString::fromStdString(row.filename);
    // The icon is looked up again only for a new name or after a lookup that gave none, not on
    // each progress update. The comparison has to come before title_ is overwritten.
    if (icon_.isNull() || title != title_) icon_ = DragOutTransferCoordinator::iconForFilename(row.filename);
    title_ = title;
    currentFraction_ = transfer_row::fraction(row);
    switch (row.phase) {
        case TransferPhase::transferring: fillColor_ = kBlue; break;
        case TransferPhase::completed: fillColor_ = kGreen; break;
        case TransferPhase::failed: fillColor_ = kRed; break;
        case TransferPhase::cancelled: fillColor_ = kGrey; break;
    }
    cancelButton_->setVisible(row.phase == TransferPhase::transferring);
    cancelButton_->setToolTip(QString::fromUtf8(L10n::t("dragout.cancel_a11y")));
    cancelButton_->setAccessibleName(QString::fromUtf8(L10n::t("dragout.cancel_a11y")));
    detail_ = QString::fromStdString(transfer_row::statusLine(row));
    layoutParts();
    update();
}

// isVisibleTo ignores whether the row itself is on screen, so the layout is right even before the
// panel is shown.
bool TransferRowView::isCancelShown() const { return cancelButton_->isVisibleTo(this); }

// Text starts at x = 50 and leaves 34 pixels for the button or a 10 pixel margin: a 328 wide row
// gives 244 or 268. Very narrow rows still get 80.
int TransferRowView::textWidth() const { return std::max(80, width() - 50 - (isCancelShown() ? 34 : 10)); }

QRect TransferRowView::iconRect() const { return {8, (height() - 34) / 2, 34, 34}; }
QRect TransferRowView::titleRect() const { return {50, 6, textWidth(), 17}; }
QRect TransferRowView::detailRect() const { return {50, height() - 6 - 15, textWidth(), 15}; }
QRect TransferRowView::trackRect() const { return {50, height() - 24 - 5, textWidth(), 5}; }
// The track's width times the fraction, rounded: 244 at 0.5 gives 122.
QRect TransferRowView::fillRect() const {
    const QRect track = trackRect();
    return {track.x(), track.y(), std::max(0, static_cast<int>(std::lround(track.width() * currentFraction_))), 5};
}

void TransferRowView::layoutParts() { cancelButton_->setGeometry(width() - 28, (height() - 22) / 2, 22, 22); }

void TransferRowView::resizeEvent(QResizeEvent*) { layoutParts(); }

void TransferRowView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    icon_.paint(&painter, iconRect());

    QFont titleFont = font();
    titleFont.setPixelSize(13);
    titleFont.setWeight(QFont::DemiBold);
    painter.setFont(titleFont);
    painter.setPen(Qt::white);
    const QRect title = titleRect();
    // Elided in the middle, so a long name keeps both its beginning and its extension.
    painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(titleFont).elidedText(title_, Qt::ElideMiddle, title.width()));

    QFont detailFont = font();
    detailFont.setPixelSize(11);
    detailFont.setStyleHint(QFont::Monospace);
    painter.setFont(detailFont);
    painter.setPen(QColor(255, 255, 255, 199));
    const QRect detail = detailRect();
    painter.drawText(detail, Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(detailFont).elidedText(detail_, Qt::ElideRight, detail.width()));

    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 255, 255, 46));
    painter.drawRoundedRect(trackRect(), 2.5, 2.5);
    painter.setBrush(fillColor_);
    if (fillRect().width() > 0) painter.drawRoundedRect(fillRect(), 2.5, 2.5);
}

}  // namespace quorvi::app
