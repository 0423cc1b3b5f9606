/*
 * Builds the host card's widgets once and then keeps them in step with the models handed to it.
 * The constructor lays out both variants of the controls row and of the last row, and wires the
 * user's actions to the owner's callbacks; apply() writes a model into the widgets and picks which
 * variant is shown. Clicking a host control only runs a callback, so the card's look changes with
 * the next apply(). The last model is kept because the permission warning's click reads it, and
 * the border's name because painting does.
 */
#include "app/mainwindow/ThisDeviceHostCardView.hpp"

#include "app/shell/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

// Auto-raise keeps the button flat until the pointer is over it. It has no text, so its tooltip
// and accessible name come later from cardTip().
QToolButton* cardSymbolButton(QWidget* parent, const char* name, std::string_view symbol) {
    auto* button = new QToolButton(parent);
    button->setObjectName(name);
    button->setAutoRaise(true);
    button->setIcon(SymbolIcon::icon(symbol));
    button->setIconSize(QSize(15, 15));
    return button;
}

// An empty symbol leaves the button with text only, as for the stop button.
QPushButton* cardLargeButton(QWidget* parent, const char* name, std::string_view symbol) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    if (!symbol.empty()) button->setIcon(SymbolIcon::icon(symbol));
    button->setMinimumHeight(30);
    return button;
}

// Writes only what differs, so applying an unchanged model causes no new layout or repaint.
// Leaving out the help clears any tooltip the button had.
void cardTexts(QAbstractButton* button, const std::string& text, const std::string& help = {}) {
    const QString shown = buttonText(text);
    if (button->text() != shown) button->setText(shown);
    const QString tip = qs(help);
    if (button->toolTip() != tip) button->setToolTip(tip);
}

// The tooltip doubles as the record of what was last applied: while it is unchanged, the
// accessible name is left alone too, so the two must be set together.
void cardTip(QToolButton* button, const std::string& help) {
    const QString tip = qs(help);
    if (button->toolTip() == tip) return;
    button->setToolTip(tip);
    // An icon-only button is named by what it does.
    button->setAccessibleName(tip);
}

// Changes one role on a copy of the widget's own palette, which leaves its other colours as they
// were. The comparison avoids the palette change event that setPalette() would send on every
// apply.
void cardInk(QWidget* widget, const QColor& ink) {
    if (widget->palette().color(QPalette::WindowText) == ink) return;
    QPalette inked = widget->palette();
    inked.setColor(QPalette::WindowText, ink);
    widget->setPalette(inked);
}

// The host pill, drawn here rather than by a style sheet (a sheet re-polishes the button at every
// change of the host's state): a capsule, green and outlined while hosting, filled with the
// accent colour otherwise.
class HostPill final : public QPushButton {
public:
    explicit HostPill(QWidget* parent) : QPushButton(parent) {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
    }
    // The first call must get through even for false: running_ already starts as false, and
    // without styled_ the pill would keep no icon and the default font until hosting first
    // started.
    void setRunning(bool running) {
        if (running_ == running && styled_) return;
        styled_ = true;
        running_ = running;
        setIcon(running ? QIcon() : SymbolIcon::icon("power"));
        setFont(pixelFont(running ? 11.5 : 12, QFont::DemiBold));
        // The lead and the font differ between the two states, so the layout has to ask for the
        // size again.
        updateGeometry();
        update();
    }
    // Mirrors the horizontal steps of paintEvent() and must change with them. A running text 60
    // wide asks for 60 + 12 + 20 = 92; painting starts the text at 10 + 12 = 22 and leaves it 92 -
    // 22 - 8 = 62, two pixels more than it needs.
    QSize sizeHint() const override {
        const QFontMetrics metrics(font());
        const int lead = running_ ? 7 + 5 : 12 + 5;
        return {metrics.horizontalAdvance(text()) + lead + 20, std::max(22, metrics.height() + 6)};
    }
    // Equal to the size hint, so the header's layout shortens the title's space before it cuts
    // into the pill's text.
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Draws the whole button without calling the base class, so the style adds no frame or text of
    // its own; the pressed look therefore has to be made here, by darkening the fill.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QColor green = toneColor("green");
        QColor fill = running_ ? green : toneColor("blue");
        if (running_) fill.setAlphaF(0.14);
        if (isDown()) fill = fill.darker(115);
        QColor edge = green;
        // With hosting off the outline is fully transparent, which leaves only the filled capsule
        // visible.
        edge.setAlphaF(running_ ? 0.35 : 0.0);
        // A radius of half the height turns the short sides into half circles.
        paintRoundedBox(painter, *this, (height() - 1) / 2.0, fill, edge, 1);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor ink = running_ ? green : QColor(Qt::white);
        int x = 10;
        const int middle = height() / 2;
        // The dot stands where the power icon would be. Both are centred on the middle line, and
        // each moves x past its own width and a gap of 5, the same lead that sizeHint() counts.
        if (running_) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(green);
            painter.drawEllipse(QRectF(x, middle - 3.5, 7, 7));
            x += 7 + 5;
        } else {
            icon().paint(&painter, QRect(x, middle - 6, 12, 12));
            x += 12 + 5;
        }
        painter.setPen(ink);
        painter.setFont(font());
        painter.drawText(QRect(x, 0, width() - x - 8, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
    }

private:
    bool running_ = false;
    bool styled_ = false;
};

}  // namespace

ThisDeviceHostCardView::ThisDeviceHostCardView(HostCardActions actions, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName("quorvi.home.hostCard");
    // Maximum makes the height hint an upper limit: the card widens with the page but spare height
    // goes elsewhere.
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    auto* headerIcon = new QLabel(this);
    headerIcon->setPixmap(SymbolIcon::icon("macwindow.on.rectangle").pixmap(16, 16));
    title_ = plainLabel(this, true);
    title_->setFont(pixelFont(14.5, QFont::DemiBold));
    pill_ = new HostPill(this);
    pill_->setObjectName("quorvi.home.hostPill");
    header->addWidget(headerIcon);
    header->addSpacing(6);
    // The stretch gives the title all the spare width, which holds the pill at the right edge.
    header->addWidget(title_, 1);
    header->addWidget(pill_);
    column->addLayout(header);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain frame line is drawn in the WindowText colour, so this ink is the divider's colour:
    // black at 31 of 255, about 12 % opaque.
    cardInk(line, QColor(0, 0, 0, 31));
    column->addWidget(line);

    auto* codeColumn = new QVBoxLayout;
    codeColumn->setSpacing(5);
    codeLabel_ = plainLabel(this);
    cardInk(codeLabel_, toneColor("secondary"));
    auto* codeRow = new QHBoxLayout;
    codeRow->setSpacing(10);
    code_ = plainLabel(this);
    code_->setObjectName("quorvi.home.deviceCode");
    code_->setFont(pixelFont(25, QFont::Bold, true));
    // Lets the user select part of the code with the mouse, besides the copy button that takes it
    // through the owner.
    code_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    copyCode_ = cardSymbolButton(this, "quorvi.home.copyCode", "doc.on.doc");
    codeRow->addWidget(code_);
    codeRow->addWidget(copyCode_);
    codeRow->addStretch(1);
    codeColumn->addWidget(codeLabel_);
    codeColumn->addLayout(codeRow);
    column->addLayout(codeColumn);

    auto* pinColumn = new QVBoxLayout;
    pinColumn->setSpacing(5);
    pinLabel_ = plainLabel(this);
    cardInk(pinLabel_, toneColor("secondary"));
    auto* pinRow = new QHBoxLayout;
    pinRow->setSpacing(8);
    mask_ = plainLabel(this);
    mask_->setObjectName("quorvi.home.passwordMask");
    mask_->setFont(pixelFont(18, QFont::Bold, true));
    // The same width as the field below: only one of the two is visible at a time, and equal
    // widths keep the buttons after them from moving when the password is revealed or hidden.
    mask_->setFixedWidth(136);
    mask_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field_ = new QLineEdit(this);
    field_->setObjectName("quorvi.home.passwordField");
    field_->setFont(pixelFont(16, QFont::DemiBold, true));
    field_->setFixedWidth(136);
    reveal_ = cardSymbolButton(this, "quorvi.home.revealPassword", "eye");
    change_ = cardSymbolButton(this, "quorvi.home.changePassword", "arrow.clockwise");
    change_->setFixedWidth(26);
    // The menu opens below the button on a press (no menu arrow beside the symbol).
    menu_ = new QMenu(change_);
    // The actions start without text; apply() names them from the model, so they follow the
    // current language.
    sixDigits_ = menu_->addAction(QString());
    strong_ = menu_->addAction(QString());
    // popup() returns at once instead of waiting for a choice; the choice arrives through the
    // actions' triggered signals. The point (0, height) is the button's lower left corner.
    QObject::connect(change_, &QToolButton::clicked, this,
                     [this] { menu_->popup(change_->mapToGlobal(QPoint(0, change_->height()))); });
    pinRow->addWidget(mask_);
    pinRow->addWidget(field_);
    pinRow->addWidget(reveal_);
    pinRow->addWidget(change_);
    pinRow->addStretch(1);
    pinColumn->addWidget(pinLabel_);
    pinColumn->addLayout(pinRow);
    column->addLayout(pinColumn);

    runningRow_ = new QWidget(this);
    auto* running = new QHBoxLayout(runningRow_);
    running->setContentsMargins(0, 0, 0, 0);
    running->setSpacing(8);
    copyCodePin_ = cardLargeButton(runningRow_, "quorvi.home.copyCodePin", "square.and.arrow.up");
    prominentButton(copyCodePin_, toneColor("green"));
    ticket_ = cardLargeButton(runningRow_, "quorvi.home.directLink", "link");
    stop_ = cardLargeButton(runningRow_, "quorvi.home.stopHost", {});
    // Starts from the button's own palette so that only the text colour becomes red.
    QPalette red = stop_->palette();
    red.setColor(QPalette::ButtonText, toneColor("red"));
    stop_->setPalette(red);
    running->addWidget(copyCodePin_, 1);
    running->addWidget(ticket_);
    running->addWidget(stop_);

    idleRow_ = new QWidget(this);
    auto* idle = new QHBoxLayout(idleRow_);
    idle->setContentsMargins(0, 0, 0, 0);
    idle->setSpacing(10);
    start_ = cardLargeButton(idleRow_, "quorvi.home.startHost", "power.circle.fill");
    start_->setFont(pixelFont(13.5, QFont::DemiBold));
    prominentButton(start_, toneColor("blue"));
    copyInvite_ = cardLargeButton(idleRow_, "quorvi.home.copyInvite", "square.and.arrow.up");
    idle->addWidget(start_, 1);
    idle->addWidget(copyInvite_);
    // The two controls rows, and below the two last rows, swap in place: a change of the host's
    // state lays out only the row it swaps.
    controls_ = new QStackedWidget(this);
    controls_->addWidget(idleRow_);
    controls_->addWidget(runningRow_);
    column->addWidget(controls_);

    statusRow_ = new QWidget(this);
    auto* status = new QHBoxLayout(statusRow_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    statusIcon_ = new QLabel(statusRow_);
    statusIcon_->setFixedSize(13, 13);
    statusText_ = new ElidedLabel(statusRow_);
    statusText_->setObjectName("quorvi.home.hostStatus");
    statusText_->setFont(pixelFont(11));
    cardInk(statusText_, toneColor("secondary"));
    badge_ = plainLabel(statusRow_);
    badge_->setObjectName("quorvi.home.hostLinkBadge");
    badge_->setFont(pixelFont(11, QFont::DemiBold));
    cardInk(badge_, toneColor("blue"));
    status->addWidget(statusIcon_);
    // The status text takes the spare width and is the one to be elided; the badge keeps its full
    // text.
    status->addWidget(statusText_, 1);
    status->addWidget(badge_);

    // The whole warning row is one button with labels laid out inside it, so a click anywhere on
    // the row, or the keyboard, opens the guide.
    warning_ = new QPushButton(this);
    warning_->setObjectName("quorvi.home.permissionWarning");
    warning_->setFlat(true);
    warning_->setCursor(Qt::PointingHandCursor);
    auto* warningRow = new QHBoxLayout(warning_);
    warningRow->setContentsMargins(0, 0, 0, 0);
    warningRow->setSpacing(5);
    warningIcon_ = new QLabel(warning_);
    warningIcon_->setPixmap(SymbolIcon::icon("exclamationmark.shield.fill").pixmap(12, 12));
    warningText_ = new ElidedLabel(warning_);
    warningText_->setFont(pixelFont(11, QFont::Medium));
    cardInk(warningText_, toneColor("orange"));
    // Mouse events pass through the labels to the button beneath, which gets the press and shows
    // the tooltip and cursor for the full row.
    for (QLabel* label : {static_cast<QLabel*>(warningIcon_), static_cast<QLabel*>(warningText_)})
        label->setAttribute(Qt::WA_TransparentForMouseEvents);
    warningRow->addWidget(warningIcon_);
    warningRow->addWidget(warningText_, 1);
    // A push button works out its size from its own text and icon, not from a layout placed inside
    // it. It has neither here, so the height of one text line is secured by hand.
    warning_->setMinimumHeight(warningText_->fontMetrics().height());
    lastRow_ = new QStackedWidget(this);
    lastRow_->addWidget(statusRow_);
    lastRow_->addWidget(warning_);
    column->addWidget(lastRow_);

    // Wraps a callback so that an unset one does nothing. The returned lambda holds a reference to
    // the std::function, not a copy, so it may only be given members of actions_: they live as
    // long as the view, and the connections end with it because it is their context object. A
    // temporary would be gone by the first click.
    const auto call = [](const std::function<void()>& action) {
        return [&action] {
            if (action) action();
        };
    };
    // The pill, the start button and the stop button share one toggle; which way it goes is up to
    // the callback, since the view passes no direction.
    QObject::connect(pill_, &QPushButton::clicked, this, call(actions_.toggleHost));
    QObject::connect(start_, &QPushButton::clicked, this, call(actions_.toggleHost));
    QObject::connect(stop_, &QPushButton::clicked, this, call(actions_.toggleHost));
    QObject::connect(copyCode_, &QToolButton::clicked, this, call(actions_.copyCode));
    QObject::connect(copyInvite_, &QPushButton::clicked, this, call(actions_.copyInvitation));
    // Both variants of the controls row copy the same invitation, under different labels.
    QObject::connect(copyCodePin_, &QPushButton::clicked, this, call(actions_.copyInvitation));
    QObject::connect(ticket_, &QPushButton::clicked, this, call(actions_.copyTicket));
    QObject::connect(reveal_, &QToolButton::clicked, this, call(actions_.toggleReveal));
    // textEdited is sent for the user's typing and not for setText(), so a password written by
    // apply() is never reported back as an edit.
    QObject::connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (actions_.editPassword) actions_.editPassword(text.toStdString());
    });
    // The flag tells the two menu entries apart: false asks for the six-digit password, true for
    // the strong one.
    QObject::connect(sixDigits_, &QAction::triggered, this, [this] {
        if (actions_.regeneratePassword) actions_.regeneratePassword(false);
    });
    QObject::connect(strong_, &QAction::triggered, this, [this] {
        if (actions_.regeneratePassword) actions_.regeneratePassword(true);
    });
    // The model is read at the click, not when connecting, so the flag is that of the latest
    // apply(). A click after the warning has gone from the model does nothing.
    QObject::connect(warning_, &QPushButton::clicked, this, [this] {
        if (model_.warning && actions_.openPermissionGuide)
            actions_.openPermissionGuide(model_.warning->startHostWhenReady);
    });
}

void ThisDeviceHostCardView::apply(const HostCardModel& model) {
    // Kept whole for the warning's click handler, which needs the current startHostWhenReady.
    model_ = model;
    title_->setText(qs(model.title));
    // The pill's tone is the only sign of a running host taken here, so it must stay "green"
    // exactly while hosting.
    const bool on = model.pill.tone == "green";
    cardTexts(pill_, model.pill.text);
    pill_->setAccessibleName(qs(model.pill.text));
    // The constructor creates pill_ as a HostPill, which this cast relies on. That class is local
    // to this file.
    static_cast<HostPill*>(pill_)->setRunning(on);
    // paintEvent() picks its colours from border_, so a repaint is asked for only when the name
    // changes.
    if (border_ != model.border) {
        border_ = model.border;
        update();
    }

    codeLabel_->setText(qs(model.codeLabel));
    code_->setText(qs(model.code));
    cardTip(copyCode_, model.copyCodeHelp);
    copyCode_->setEnabled(model.copiesEnabled);

    pinLabel_->setText(qs(model.pinLabel));
    const HostPasswordModel& password = model.password;
    mask_->setVisible(!password.revealed);
    field_->setVisible(password.revealed);
    if (password.revealed) {
        // setText() moves the cursor to the end and drops the selection and undo history. When the
        // user's own typing comes back in a model the texts are equal, and skipping the write
        // leaves the cursor in the middle of the password where it was.
        if (field_->text() != qs(password.text)) {
            // Keeps a value that came from the owner from going out again as a change of the
            // field.
            const QSignalBlocker blocker(field_);
            field_->setText(qs(password.text));
        }
        field_->setPlaceholderText(qs(password.placeholder));
        field_->setAccessibleName(qs(model.pinLabel));
        // While hosting, a revealed password can be seen but is both read-only and greyed out.
        field_->setReadOnly(!password.editable);
        field_->setEnabled(password.editable);
        mask_->clear();
    } else {
        mask_->setText(qs(password.text));
        mask_->setAccessibleName(qs(model.pinLabel));
    }
    // The symbol's name is remembered so that the icon is made again only when the eye changes to
    // the crossed one or back.
    if (revealSymbol_ != password.toggleSymbol) {
        revealSymbol_ = password.toggleSymbol;
        reveal_->setIcon(SymbolIcon::icon(revealSymbol_));
    }
    cardTip(reveal_, password.toggleHelp);
    // The model has no change menu while hosting; the button is then hidden and its old texts stay
    // until a model brings new ones.
    change_->setVisible(model.changeMenu.has_value());
    if (model.changeMenu) {
        cardTip(change_, model.changeMenu->help);
        sixDigits_->setText(qs(model.changeMenu->sixDigits));
        strong_->setText(qs(model.changeMenu->strong));
    }

    // The page is chosen before its texts are written, and only the controls present in the model
    // are updated. The other row keeps stale texts unseen, and gets fresh ones from the same model
    // that brings it back.
    controls_->setCurrentWidget(model.running ? runningRow_ : idleRow_);
    if (model.running) {
        cardTexts(copyCodePin_, model.running->copyCodePin);
        // Copying the invitation needs a real device code in either row, so both buttons follow
        // the same flag as the copy button beside the code.
        copyCodePin_->setEnabled(model.copiesEnabled);
        cardTexts(ticket_, model.running->ticket, model.running->ticketHelp);
        cardTexts(stop_, model.running->stop, model.running->stopHelp);
    }
    if (model.idle) {
        cardTexts(start_, model.idle->start);
        cardTexts(copyInvite_, model.idle->copyInvite, model.idle->copyInviteHelp);
        copyInvite_->setEnabled(model.copiesEnabled);
    }

    // A warning takes the place of the status line. The cast gives both branches of the
    // conditional one common type.
    lastRow_->setCurrentWidget(model.warning ? static_cast<QWidget*>(warning_) : statusRow_);
    if (model.status) {
        if (statusSymbol_ != model.status->symbol) {
            statusSymbol_ = model.status->symbol;
            statusIcon_->setPixmap(SymbolIcon::icon(statusSymbol_).pixmap(12, 12));
        }
        statusText_->setFullText(qs(model.status->text));
        // Hiding the badge, rather than only emptying it, also removes its spacing, so the status
        // text can use the full width.
        badge_->setVisible(model.status->badge.has_value());
        badge_->setText(model.status->badge ? qs(*model.status->badge) : QString());
    }
    if (model.warning) {
        warningText_->setFullText(qs(model.warning->text));
        // The button itself has no text, so a screen reader gets the whole, unelided warning from
        // here.
        warning_->setAccessibleName(qs(model.warning->text));
    }
}

// Paints the card's background and border without QFrame's own frame. While hosting the line is
// green, stronger (0.42 against 0.08 opacity) and thicker (1.4 against 1.0); otherwise it is a
// faint tint of the text colour, which follows the palette.
void ThisDeviceHostCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const bool green = border_ == "green";
    QColor ink = green ? toneColor("green") : palette().color(QPalette::WindowText);
    ink.setAlphaF(green ? 0.42 : 0.08);
    paintRoundedBox(painter, *this, 14, palette().color(QPalette::Base), ink, green ? 1.4 : 1.0);
}

}  // namespace quorvi::app
