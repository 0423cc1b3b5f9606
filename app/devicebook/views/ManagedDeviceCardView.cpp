/*
 * Shows one saved device as a card whose widgets are built once and then updated in place. show()
 * stores the device, session and callbacks, and render() takes a session snapshot, has the
 * presenter turn it into a model and applies that to the widgets. Updates skip work where a value
 * is unchanged, which matters because a connecting card renders again every second. Clicks go back
 * out through the stored callbacks, which are copied before they are called.
 */
#include "app/devicebook/views/ManagedDeviceCardView.hpp"

#include "app/shell/SymbolIcon.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <chrono>

namespace quorvi::app {
namespace {

constexpr Duration kCardTick = std::chrono::seconds(1);

// Handles both label kinds. An elided label is compared by its full text, since what it displays
// may be shortened.
void cardText(QLabel* label, const std::string& text) {
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
        // Its size hint is its whole text's: the layout hears of a new one.
        if (elided->fullText() == qs(text)) return;
        elided->setFullText(qs(text));
        elided->updateGeometry();
        return;
    }
    if (label->text() != qs(text)) label->setText(qs(text));
}

QColor accentColor(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

// Text in a colour of its own (a palette: style sheets cost every one of 500 cards a restyle).
void ink(QWidget* widget, const QColor& color) {
    // Both roles are compared, as labels draw with WindowText and buttons with ButtonText. If they
    // already match, setPalette() and the change events it causes are skipped.
    QPalette palette = widget->palette();
    if (palette.color(QPalette::WindowText) == color && palette.color(QPalette::ButtonText) == color) return;
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// A label on a rounded fill: the group capsule and the icon tile.
class FilledLabel final : public QLabel {
public:
    // Plain text makes a group tag that contains markup appear literally instead of being
    // interpreted.
    FilledLabel(double radius, QWidget* parent) : QLabel(parent), radius_(radius) { setTextFormat(Qt::PlainText); }
    void setFill(const QColor& fill) {
        if (fill == fill_) return;
        fill_ = fill;
        update();
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // Limits the radius to half the height: 8 on a label 14 high becomes 7, a full capsule,
        // while the 38-point tile keeps its 10.
        const double r = std::min(radius_, height() / 2.0);
        path.addRoundedRect(QRectF(rect()), r, r);
        painter.fillPath(path, fill_);
        // QLabel::paintEvent opens its own painter on this widget, and only one may be active at a
        // time, so this one must end first. The base call then draws the text or pixmap over the
        // fill.
        painter.end();
        QLabel::paintEvent(event);
    }

private:
    double radius_;
    QColor fill_{Qt::transparent};
};

}  // namespace

// Creates the fixed structure and the connections. Texts, colours that depend on state and the
// action buttons wait for the first render().
ManagedDeviceCardView::ManagedDeviceCardView(Timers& timers, QWidget* parent) : QFrame(parent), timers_(timers) {
    setObjectName("quorvi.devices.card");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(11);

    auto* identity = new QHBoxLayout;
    identity->setSpacing(10);
    iconTile_ = new FilledLabel(10, this);
    iconTile_->setFixedSize(38, 38);
    iconTile_->setAlignment(Qt::AlignCenter);
    identity->addWidget(iconTile_, 0, Qt::AlignTop);
    auto* names = new QVBoxLayout;
    names->setSpacing(2);
    auto* aliasRow = new QHBoxLayout;
    aliasRow->setSpacing(6);
    auto* alias = new ElidedLabel(this);
    alias_ = alias;
    // The font set here also decides the width the layout reserves for the alias.
    alias_->setFont(pixelFont(14.5, QFont::Bold));
    // As wide as its text while the row has room, cut short when it has not.
    alias_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    aliasRow->addWidget(alias_, 0);
    auto* group = new FilledLabel(8, this);
    group_ = group;
    group_->setFont(pixelFont(10, QFont::Medium));
    group_->setContentsMargins(6, 1, 6, 1);
    QColor groupFill = toneColor("secondary");
    groupFill.setAlphaF(0.14);
    group->setFill(groupFill);
    aliasRow->addWidget(group_, 0);
    aliasRow->addStretch(1);
    names->addLayout(aliasRow);
    auto* target = new ElidedLabel(this);
    target_ = target;
    target_->setFont(pixelFont(11.5, QFont::Normal, true));
    ink(target_, toneColor("secondary"));
    names->addWidget(target_);
    identity->addLayout(names, 1);
    star_ = new QToolButton(this);
    star_->setAutoRaise(true);
    star_->setObjectName("quorvi.devices.card.star");
    // The callback is copied because running it may lead to show(), which replaces actions_ during
    // the call.
    connect(star_, &QToolButton::clicked, this, [this] {
        if (const auto toggle = actions_.toggleStar) toggle();
    });
    identity->addWidget(star_, 0, Qt::AlignTop);
    menuButton_ = new QToolButton(this);
    menuButton_->setObjectName("quorvi.devices.card.menu");
    menuButton_->setAutoRaise(true);
    menuButton_->setIcon(SymbolIcon::icon("ellipsis.circle"));
    menuButton_->setFixedWidth(20);
    // Parented to the button, so the menu is destroyed with it.
    menu_ = new QMenu(menuButton_);
    // popup() returns at once, unlike exec(). The menu opens at the button's lower left corner,
    // converted to screen coordinates.
    connect(menuButton_, &QToolButton::clicked, this,
            [this] { menu_->popup(menuButton_->mapToGlobal(QPoint(0, menuButton_->height()))); });
    // The actions start with empty texts; render() fills them in the current language.
    diagnoseAction_ = menu_->addAction(SymbolIcon::icon("waveform.path.ecg"), QString());
    menu_->addSeparator();
    editAction_ = menu_->addAction(QString());
    copyAction_ = menu_->addAction(QString());
    menu_->addSeparator();
    removeAction_ = menu_->addAction(QString());
    connect(diagnoseAction_, &QAction::triggered, this, [this] { run(DeviceCardAction::diagnose); });
    connect(editAction_, &QAction::triggered, this, [this] { run(DeviceCardAction::edit); });
    connect(copyAction_, &QAction::triggered, this, [this] {
        if (const auto copy = actions_.copyAddress) copy();
    });
    connect(removeAction_, &QAction::triggered, this, [this] {
        if (const auto remove = actions_.remove) remove();
    });
    identity->addWidget(menuButton_, 0, Qt::AlignTop);
    column->addLayout(identity);

    auto* statusRow = new QHBoxLayout;
    statusRow->setSpacing(6);
    dot_ = new DotView(this);
    statusRow->addWidget(dot_, 0, Qt::AlignVCenter);
    spinner_ = new QProgressBar(this);
    // Equal minimum and maximum of 0 put the bar in its busy mode, with no percentage.
    spinner_->setRange(0, 0);
    spinner_->setTextVisible(false);
    spinner_->setFixedSize(16, 6);
    statusRow->addWidget(spinner_, 0, Qt::AlignVCenter);
    errorIcon_ = new QLabel(this);
    errorIcon_->setPixmap(SymbolIcon::icon("exclamationmark.triangle.fill").pixmap(11, 11));
    statusRow->addWidget(errorIcon_, 0, Qt::AlignVCenter);
    status_ = plainLabel(this, true);
    status_->setFont(pixelFont(11, QFont::DemiBold));
    statusRow->addWidget(status_, 0);
    elapsed_ = plainLabel(this);
    elapsed_->setFont(pixelFont(10.5, QFont::Normal, true));
    ink(elapsed_, toneColor("secondary"));
    statusRow->addWidget(elapsed_, 0, Qt::AlignVCenter);
    passwordTag_ = plainLabel(this);
    passwordTag_->setFont(pixelFont(10.5));
    ink(passwordTag_, toneColor("secondary"));
    statusRow->addWidget(passwordTag_, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    auto* notes = new ElidedLabel(this);
    notes_ = notes;
    notes_->setFont(pixelFont(10.5));
    notes_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    ink(notes_, toneColor("secondary"));
    statusRow->addWidget(notes_, 0, Qt::AlignVCenter);
    column->addLayout(statusRow);

    buttonRow_ = new CardButtonRow(8);
    column->addLayout(buttonRow_);
}

// Replaces everything the card stands for, so a card can be reused for another device.
// inputs_.session is left alone here, because render() takes it afresh from session_.
void ManagedDeviceCardView::show(const ManagedRemoteDevice& device, std::shared_ptr<RemotePeerSessionApi> session,
                                 DeviceOnlineState onlineState, bool isSelectedSession,
                                 ManagedDeviceCardActions actions) {
    inputs_.device = device;
    inputs_.onlineState = onlineState;
    inputs_.isSelectedSession = isSelectedSession;
    session_ = std::move(session);
    actions_ = std::move(actions);
    render();
}

void ManagedDeviceCardView::render() {
    // Taken on every render with the current time, which is how the elapsed seconds move on
    // between ticks. Without a session the old snapshot is cleared.
    inputs_.session = session_ ? std::optional(snapshotOf(*session_, timers_.now())) : std::nullopt;
    // Remembered before model_ is overwritten; the comparison at the end needs the previous
    // values.
    const DeviceCardBorder oldBorder = model_.border;
    const bool wasConnected = model_.connected;
    model_ = present(inputs_);

    cardText(alias_, model_.alias);
    cardText(group_, model_.group);
    cardText(target_, model_.formattedTarget);
    star_->setIcon(SymbolIcon::icon(model_.starSymbol));
    // The accessible name stands for the tooltip in this test as well, so the two must be set
    // together.
    if (star_->accessibleName() != qs(model_.starName)) {
        star_->setAccessibleName(qs(model_.starName));
        star_->setToolTip(qs(model_.starName));
    }
    if (menuButton_->accessibleName() != qs(model_.menu.accessibleName)) {
        menuButton_->setAccessibleName(qs(model_.menu.accessibleName));
        menuButton_->setToolTip(qs(model_.menu.accessibleName));
    }
    diagnoseAction_->setText(buttonText(model_.menu.diagnose));
    editAction_->setText(buttonText(model_.menu.edit));
    copyAction_->setText(buttonText(model_.menu.copyAddress));
    removeAction_->setText(buttonText(model_.menu.remove));

    const QColor tileTone = model_.connected ? toneColor("green") : accentColor(this);
    QColor tileFill = tileTone;
    tileFill.setAlphaF(model_.connected ? 0.16 : 0.10);
    // The cast holds because the constructor always makes iconTile_ a FilledLabel.
    static_cast<FilledLabel*>(iconTile_)->setFill(tileFill);
    if (tileConnected_ != model_.connected || iconTile_->pixmap().isNull()) {
        tileConnected_ = model_.connected;
        iconTile_->setPixmap(SymbolIcon::icon("desktopcomputer").pixmap(17, 17));
    }

    const DeviceCardStatus& s = model_.status;
    // Dot, spinner and error icon share the start of the row, and each status kind from the
    // presenter shows just one of them.
    dot_->setVisible(s.dot.has_value());
    if (s.dot) dot_->setTone(*s.dot);
    spinner_->setVisible(s.kind == DeviceCardStatusKind::connecting);
    errorIcon_->setVisible(s.kind == DeviceCardStatusKind::error);
    cardText(status_, s.text);
    refont(status_, pixelFont(11, s.kind == DeviceCardStatusKind::connected ? QFont::DemiBold
                                   : s.kind == DeviceCardStatusKind::connecting ? QFont::Medium
                                                                                : QFont::Normal));
    ink(status_, toneColor(s.tone));
    // An empty string removes the tooltip left by an earlier connecting or error state.
    status_->setToolTip(s.tooltip ? qs(*s.tooltip) : QString());
    // Optional parts are hidden and also emptied when absent, so no old text remains in the label.
    elapsed_->setVisible(s.elapsed.has_value());
    cardText(elapsed_, s.elapsed.value_or(std::string()));
    passwordTag_->setVisible(model_.savedPasswordTag.has_value());
    cardText(passwordTag_, model_.savedPasswordTag.value_or(std::string()));
    notes_->setVisible(model_.notes.has_value());
    cardText(notes_, model_.notes.value_or(std::string()));
    applyButtons(model_.buttons);

    // A one-shot timer that each render arms again while the session is connecting. The pending()
    // test keeps renders from other causes from adding a second timer.
    if (model_.ticking) {
        if (!tick_.pending())
            tick_ = timers_.after(kCardTick, [this] {
                // The timer has already fired, so its handle is let go first and render() can arm
                // the next one.
                tick_.detach();
                render();
            });
    } else {
        // Stops the ticking as soon as the connecting phase is over, whatever caused this render.
        tick_.cancel();
    }
    // paintEvent() draws only the frame and background, so the card itself repaints just when
    // these change; the child widgets update themselves.
    if (oldBorder != model_.border || wasConnected != model_.connected) update();
}

// Rebuilds the buttons only when their number, actions, texts or help differ. This keeps a button
// alive through the one-second ticks, so a press on it is not lost. A change in the symbol or a
// flag alone does not cause a rebuild.
void ManagedDeviceCardView::applyButtons(const std::vector<DeviceCardButton>& models) {
    // The size test must come first, since this form of std::equal reads as many entries from
    // buttonModels_ as models has.
    const bool same = models.size() == buttonModels_.size() &&
                      std::equal(models.begin(), models.end(), buttonModels_.begin(), [](const auto& a, const auto& b) {
                          return a.action == b.action && a.text == b.text && a.help == b.help;
                      });
    if (same) return;
    // A rebuild can start inside the click of one of these buttons, so deletion waits for the
    // event loop.
    for (QToolButton* b : buttons_) b->deleteLater();
    // The layout items are separate objects from the buttons; taking them out and deleting them
    // leaves the widgets to deleteLater().
    buttons_.clear();
    while (QLayoutItem* item = buttonRow_->takeAt(0)) delete item;
    // Kept index for index with buttons_, which button() relies on.
    buttonModels_ = models;
    for (const DeviceCardButton& m : models) {
        auto* b = new QToolButton(this);
        b->setText(buttonText(m.text));
        b->setToolButtonStyle(m.text.empty() ? Qt::ToolButtonIconOnly : Qt::ToolButtonTextBesideIcon);
        // The number is the enumerator's position, so connectApps gives "quorvi.devices.card.0".
        // Reordering DeviceCardAction changes these names.
        b->setObjectName(QStringLiteral("quorvi.devices.card.%1").arg(static_cast<int>(m.action)));
        if (!m.symbol.empty()) b->setIcon(SymbolIcon::icon(m.symbol));
        if (!m.help.empty()) {
            b->setToolTip(qs(m.help));
            // A button without text has nothing for a screen reader to announce, so the help takes
            // that place.
            if (m.text.empty()) b->setAccessibleName(qs(m.help));
        }
        b->setFont(pixelFont(11.5));
        // Prominent wins if both flags are set, and its fill uses the card's highlight colour.
        if (m.prominent) {
            QPalette prominent = b->palette();
            prominent.setColor(QPalette::Button, accentColor(this));
            prominent.setColor(QPalette::ButtonText, Qt::white);
            b->setPalette(prominent);
        } else if (m.destructive) {
            ink(b, toneColor("red"));
        }
        b->setSizePolicy(m.stretch ? QSizePolicy::Expanding : QSizePolicy::Minimum, QSizePolicy::Fixed);
        // Captured by value, because m refers into the caller's vector and does not outlive this
        // call.
        const DeviceCardAction action = m.action;
        connect(b, &QToolButton::clicked, this, [this, action] { run(action); });
        buttonRow_->addWidget(b);
        buttons_.push_back(b);
    }
}

// Returns null when the current state offers no button for the action. The pointer holds only
// until the next rebuild.
QToolButton* ManagedDeviceCardView::button(DeviceCardAction action) const {
    for (std::size_t i = 0; i < buttonModels_.size(); ++i)
        if (buttonModels_[i].action == action) return buttons_[i];
    return nullptr;
}

// Only picks a pointer to the matching callback; an unset callback makes the click do nothing.
void ManagedDeviceCardView::run(DeviceCardAction action) const {
    const std::function<void()>* fn = nullptr;
    switch (action) {
        case DeviceCardAction::connectApps: fn = &actions_.connectApps; break;
        case DeviceCardAction::connectDesktop: fn = &actions_.connectDesktop; break;
        case DeviceCardAction::selectSession: fn = &actions_.selectSession; break;
        case DeviceCardAction::disconnect: fn = &actions_.disconnect; break;
        case DeviceCardAction::diagnose: fn = &actions_.diagnose; break;
        case DeviceCardAction::edit: fn = &actions_.edit; break;
    }
    // Copied: the action may rebuild the page and this card with it.
    if (!fn || !*fn) return;
    const std::function<void()> copy = *fn;
    copy();
}

void ManagedDeviceCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double width = 1;
    // The faint border is the text colour at 8 percent, so it follows the palette.
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.08);
    if (model_.border == DeviceCardBorder::selected) {
        edge = accentColor(this);
        width = 1.8;
    } else if (model_.border == DeviceCardBorder::connected) {
        edge = toneColor("green");
        edge.setAlphaF(0.45);
    }
    // The border as a ring between two fills (cheaper to draw than a stroked path).
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(outer, edge);
    QPainterPath inner;
    // The inner radius shrinks with the border so that the ring stays even around the corners: 12
    // - 1.8 = 10.2 when selected, 11 otherwise.
    inner.addRoundedRect(QRectF(rect()).adjusted(width, width, -width, -width), 12 - width, 12 - width);
    painter.fillPath(inner, palette().color(QPalette::Base));
}

}  // namespace quorvi::app
