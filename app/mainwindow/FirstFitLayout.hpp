// Two pieces side by side while their size hints fit the width, else the second under the first:
// right-aligned, or indented from the leading edge. While the second is hidden the first has it all.
#pragma once

#include <QLayout>

namespace quorvi::app {

class FirstFitLayout final : public QLayout {
public:
    enum class Stacked { trailing, indented };
    FirstFitLayout(QWidget* lead, QWidget* trail, int rowSpacing, int columnSpacing, Stacked stacked, int indent,
                   QWidget* parent);
    ~FirstFitLayout() override;

    // Whether the last geometry took the one-row form.
    bool isRow() const { return row_; }
    // The one-row form with the second piece right after the first (badges), not at the far end.
    void setPacked(bool packed) { packed_ = packed; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fits(int width) const;
    static int itemHeight(QLayoutItem* item, int width);

    QList<QLayoutItem*> items_;
    int rowSpacing_;
    int columnSpacing_;
    Stacked stacked_;
    int indent_;
    bool row_ = true;
    bool packed_ = false;
};

}  // namespace quorvi::app
