// The buttons of a saved-device card in one row while they fit, else on as many rows as they need:
// each row gives what its buttons leave over to those that stretch (horizontal policy Expanding).
#pragma once

#include <QLayout>
#include <QList>

namespace quorvi::app {

class CardButtonRow final : public QLayout {
public:
    explicit CardButtonRow(int spacing, QWidget* parent = nullptr);
    ~CardButtonRow() override;

    // How many rows the buttons took at the last layout.
    int rows() const { return rows_; }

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
    int arrange(const QRect& rect, bool apply) const;

    QList<QLayoutItem*> items_;
    int spacing_;
    mutable int rows_ = 0;
};

}  // namespace quorvi::app
