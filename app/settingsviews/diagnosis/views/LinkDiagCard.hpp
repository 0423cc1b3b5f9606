// The one card of the Link Check page: padding, the full width (and height when asked), a rounded
// fill with an optional tint over it and a one-point border in the tint or the text colour.
#pragma once

#include <QColor>
#include <QFrame>

#include <optional>

namespace quorvi::app {

class LinkDiagCard final : public QFrame {
public:
    LinkDiagCard(std::optional<QColor> tint, double strokeOpacity, int padding, bool fillHeight, QWidget* parent);
    const std::optional<QColor>& tint() const { return tint_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> tint_;
    double strokeOpacity_;
};

}  // namespace quorvi::app
