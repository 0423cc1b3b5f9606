// A grid of adaptive columns: as many columns of at least the minimum width as the width holds
// (one at the least), each as wide as the row allows up to the maximum width, the same spacing
// between columns and between rows, and the grid centred when its columns reach their maximum.
// Items fill their cell's width and stand centred in their row's height. Hidden items take no cell.
#pragma once

#include <QLayout>
#include <QList>
#include <QWidget>

#include <vector>

namespace quorvi::app {

class FlowLayout final : public QLayout {
public:
    // A cell kept for an item not built yet: it takes its place at an estimated height.
    class Placeholder final : public QLayoutItem {
    public:
        explicit Placeholder(int height) : height_(height) {}
        QSize sizeHint() const override { return {0, height_}; }
        QSize minimumSize() const override { return {0, height_}; }
        QSize maximumSize() const override { return {QWIDGETSIZE_MAX, height_}; }
        Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
        bool isEmpty() const override { return false; }
        void setGeometry(const QRect& rect) override { rect_ = rect; }
        QRect geometry() const override { return rect_; }

    private:
        int height_;
        QRect rect_;
    };

    FlowLayout(int minColumnWidth, int maxColumnWidth, int spacing, QWidget* parent = nullptr);
    ~FlowLayout() override;

    // The columns and their width for a width inside the margins.
    struct Columns {
        int count = 1;
        int width = 0;
    };
    Columns columnsFor(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    // Puts `item` in the place of the item at `index` and hands that one back.
    QLayoutItem* replaceAt(int index, QLayoutItem* item);
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;
    void invalidate() override;

private:
    // Lays the items out in `rect` (only measures when `apply` is false); returns the height used.
    int arrange(const QRect& rect, bool apply) const;

    // The items' heights at one column width, kept until an item or the layout changes: a drawer
    // drag resizes the grid's viewport many times a second at the same width.
    mutable int cachedColumnWidth_ = -1;
    mutable std::vector<int> cachedHeights_;
    QList<QLayoutItem*> items_;
    int minColumnWidth_;
    int maxColumnWidth_;
    int spacing_;
};

}  // namespace quorvi::app
