/*
 * Draws the drawer and keeps its widgets in step with the store. Each render() snapshots the
 * sessions, lets present() turn them into a model, finds the live session behind the active id,
 * and pushes the model into the title, chips, buttons and content. Chips and tiles are reused by
 * position, so their press handlers look up what they currently show instead of remembering a
 * session or application. Presses go to the store, to the active session or to the callbacks given
 * at construction; the view changes no session state itself.
 */
#include "app/devicebook/views/MultiHostAppDrawerView.hpp"

#include "app/devicebook/views/ChipStrip.hpp"
#include "app/l10n/L10n.hpp"
#include "app/shell/SymbolIcon.hpp"
#include "app/store/AppState.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

// Writes only a changed text, so repeated renders don't cause needless layout work. An eliding
// label is compared by its full text and has to announce its new size hint itself.
void drawerText(QLabel* label, const std::string& text) {
    if (auto* elided = dynamic_cast<ElidedLabel*>(label)) {
        if (elided->fullText() == qs(text)) return;
        elided->setFullText(qs(text));
        elided->updateGeometry();
    } else if (label->text() != qs(text))
        label->setText(qs(text));
}

QLabel* secondaryLabel(QWidget* parent, double size, bool wrap) {
    QLabel* label = plainLabel(parent, wrap);
    label->setFont(pixelFont(size));
    label->setStyleSheet(QStringLiteral("color: %1;").arg(toneColor("secondary").name()));
    return label;
}

}  // namespace

// --- title ------------------------------------------------------------------------------------

DrawerTitleLabel::DrawerTitleLabel(DrawerDragActions drag, QWidget* parent) : QLabel(parent), drag_(std::move(drag)) {
    setObjectName("quorvi.devices.drawer.title");
    setTextFormat(Qt::PlainText);
    setCursor(Qt::SizeVerCursor);
    setContentsMargins(0, 2, 0, 2);
    setFont(pixelFont(12, QFont::DemiBold));
    setStyleSheet(QStringLiteral("color: %1;").arg(toneColor("secondary").name()));
}

void DrawerTitleLabel::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) tracker_.press(event->globalPosition().toPoint());
}

// Global positions keep the distance independent of the label's own place, which can shift while
// the drawer is being resized. The test is for a returned value, not for a nonzero one, so a
// distance of 0 would still be passed on.
void DrawerTitleLabel::mouseMoveEvent(QMouseEvent* event) {
    if (const auto dy = tracker_.move(event->globalPosition().toPoint()); dy && drag_.changed) drag_.changed(*dy);
}

// The order of the tests matters: another button's release leaves the drag running, and the
// tracker hears of the left release even when no `ended` callback is set.
void DrawerTitleLabel::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && tracker_.release() && drag_.ended) drag_.ended();
}

// --- session chip -----------------------------------------------------------------------------

DrawerSessionChipButton::DrawerSessionChipButton(QWidget* parent) : QAbstractButton(parent) {
    setObjectName("quorvi.devices.drawer.chip");
    setCursor(Qt::PointingHandCursor);
}

// Shared by sizeHint() and paintEvent(), so the measured and the drawn widths match. The active
// chip's bold face can be wider, which is why apply() treats a change of `active` as a resize.
QFont DrawerSessionChipButton::aliasFont() const { return pixelFont(12, chip_.active ? QFont::Bold : QFont::Medium); }

void DrawerSessionChipButton::apply(const DrawerSessionChip& chip) {
    // Has to be worked out before `chip_` is overwritten. The dot is left out because its colour
    // doesn't affect the size; the repaint below is enough for it.
    const bool resized = chip.alias != chip_.alias || chip.badge != chip_.badge || chip.active != chip_.active;
    chip_ = chip;
    const QString name = chip.badge ? qs(chip.alias + " " + *chip.badge) : qs(chip.alias);
    if (accessibleName() != name) setAccessibleName(name);
    // The painting reads `chip_`, not this text; it only keeps the button's own text equal to its
    // accessible name.
    if (text() != name) setText(name);
    if (resized) updateGeometry();
    update();
}

QSize DrawerSessionChipButton::sizeHint() const {
    // Padding, dot, gap, alias, padding; these numbers must match the x steps in paintEvent().
    // With an alias 40 wide and a badge 20 wide: 10 + 7 + 5 + 40 + 10 = 72, then 5 + 20 more gives
    // 97. There the alias is drawn at x = 22 and the badge at 67, which leaves the 10 of right
    // padding.
    int width = 10 + 7 + 5 + QFontMetrics(aliasFont()).horizontalAdvance(qs(chip_.alias)) + 10;
    if (chip_.badge) width += 5 + QFontMetrics(pixelFont(10)).horizontalAdvance(qs(*chip_.badge));
    const int height = std::max(QFontMetrics(aliasFont()).height(), 7) + 10;
    return {width, height};
}

void DrawerSessionChipButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath capsule;
    // A radius of half the height rounds both ends into full semicircles at any font size.
    capsule.addRoundedRect(QRectF(rect()), height() / 2.0, height() / 2.0);
    QColor fill = chip_.active ? palette().color(QPalette::Highlight) : palette().color(QPalette::WindowText);
    if (!chip_.active) fill.setAlphaF(0.07);
    painter.fillPath(capsule, fill);
    int x = 10;
    painter.setPen(Qt::NoPen);
    painter.setBrush(toneColor(chip_.dot));
    painter.drawEllipse(QRectF(x, (height() - 7) / 2.0, 7, 7));
    x += 7 + 5;
    const QColor ink = chip_.active ? QColor(Qt::white) : palette().color(QPalette::WindowText);
    painter.setPen(ink);
    painter.setFont(aliasFont());
    const int aliasWidth = QFontMetrics(aliasFont()).horizontalAdvance(qs(chip_.alias));
    // One pixel beyond the measured advance gives the last glyph some slack against clipping.
    painter.drawText(QRect(x, 0, aliasWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, qs(chip_.alias));
    if (chip_.badge) {
        x += aliasWidth + 5;
        QColor badge = chip_.active ? QColor(255, 255, 255) : toneColor("secondary");
        if (chip_.active) badge.setAlphaF(0.9);
        painter.setPen(badge);
        painter.setFont(pixelFont(10));
        painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, qs(*chip_.badge));
    }
}

// --- application tile -------------------------------------------------------------------------

DrawerAppTileView::DrawerAppTileView(std::function<void()> onOpen, QWidget* parent)
    : QFrame(parent), onOpen_(std::move(onOpen)) {
    setObjectName("quorvi.devices.drawer.tile");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(10);
    icon_ = new QLabel(this);
    icon_->setFixedSize(28, 28);
    icon_->setAlignment(Qt::AlignCenter);
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    auto* name = new ElidedLabel(this);
    name_ = name;
    name_->setFont(pixelFont(12.5, QFont::DemiBold));
    texts->addWidget(name_);
    windows_ = secondaryLabel(this, 10.5, false);
    texts->addWidget(windows_);
    row->addLayout(texts, 1);
    open_ = new QPushButton(this);
    open_->setObjectName("quorvi.devices.drawer.open");
    open_->setDefault(true);
    open_->setFont(pixelFont(11));
    connect(open_, &QPushButton::clicked, this, [this] {
        // Calls a local copy, so the callable outlives the call even if opening the application
        // leads to this tile being destroyed.
        if (const auto open = onOpen_) open();
    });
    row->addWidget(open_, 0, Qt::AlignVCenter);
}

void DrawerAppTileView::apply(const DrawerAppTile& tile, const std::optional<QImage>& icon) {
    tile_ = tile;
    drawerText(name_, tile.name);
    drawerText(windows_, tile.windows);
    if (open_->text() != buttonText(tile.open)) open_->setText(buttonText(tile.open));
    // Every tile's button carries the same visible word, so the application's name is added to
    // tell them apart for assistive tools.
    open_->setAccessibleName(qs(tile.open + " " + tile.name));
    // An absent icon and a null image both fall back to the symbol, drawn at 20 and centred in the
    // 28 square. Scaling keeps the proportions: a 56 × 28 image becomes 28 × 14.
    if (icon && !icon->isNull())
        icon_->setPixmap(QPixmap::fromImage(icon->scaled(28, 28, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    else
        icon_->setPixmap(SymbolIcon::icon("app.dashed").pixmap(20, 20));
}

void DrawerAppTileView::paintEvent(QPaintEvent*) {
    // The outline as a ring between two fills: stroking a path costs a drag step several times more.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor edge = palette().color(QPalette::WindowText);
    edge.setAlphaF(0.07);
    QPainterPath outer;
    outer.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(outer, edge);
    QPainterPath inner;
    // Inset by 1 with radius 7 against the outer 8, so the ring stays one pixel wide around the
    // corners. It must be filled after the outer shape, which it covers except for that ring.
    inner.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    painter.fillPath(inner, palette().color(QPalette::Base));
}

// --- one session's content --------------------------------------------------------------------

SessionAppGridContent::SessionAppGridContent(QWidget* parent) : QStackedWidget(parent) {
    setObjectName("quorvi.devices.drawer.content");
    setMinimumHeight(0);
    connectingPage_ = new QWidget(this);
    auto* connecting = new QHBoxLayout(connectingPage_);
    connecting->setSpacing(10);
    connecting->addStretch(1);
    auto* spinner = new QProgressBar(connectingPage_);
    // Equal minimum and maximum put the bar in its busy state, since the connection reports no
    // measurable progress here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(24, 8);
    connecting->addWidget(spinner, 0, Qt::AlignVCenter);
    connectingText_ = secondaryLabel(connectingPage_, 12, true);
    connecting->addWidget(connectingText_, 0, Qt::AlignVCenter);
    connecting->addStretch(1);
    addWidget(connectingPage_);

    appsPage_ = new QScrollArea(this);
    appsPage_->setFrameShape(QFrame::NoFrame);
    appsPage_->setWidgetResizable(true);
    appsPage_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHolder = new QWidget(appsPage_);
    gridHolder->setObjectName("quorvi.devices.drawer.grid");
    grid_ = new FlowLayout(220, 300, 10, gridHolder);
    grid_->setContentsMargins(20, 10, 20, 10);
    appsPage_->setWidget(gridHolder);
    addWidget(appsPage_);

    loadingPage_ = new QWidget(this);
    auto* loading = new QHBoxLayout(loadingPage_);
    loading->addStretch(1);
    loadingText_ = secondaryLabel(loadingPage_, 11, true);
    loadingText_->setAlignment(Qt::AlignCenter);
    loading->addWidget(loadingText_, 0, Qt::AlignVCenter);
    loading->addStretch(1);
    addWidget(loadingPage_);
}

// Stores the session before touching the tiles, because their press handlers read `session_` when
// pressed. With `none` the applications page is chosen but all its tiles are removed.
void SessionAppGridContent::apply(const DrawerContent& content, const std::shared_ptr<RemotePeerSessionApi>& session) {
    kind_ = content.kind;
    session_ = session;
    switch (content.kind) {
        case DrawerContentKind::connecting:
            drawerText(connectingText_, content.text);
            setCurrentWidget(connectingPage_);
            break;
        case DrawerContentKind::loading:
            drawerText(loadingText_, content.text);
            setCurrentWidget(loadingPage_);
            break;
        case DrawerContentKind::apps:
        case DrawerContentKind::none: setCurrentWidget(appsPage_); break;
    }
    // The tiles follow the list: the same count keeps the widgets, their texts renewed.
    const std::size_t wanted = content.kind == DrawerContentKind::apps ? content.tiles.size() : 0;
    // Removing from the back keeps each remaining tile at the index its handler captured. Deletion
    // is deferred because this can run while a tile's own click is still being delivered.
    while (tiles_.size() > wanted) {
        DrawerAppTileView* tile = tiles_.back();
        tiles_.pop_back();
        grid_->removeWidget(tile);
        tile->deleteLater();
    }
    QWidget* holder = appsPage_->widget();
    while (tiles_.size() < wanted) {
        // The captured index is the tile's fixed position: with two tiles present the new one gets
        // 2, and later renders may put another application there.
        const std::size_t index = tiles_.size();
        auto* tile = new DrawerAppTileView(
            [this, index] {
                if (!session_ || index >= tiles_.size()) return;
                // The id is read at press time and looked up in the session's live list, which may
                // have changed since the last render. The stored `appIndex` could then point at
                // another application; an id no longer listed opens nothing.
                const std::string id = tiles_[index]->tile().id;
                for (const RemoteAppSummary& app : session_->remoteApps())
                    if (app.id() == id) return session_->openApp(app, false);
            },
            holder);
        grid_->addWidget(tile);
        tiles_.push_back(tile);
    }
    for (std::size_t i = 0; i < wanted; ++i) {
        const DrawerAppTile& tile = content.tiles[i];
        // The icon is asked for only when the snapshot flagged one and a live session is at hand;
        // otherwise the tile shows its symbol.
        tiles_[i]->apply(tile, tile.hasCompositedIcon && session ? session->compositedIcon(tile.bundleID)
                                                                  : std::nullopt);
        // A child created under an already visible parent starts hidden, so new tiles need showing
        // explicitly.
        tiles_[i]->setVisible(true);
    }
}

// --- the drawer -------------------------------------------------------------------------------

MultiHostAppDrawerView::MultiHostAppDrawerView(AppState& state, DrawerDragActions headerDrag,
                                               std::function<void()> onToggleCollapse, QWidget* parent)
    : QFrame(parent), state_(state), onToggleCollapse_(std::move(onToggleCollapse)) {
    setObjectName("quorvi.devices.drawer");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    header_ = new QWidget(this);
    header_->setObjectName("quorvi.devices.drawer.header");
    // Without this the header wouldn't paint the window colour that render() puts into its
    // palette.
    header_->setAutoFillBackground(true);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(20, 8, 20, 8);
    row->setSpacing(8);
    title_ = new DrawerTitleLabel(std::move(headerDrag), header_);
    row->addWidget(title_, 0, Qt::AlignVCenter);
    const ChipStrip strip = addChipStrip(header_, row);
    chipStrip_ = strip.area;
    chipRow_ = strip.chips;
    refreshApps_ = new QPushButton(header_);
    refreshApps_->setObjectName("quorvi.devices.drawer.refresh");
    refreshApps_->setFont(pixelFont(11));
    connect(refreshApps_, &QPushButton::clicked, this, [this] {
        // The answer arrives later as the session's new application list.
        if (const auto session = active_) session->refreshAppList();
    });
    row->addWidget(refreshApps_, 0, Qt::AlignVCenter);
    chevron_ = new QToolButton(header_);
    chevron_->setObjectName("quorvi.devices.drawer.chevron");
    chevron_->setAutoRaise(true);
    chevron_->setFixedSize(22, 20);
    connect(chevron_, &QToolButton::clicked, this, [this] {
        if (const auto toggle = onToggleCollapse_) toggle();
    });
    row->addWidget(chevron_, 0, Qt::AlignVCenter);
    column->addWidget(header_);
    divider_ = new QFrame(this);
    divider_->setFrameShape(QFrame::HLine);
    divider_->setFrameShadow(QFrame::Plain);
    divider_->setFixedHeight(1);
    column->addWidget(divider_);
    content_ = new SessionAppGridContent(this);
    // Only the content stretches, so all height beyond the header and the divider goes to it.
    column->addWidget(content_, 1);
    header_->setFixedHeight(header_->sizeHint().height());
}

void MultiHostAppDrawerView::render(bool isCollapsed) {
    MultiHostAppDrawerInputs in{.isCollapsed = isCollapsed, .hasToggle = static_cast<bool>(onToggleCollapse_)};
    // One time for all snapshots, so values that depend on it are measured from the same moment.
    const SteadyTime now = state_.timers().now();
    const auto& sessions = state_.sessions();
    std::shared_ptr<RemotePeerSessionApi> selected;
    // A selected id that is unknown or maps to an empty handle leaves `in.selected` unset, and the
    // first connected session is used instead.
    if (const auto& id = state_.selectedSessionID())
        if (const auto found = sessions.find(*id); found != sessions.end() && found->second) {
            selected = found->second;
            in.selected = snapshotOf(*selected, now);
        }
    const auto connected = state_.connectedSessions();
    // Each handle is dereferenced unchecked: connectedSessions() must contain no empty ones.
    for (const auto& session : connected) in.connected.push_back(snapshotOf(*session, now));
    model_ = present(in);
    // The model knows the active session only by id, so the live handle is found again here.
    // Resetting first drops the previous session when none is active; this must be done before
    // content_->apply() below receives it.
    active_.reset();
    if (model_.activeSessionID) {
        if (selected && selected->id() == *model_.activeSessionID)
            active_ = selected;
        else
            for (const auto& session : connected)
                if (session->id() == *model_.activeSessionID) active_ = session;
    }

    drawerText(title_, model_.title);
    if (title_->toolTip() != qs(model_.dragHelp)) title_->setToolTip(qs(model_.dragHelp));
    QColor headerFill = palette().color(QPalette::Base);
    headerFill.setAlphaF(0.8);
    QPalette hp = header_->palette();
    hp.setColor(QPalette::Window, headerFill);
    header_->setPalette(hp);

    while (chips_.size() > model_.chips.size()) {
        DrawerSessionChipButton* chip = chips_.back();
        chips_.pop_back();
        chipRow_->removeWidget(chip);
        chip->deleteLater();
    }
    while (chips_.size() < model_.chips.size()) {
        auto* chip = new DrawerSessionChipButton(chipStrip_->widget());
        // Reads the chip's data at press time, so a reused button selects the session it shows
        // now, not the one it was created for.
        connect(chip, &QAbstractButton::clicked, this, [this, chip] { state_.setSelectedSessionID(chip->chip().sessionID); });
        // Inserting at the current chip count places the new chip right after the existing ones
        // and ahead of whatever else the row holds.
        chipRow_->insertWidget(static_cast<int>(chips_.size()), chip);
        chips_.push_back(chip);
    }
    for (std::size_t i = 0; i < chips_.size(); ++i) chips_[i]->apply(model_.chips[i]);
    int chipsHeight = 0;
    // Measured after the chips took their new values, since the hint depends on them. Heights of
    // 25 and 26 give a strip of 26; without chips it keeps a height of 1.
    for (const auto* chip : chips_) chipsHeight = std::max(chipsHeight, chip->sizeHint().height());
    chipStrip_->setFixedHeight(std::max(chipsHeight, 1));

    refreshApps_->setVisible(model_.refreshApps.has_value());
    if (model_.refreshApps && refreshApps_->text() != buttonText(*model_.refreshApps))
        refreshApps_->setText(buttonText(*model_.refreshApps));
    chevron_->setVisible(model_.chevronSymbol.has_value());
    if (model_.chevronSymbol) {
        chevron_->setIcon(SymbolIcon::icon(*model_.chevronSymbol));
        if (chevron_->toolTip() != qs(model_.chevronHelp)) {
            chevron_->setToolTip(qs(model_.chevronHelp));
            chevron_->setAccessibleName(qs(model_.chevronHelp));
        }
    }
    divider_->setVisible(model_.showsDivider);
    content_->setVisible(model_.content.kind != DrawerContentKind::none);
    // Applied even when hidden, so a collapsed drawer drops its old tiles and its reference to the
    // earlier session.
    content_->apply(model_.content, active_);
    // Taken last, because the strip's height and the buttons' visibility and texts above can all
    // change the hint.
    header_->setFixedHeight(header_->sizeHint().height());
}

}  // namespace quorvi::app
