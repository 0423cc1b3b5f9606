// A title-bar button drawn as a pill: a faint white fill with a hairline border, radius 7, its
// image and text over it in the button's text colour. Never takes keyboard focus. Main thread.
#pragma once

#include <QToolButton>

namespace quorvi::app {

class ProxyPillButton final : public QToolButton {
public:
    // `fillOpacity`: the white fill's opacity, 0..1.
    ProxyPillButton(double fillOpacity, QWidget* parent);

    static constexpr double kCornerRadius = 7;
    static constexpr double kBorderOpacity = 0.16;
    static constexpr double kBorderWidth = 0.5;

    QColor fillColour() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double fillOpacity_;
};

}  // namespace quorvi::app
