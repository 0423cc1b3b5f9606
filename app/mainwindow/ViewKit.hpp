// Small pieces every main-panel view uses: labels that show outside text as plain text, fonts by
// size (a point of the design is a pixel here), the colours that carry a state by its name, the
// status dot and a one-line label that cuts a long text short and tells it whole as its tooltip.
#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QString>
#include <QWidget>

#include <string>
#include <string_view>

namespace quorvi::app {

QString qs(std::string_view text);
// A text for a button or a check box: an "&" in it is shown, not taken for a shortcut's mark.
QString buttonText(std::string_view text);
QLabel* plainLabel(QWidget* parent, bool wrap = false);
QFont pixelFont(double size, QFont::Weight weight = QFont::Normal, bool fixedPitch = false);
// Style sheets and fonts re-polish the widget even when unchanged: these set only a change.
void restyle(QWidget* widget, const QString& styleSheet);
void refont(QWidget* widget, const QFont& font);
// A prominent button filled with a colour, by palette (a style sheet would make every paint of
// its card go through the style sheet's engine); faded while disabled.
void prominentButton(QPushButton* button, const QColor& fill);
// The widget's whole box with rounded corners, filled and outlined (no outline for a width of 0).
// Smoothing the curves of a large box costs more on every paint than all else in its card, so its
// corners are drawn once for each radius and colours, and stretched over any size from then on.
void paintRoundedBox(QPainter& painter, const QWidget& widget, double radius, const QColor& fill,
                     const QColor& edge = QColor(), double edgeWidth = 0);
// A sheet of a fixed width: its height set to what its layout needs at that width (wrapped texts
// included), so that no text is cut short.
void fitSheetHeight(QWidget* sheet, int width);
// "green", "grey", "orange", "blue", "red", "secondary"; anything else reads as grey.
QColor toneColor(std::string_view tone);

class DotView final : public QWidget {
public:
    explicit DotView(QWidget* parent);
    void setTone(std::string_view tone);
    std::string_view tone() const { return tone_; }
    QSize sizeHint() const override { return {7, 7}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string tone_ = "grey";
};

class ElidedLabel final : public QLabel {
public:
    explicit ElidedLabel(QWidget* parent);
    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

}  // namespace quorvi::app
