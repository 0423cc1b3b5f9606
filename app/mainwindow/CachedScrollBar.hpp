// A scroll bar drawn by the style once for each of its looks and copied from then on: a page's
// tall bar is repainted with every paint of the page that reaches it, and the style's gradients
// over its whole height cost more than the rest of a card-filled page.
#pragma once

#include <QPixmap>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace quorvi::app {

class CachedScrollBar final : public QScrollBar {
public:
    explicit CachedScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    // How many times the style drew the bar.
    int drawn() const { return drawn_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QStyleOptionSlider drawnOption() const;
    QStyle::SubControl pressed_ = QStyle::SC_None;
    QPixmap look_;
    QStyleOptionSlider lookOption_;
    qint64 lookPalette_ = 0;
    int drawn_ = 0;
};

}  // namespace quorvi::app
