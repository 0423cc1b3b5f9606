/*
 * Builds the widgets that settings pages are assembled from and keeps their text and state up to
 * date. The builders create named child widgets and layouts, mostly without text, and the setters
 * fill the text in later, comparing first so that a refresh with the same value changes nothing.
 * User clicks reach the page through callbacks hung on Qt's clicked signal, while showChecked and
 * select change what is shown without running them. Widgets belong to their Qt parent, so the raw
 * pointers handed out must not be deleted or used after that parent is gone.
 */
#include "app/settingsviews/SettingsKit.hpp"

#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/WrapLabel.hpp"

#include <QButtonGroup>
#include <QEvent>
#include <QMouseEvent>

namespace quorvi::app {
namespace {

// The text of a check box: a click on it is a click on the box.
class CheckBoxText final : public QLabel {
public:
    CheckBoxText(QCheckBox* box, QWidget* parent) : QLabel(parent), box_(box) {
        // Plain text stops a string that contains markup characters from being rendered as rich
        // text.
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // Letting go outside the label cancels the click, as it does on a real button. click()
        // toggles the box and emits its clicked signal, so the callback given to onClicked runs
        // just as it would for the box itself.
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && box_->isEnabled())
            box_->click();
    }

private:
    QCheckBox* box_;
};

}  // namespace

// The heading and the box are siblings inside the frame, and the constructor installs the frame's
// layout and adds both to it. The frame must therefore arrive without a layout of its own.
SettingsGroupBox::SettingsGroupBox(QWidget* frame, const char* objectName) : QGroupBox(frame) {
    setObjectName(objectName);
    heading_ = new WrapLabel(frame);
    heading_->setObjectName(QString::fromLatin1(objectName) + ".title");
    // A group without a title shows its box alone.
    heading_->hide();
    auto* stack = new QVBoxLayout(frame);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(4);
    stack->addWidget(heading_);
    stack->addWidget(this);
}

// An empty title hides the heading, so it takes no space above the box, and clears the accessible
// name too.
void SettingsGroupBox::setHeading(const QString& title) {
    if (heading_->text() != title) heading_->setText(title);
    heading_->setVisible(!title.isEmpty());
    if (accessibleName() != title) setAccessibleName(title);
}

SettingsGroup settingsGroup(QWidget* parent, const char* objectName, int spacing) {
    auto* frame = new QWidget(parent);
    frame->setObjectName(QString::fromLatin1(objectName) + ".frame");
    auto* box = new SettingsGroupBox(frame, objectName);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(spacing);
    // Rows stay together at the top when the box is taller than its content.
    column->setAlignment(Qt::AlignTop);
    return {frame, box, column};
}

QLabel* captionLabel(QWidget* parent, int captionWidth) {
    QLabel* caption = plainLabel(parent, true);
    caption->setFixedWidth(captionWidth);
    caption->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return caption;
}

// The returned row has no parent yet: the caller must add it to a layout, which then takes
// ownership. Whatever `caption` pointed to before is overwritten.
QHBoxLayout* captionRow(QWidget* parent, QLabel*& caption, int captionWidth) {
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    caption = captionLabel(parent, captionWidth);
    row->addWidget(caption);
    return row;
}

void setCaptionText(QLabel* caption, const QString& text) {
    if (caption->text() == text) return;
    caption->setText(text);
    // The caption's width is fixed, so heightForWidth gives the height its wrapped lines need. It
    // is computed again for each new text, which lets the minimum shrink as well as grow.
    caption->setMinimumHeight(caption->heightForWidth(caption->width()));
}

WrappingCheckBox::WrappingCheckBox(QWidget* parent, const char* objectName) : QWidget(parent) {
    setObjectName(objectName);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // The box has no text of its own. It is created before the label because the label keeps a
    // pointer to it.
    box_ = new QCheckBox(this);
    box_->setObjectName(QString::fromLatin1(objectName) + ".box");
    label_ = new CheckBoxText(box_, this);
    label_->setObjectName(QString::fromLatin1(objectName) + ".text");
    // Top alignment keeps the box beside the first line when the text wraps to several; the
    // label's stretch of 1 gives it the remaining width.
    row->addWidget(box_, 0, Qt::AlignTop);
    row->addWidget(label_, 1);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

void WrappingCheckBox::setText(const QString& text) {
    if (label_->text() == text) return;
    label_->setText(text);
    box_->setAccessibleName(text);
}

void WrappingCheckBox::showChecked(bool checked) {
    // setChecked would emit toggled. The blocker silences the box until the end of this function,
    // then restores its earlier state.
    const QSignalBlocker quiet(box_);
    box_->setChecked(checked);
}

void WrappingCheckBox::onClicked(std::function<void(bool)> clicked) {
    // clicked fires for user clicks and for click(), not for setChecked, so showChecked never
    // comes back through here. Each call adds a connection instead of replacing the last one, and
    // `clicked` must hold a callable because it is invoked without a test.
    QObject::connect(box_, &QCheckBox::clicked, this, [clicked = std::move(clicked)](bool checked) { clicked(checked); });
}

void WrappingCheckBox::changeEvent(QEvent* event) {
    // Dimmed with the box.
    if (event->type() == QEvent::EnabledChange) label_->setEnabled(isEnabled());
    QWidget::changeEvent(event);
}

SegmentedPicker::SegmentedPicker(QWidget* parent, const char* objectName, int count, int maximumWidth)
    : QWidget(parent) {
    setObjectName(objectName);
    setMaximumWidth(maximumWidth);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* group = new QButtonGroup(this);
    // The group unchecks the previous segment when another is chosen, and a click on the checked
    // segment leaves it checked.
    group->setExclusive(true);
    for (int i = 0; i < count; ++i) {
        auto* segment = new QPushButton(this);
        segment->setObjectName(QString::fromLatin1(objectName) + "." + QString::number(i));
        segment->setCheckable(true);
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        group->addButton(segment, i);
        row->addWidget(segment);
        segments_.push_back(segment);
        // chosen_ is looked up at click time, so onChosen may be called after construction, and a
        // later call replaces the earlier callback. Clicking the segment already selected still
        // emits clicked and reports its index again.
        QObject::connect(segment, &QPushButton::clicked, this, [this, i] {
            if (chosen_) chosen_(i);
        });
    }
}

void SegmentedPicker::setText(int index, const QString& text) {
    // segment() uses at(), so an index outside 0 to count() - 1 throws std::out_of_range.
    setButtonIfChanged(this->segment(index), text);
}

// chosen_ does not run here, since setChecked never emits clicked. Going from segment 0 to 2, the
// exclusive group keeps 0 checked until 2 is set and then clears it.
void SegmentedPicker::select(int index) {
    for (int i = 0; i < count(); ++i) {
        const QSignalBlocker quiet(segments_[static_cast<std::size_t>(i)]);
        segments_[static_cast<std::size_t>(i)]->setChecked(i == index);
    }
}

int SegmentedPicker::selected() const {
    for (int i = 0; i < count(); ++i)
        if (segments_[static_cast<std::size_t>(i)]->isChecked()) return i;
    // No segment is checked after construction, so this is the answer until the first select or
    // click.
    return -1;
}

QLabel* betaVersionTag(QWidget* parent) {
    QLabel* tag = plainLabel(parent);
    tag->setObjectName("quorvi.settings.beta");
    tag->setText("BETA");
    tag->setFont(pixelFont(9.5, QFont::Black, true));
    tag->setStyleSheet("color: #ff9500; background: rgba(255,149,0,0.16); border: 1px solid rgba(255,149,0,0.45);"
                       "border-radius: 7px; padding: 2px 6px;");
    tag->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return tag;
}

QVBoxLayout* scrollingPage(QWidget* page, QScrollArea*& scroll, int spacing, bool fill) {
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    scroll = new QScrollArea(page);
    // The scroll area's name is built from the page's, so the page must be named before this call.
    scroll->setObjectName(page->objectName() + ".scroll");
    // The content follows the viewport's width, so long texts can wrap instead of needing the
    // horizontal bar that is turned off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* content = new QWidget(scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(spacing);
    if (!fill) column->setAlignment(Qt::AlignTop);
    // The content already has its layout here; QScrollArea needs it in place before setWidget to
    // size the content properly.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

QString l10nText(std::string_view key) { return qs(L10n::t(key)); }

QString literalAmpersands(const QString& text) {
    QString literal = text;
    return literal.replace(QLatin1Char('&'), QLatin1String("&&"));
}

void setLabelIfChanged(QLabel* label, const QString& text) {
    if (label->text() != text) label->setText(text);
}

void setButtonIfChanged(QPushButton* button, const QString& text) {
    const QString literal = literalAmpersands(text);
    // The button stores the doubled form, so the comparison must use it too: "A & B" is held as "A
    // && B", and comparing the raw text would set it again on every refresh.
    if (button->text() != literal) button->setText(literal);
}

void setAccessibleNameIfChanged(QWidget* widget, const QString& name) {
    if (widget->accessibleName() != name) widget->setAccessibleName(name);
}

void setToolTipIfChanged(QWidget* widget, const QString& tip) {
    if (widget->toolTip() != tip) widget->setToolTip(tip);
}

QPushButton* smallButton(QWidget* parent, const char* objectName, bool prominent, bool mini) {
    auto* button = new QPushButton(parent);
    button->setObjectName(objectName);
    button->setFont(pixelFont(mini ? 10.5 : 11.5, prominent ? QFont::DemiBold : QFont::Normal));
    // The plain QPushButton rule covers all states, so without the disabled rule the button would
    // keep its full colour when it cannot be pressed.
    if (prominent)
        button->setStyleSheet("QPushButton { background: #0a84ff; color: white; border-radius: 5px; padding: 3px 10px; }"
                              "QPushButton:disabled { background: rgba(10,132,255,0.45); }");
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

}  // namespace quorvi::app
