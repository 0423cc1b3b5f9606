/*
 * Lays the visible items out in rows of equally wide columns, in list order. arrange() serves both
 * heightForWidth(), which only measures, and setGeometry(), which also places, so both follow the
 * same arithmetic. It takes the columns from columnsFor() and the item heights from a cache that
 * invalidate() drops, which is why adding, taking and replacing an item each call invalidate().
 */
#include "app/mainwindow/FlowLayout.hpp"

#include <QWidget>

#include <algorithm>

namespace quorvi::app {
namespace {

int itemHeight(QLayoutItem* item, int width) {
    return item->hasHeightForWidth() ? item->heightForWidth(width) : item->sizeHint().height();
}

}  // namespace

// A minimum of at least 1 and a spacing of at least 0 keep the divisor in columnsFor() positive.
// minColumnWidth_ must stay declared before maxColumnWidth_, whose initialiser reads it.
FlowLayout::FlowLayout(int minColumnWidth, int maxColumnWidth, int spacing, QWidget* parent)
    : QLayout(parent),
      minColumnWidth_(std::max(1, minColumnWidth)),
      maxColumnWidth_(std::max(minColumnWidth_, maxColumnWidth)),
      spacing_(std::max(0, spacing)) {}

FlowLayout::~FlowLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

FlowLayout::Columns FlowLayout::columnsFor(int width) const {
    // n columns need n - 1 gaps, hence the added spacing. With minimum 200, maximum 300 and
    // spacing 10, width 650 gives 660 / 210 = 3 columns of (650 - 20) / 3 = 210; width 350 gives
    // one column, cut from 350 to 300.
    const int count = std::max(1, (width + spacing_) / (minColumnWidth_ + spacing_));
    const int each = (width - (count - 1) * spacing_) / count;
    return {count, std::clamp(each, 0, maxColumnWidth_)};
}

void FlowLayout::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int FlowLayout::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* FlowLayout::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* FlowLayout::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

// The old item passes to the caller, who then has to delete or keep it. A bad index returns null
// and leaves `item` with the caller.
QLayoutItem* FlowLayout::replaceAt(int index, QLayoutItem* item) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* old = items_[index];
    items_[index] = item;
    invalidate();
    return old;
}

QSize FlowLayout::sizeHint() const {
    const QMargins m = contentsMargins();
    const int width = minColumnWidth_ + m.left() + m.right();
    return {width, heightForWidth(width)};
}

// The height is the margins alone, as the real one depends on the width and comes from
// heightForWidth().
QSize FlowLayout::minimumSize() const {
    const QMargins m = contentsMargins();
    return {minColumnWidth_ + m.left() + m.right(), m.top() + m.bottom()};
}

int FlowLayout::heightForWidth(int width) const {
    return arrange(QRect(0, 0, width, 0), false);
}

void FlowLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

void FlowLayout::invalidate() {
    cachedColumnWidth_ = -1;
    cachedHeights_.clear();
    QLayout::invalidate();
}

int FlowLayout::arrange(const QRect& rect, bool apply) const {
    const QMargins m = contentsMargins();
    const QRect area = rect.marginsRemoved(m);
    const Columns columns = columnsFor(area.width());
    const int gridWidth = columns.count * columns.width + (columns.count - 1) * spacing_;
    // One column of 300 in an area of 350 starts 25 in; pixels lost to the division in
    // columnsFor() are shared out the same way.
    const int left = area.left() + std::max(0, (area.width() - gridWidth) / 2);

    std::vector<QLayoutItem*> shown;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) shown.push_back(item);
    // The heights run parallel to `shown`, not to items_, so a changed number of visible items
    // forces a new measuring too.
    if (cachedColumnWidth_ != columns.width || cachedHeights_.size() != shown.size()) {
        cachedHeights_.clear();
        for (QLayoutItem* item : shown) cachedHeights_.push_back(itemHeight(item, columns.width));
        cachedColumnWidth_ = columns.width;
    }
    int y = area.top();
    for (std::size_t start = 0; start < shown.size(); start += static_cast<std::size_t>(columns.count)) {
        const std::size_t end = std::min(shown.size(), start + static_cast<std::size_t>(columns.count));
        int rowHeight = 0;
        std::vector<int> heights;
        for (std::size_t i = start; i < end; ++i) {
            heights.push_back(cachedHeights_[i]);
            rowHeight = std::max(rowHeight, heights.back());
        }
        if (apply)
            for (std::size_t i = start; i < end; ++i) {
                const int column = static_cast<int>(i - start);
                const int h = heights[i - start];
                // In a row of heights 40 and 60 the shorter item starts 10 lower.
                shown[i]->setGeometry(QRect(left + column * (columns.width + spacing_), y + (rowHeight - h) / 2,
                                            columns.width, h));
            }
        y += rowHeight + spacing_;
    }
    // The loop adds a gap after each row, so the last is taken back: two rows of 60 with spacing
    // 10 make 130, not 140.
    if (!shown.empty()) y -= spacing_;
    return y - area.top() + m.top() + m.bottom();
}

}  // namespace quorvi::app
