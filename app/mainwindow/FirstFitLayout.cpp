/*
 * Works on two items, the lead at index 0 and the trail at 1, and puts them in a row or a stack.
 * fits() makes that choice for both heightForWidth() and setGeometry(), so measuring and placing
 * take the same form at the same width. setGeometry() also records the form in row_, which isRow()
 * reports until the next call. With fewer than two items the sizes are empty and nothing is
 * placed.
 */
#include "app/mainwindow/FirstFitLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace quorvi::app {

FirstFitLayout::FirstFitLayout(QWidget* lead, QWidget* trail, int rowSpacing, int columnSpacing, Stacked stacked,
                               int indent, QWidget* parent)
    : QLayout(parent), rowSpacing_(rowSpacing), columnSpacing_(columnSpacing), stacked_(stacked), indent_(indent) {
    setContentsMargins(0, 0, 0, 0);
    addWidget(lead);
    addWidget(trail);
}

// The layout owns its items, though not the widgets inside them. takeAt() returns null once the
// list is empty, which ends the loop.
FirstFitLayout::~FirstFitLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void FirstFitLayout::addItem(QLayoutItem* item) { items_.push_back(item); }
int FirstFitLayout::count() const { return static_cast<int>(items_.size()); }
QLayoutItem* FirstFitLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_[index] : nullptr;
}
QLayoutItem* FirstFitLayout::takeAt(int index) {
    return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr;
}

// An exact fit counts: hints of 200 and 88 with a column spacing of 12 need 300, so width 300
// gives the row and 299 the stack.
bool FirstFitLayout::fits(int width) const {
    if (items_.size() < 2 || items_[1]->isEmpty()) return true;
    return items_[0]->sizeHint().width() + columnSpacing_ + items_[1]->sizeHint().width() <= width;
}

int FirstFitLayout::itemHeight(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

QSize FirstFitLayout::sizeHint() const {
    if (items_.size() < 2) return {};
    if (items_[1]->isEmpty()) return items_[0]->sizeHint();
    const QSize a = items_[0]->sizeHint();
    const QSize b = items_[1]->sizeHint();
    return {a.width() + columnSpacing_ + b.width(), std::max(a.height(), b.height())};
}

// Measures the stack, while sizeHint() measures the row, so a parent may shrink the layout below
// the row's width and make it stack.
QSize FirstFitLayout::minimumSize() const {
    if (items_.size() < 2) return {};
    if (items_[1]->isEmpty()) return items_[0]->minimumSize();
    const QSize a = items_[0]->minimumSize();
    const QSize b = items_[1]->minimumSize();
    const int trailWidth = b.width() + (stacked_ == Stacked::indented ? indent_ : 0);
    return {std::max(a.width(), trailWidth), a.height() + rowSpacing_ + b.height()};
}

int FirstFitLayout::heightForWidth(int width) const {
    if (items_.size() < 2) return 0;
    if (items_[1]->isEmpty()) return itemHeight(items_[0], width);
    if (fits(width)) {
        const int trail = items_[1]->sizeHint().width();
        // The lead is measured at the width the trail leaves it: 320 - 12 - 88 = 220 in a width of
        // 320.
        return std::max(itemHeight(items_[0], width - columnSpacing_ - trail), items_[1]->sizeHint().height());
    }
    const int trailWidth = width - (stacked_ == Stacked::indented ? indent_ : 0);
    return itemHeight(items_[0], width) + rowSpacing_ + itemHeight(items_[1], trailWidth);
}

void FirstFitLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    if (items_.size() < 2) return;
    QLayoutItem* lead = items_[0];
    QLayoutItem* trail = items_[1];
    row_ = fits(rect.width());
    if (trail->isEmpty()) {
        // A hidden second piece leaves the first the whole width.
        lead->setGeometry(rect);
        return;
    }
    // Packed, the lead keeps its hint width and the spare width stays empty after the trail.
    if (row_ && packed_) {
        const QSize leadSize = lead->sizeHint();
        const QSize trailSize = trail->sizeHint();
        const int height = rect.height();
        lead->setGeometry(QRect(rect.x(), rect.y() + (height - leadSize.height()) / 2, leadSize.width(), leadSize.height()));
        trail->setGeometry(QRect(rect.x() + leadSize.width() + columnSpacing_, rect.y() + (height - trailSize.height()) / 2,
                                 trailSize.width(), trailSize.height()));
        return;
    }
    if (row_) {
        const QSize trailSize = trail->sizeHint();
        const int leadWidth = rect.width() - columnSpacing_ - trailSize.width();
        const int height = rect.height();
        // The lead grows no taller than the row and is centred in it: a height of 30 in 40 starts
        // 5 lower.
        const int leadHeight = std::min(height, itemHeight(lead, leadWidth));
        lead->setGeometry(QRect(rect.x(), rect.y() + (height - leadHeight) / 2, leadWidth, leadHeight));
        // QRect::right() is x + width - 1, hence the + 1: from x 0 and width 320 the trail of 88
        // starts at 232, which is the lead's 220 plus the spacing of 12.
        trail->setGeometry(QRect(rect.right() + 1 - trailSize.width(), rect.y() + (height - trailSize.height()) / 2,
                                 trailSize.width(), trailSize.height()));
        return;
    }
    const int leadHeight = itemHeight(lead, rect.width());
    lead->setGeometry(QRect(rect.x(), rect.y(), rect.width(), leadHeight));
    const int top = rect.y() + leadHeight + rowSpacing_;
    if (stacked_ == Stacked::trailing) {
        // A trail wider than the rect is cut to it, so its left edge does not fall before
        // rect.x().
        const int width = std::min(rect.width(), trail->sizeHint().width());
        trail->setGeometry(QRect(rect.right() + 1 - width, top, width, trail->sizeHint().height()));
    } else {
        // An indent of 24 in 300 leaves 276; a rect narrower than the indent gives 0, not a
        // negative width.
        const int width = std::max(0, rect.width() - indent_);
        trail->setGeometry(QRect(rect.x() + indent_, top, width, itemHeight(trail, width)));
    }
}

}  // namespace quorvi::app
