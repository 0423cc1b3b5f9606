/*
 * Lays out a card's buttons left to right, breaking into further rows when the width runs out. The
 * size queries and the real layout share one routine, `arrange`, which either only measures the
 * height for a width or also places the items, so the height reported and the rows drawn follow
 * the same breaks. Items that report themselves empty, such as hidden buttons, take neither room
 * nor spacing.
 */
#include "app/devicebook/views/CardButtonRow.hpp"

#include <QWidget>

#include <algorithm>
#include <vector>

namespace quorvi::app {

CardButtonRow::CardButtonRow(int spacing, QWidget* parent) : QLayout(parent), spacing_(std::max(0, spacing)) {
    setContentsMargins(0, 0, 0, 0);
}

// The layout owns its items, so whatever is still held is deleted here; an item handed out by
// `takeAt` belongs to the caller.
CardButtonRow::~CardButtonRow() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void CardButtonRow::addItem(QLayoutItem* item) {
    items_.append(item);
    invalidate();
}

int CardButtonRow::count() const { return static_cast<int>(items_.size()); }

QLayoutItem* CardButtonRow::itemAt(int index) const {
    return index >= 0 && index < items_.size() ? items_.at(index) : nullptr;
}

QLayoutItem* CardButtonRow::takeAt(int index) {
    if (index < 0 || index >= items_.size()) return nullptr;
    QLayoutItem* item = items_.takeAt(index);
    invalidate();
    return item;
}

QSize CardButtonRow::sizeHint() const {
    int width = 0;
    int height = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        width += (width ? spacing_ : 0) + item->sizeHint().width();
        height = std::max(height, item->sizeHint().height());
    }
    return {width, height};
}

// The narrowest width is that of the widest button, and the height is what the wrapped rows need
// at that width.
QSize CardButtonRow::minimumSize() const {
    int width = 0;
    for (QLayoutItem* item : items_)
        if (!item->isEmpty()) width = std::max(width, item->sizeHint().width());
    return {width, heightForWidth(width)};
}

int CardButtonRow::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

void CardButtonRow::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int CardButtonRow::arrange(const QRect& rect, bool apply) const {
    std::vector<std::vector<QLayoutItem*>> lines(1);
    int used = 0;
    for (QLayoutItem* item : items_) {
        if (item->isEmpty()) continue;
        const int w = item->sizeHint().width();
        // With 200 to fill, spacing 8 and buttons of 90, 80 and 70, the first two use 178 and the
        // third would reach 256, so it opens a new row. A row's first button is accepted at any
        // width, which keeps rows from being empty.
        if (!lines.back().empty() && used + spacing_ + w > rect.width()) {
            lines.emplace_back();
            used = 0;
        }
        used += (lines.back().empty() ? 0 : spacing_) + w;
        lines.back().push_back(item);
    }
    if (lines.back().empty()) lines.pop_back();
    rows_ = static_cast<int>(lines.size());
    int y = rect.top();
    for (const auto& line : lines) {
        int natural = 0;
        int height = 0;
        int stretching = 0;
        for (QLayoutItem* item : line) {
            natural += item->sizeHint().width();
            height = std::max(height, item->sizeHint().height());
            if (item->widget() && item->widget()->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding) ++stretching;
        }
        natural += spacing_ * static_cast<int>(line.size() - 1);
        const int extra = std::max(0, rect.width() - natural);
        int x = rect.left();
        int handedOut = 0;
        for (QLayoutItem* item : line) {
            int w = item->sizeHint().width();
            if (stretching && item->widget() && item->widget()->sizePolicy().horizontalPolicy() == QSizePolicy::Expanding) {
                // Dividing what is left by the stretching buttons still to come loses nothing to
                // rounding: 10 over three buttons gives 3, 3 and 4.
                const int share = (extra - handedOut) / stretching--;
                handedOut += share;
                w += share;
            }
            // A button wider than the whole row is cut to the row's width.
            w = std::min(w, rect.width());
            if (apply) item->setGeometry(QRect(x, y, w, height));
            x += w + spacing_;
        }
        y += height + spacing_;
    }
    if (!lines.empty()) y -= spacing_;
    return y - rect.top();
}

}  // namespace quorvi::app
