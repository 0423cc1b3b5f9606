// One row of the transfer panel: the file's icon and name, a progress bar, the status line
// (phase, percentage, sizes, speed) and a cancel button while the file arrives. Main thread.
#pragma once

#include "app/presentation/TransferRecord.hpp"

#include <QColor>
#include <QIcon>
#include <QRect>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

class QToolButton;

namespace quorvi::app {

namespace transfer_row {

inline constexpr int kWidth = 328;
inline constexpr int kHeight = 64;

// "420 KB", "1.5 MB", "1.00 GB": binary units, a point as the decimal separator, at least 1 KB.
std::string formatBytes(std::uint64_t bytes);
// The filled part of the bar, 0 to 1.
double fraction(const TransferRowData& row);
// The status line in the current language.
std::string statusLine(const TransferRowData& row);

}  // namespace transfer_row

class TransferRowView final : public QWidget {
public:
    TransferRowView(std::function<void()> onCancelClicked, QWidget* parent);

    void configure(const TransferRowData& row);

    const QString& titleText() const { return title_; }
    const QString& detailText() const { return detail_; }
    double currentFraction() const { return currentFraction_; }
    QColor fillColor() const { return fillColor_; }
    bool isCancelShown() const;
    QToolButton& cancelButton() { return *cancelButton_; }
    // The parts' places (the row's own coordinates, origin top left).
    QRect iconRect() const;
    QRect titleRect() const;
    QRect detailRect() const;
    QRect trackRect() const;
    QRect fillRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    int textWidth() const;
    void layoutParts();

    std::function<void()> onCancelClicked_;
    QToolButton* cancelButton_;  // a child
    QIcon icon_;
    QString title_;
    QString detail_;
    QColor fillColor_;
    double currentFraction_ = 0;
};

}  // namespace quorvi::app
