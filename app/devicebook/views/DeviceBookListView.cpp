/*
 * Turns the app state, the chosen filter and the search text into the page's widgets. Changes to
 * these end in render(), which has present() fill model_ and only then brings the chips, cards,
 * empty state and drawer in line with it. Drawer heights take a shorter path: drags, the toggle
 * and the reset go through setHeights() to layoutBody(), which places the body's children by hand.
 * Cards are built late: applyCards() fills the grid with cards or placeholders, and
 * buildVisibleCards() swaps placeholders near the viewport for cards. The grid's items, gridIDs_,
 * gridBuilt_ and model_.devices share one index, so they have to change together.
 */
#include "app/devicebook/views/DeviceBookListView.hpp"

#include "app/devicebook/views/ChipStrip.hpp"
#include "app/l10n/L10n.hpp"
#include "app/services/AppSettings.hpp"
#include "app/shell/SymbolIcon.hpp"
#include "app/store/AppState.hpp"

#include <QEasingCurve>
#include <QFrame>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <set>

namespace quorvi::app {
namespace {

// A height never saved reads as the default, 215. A saved one is returned as it is, since the page
// height that limits it is not known until layout.
double storedHeight(const SettingsStore& settings, const char* key) {
    return settings.doubleValue(key).value_or(DrawerGeometry::kDefaultHeight);
}

// An unlit chip is filled with the text colour at 6 % opacity, so it follows a light or a dark
// palette. The fill therefore needs rgba with its alpha, while the opaque ink can go in as a plain
// colour name.
QString chipStyle(const QWidget* widget, bool selected) {
    const QColor accent = widget->palette().color(QPalette::Highlight);
    QColor faint = widget->palette().color(QPalette::WindowText);
    faint.setAlphaF(0.06);
    const QColor fill = selected ? accent : faint;
    const QColor ink = selected ? QColor(Qt::white) : widget->palette().color(QPalette::WindowText);
    return QStringLiteral("QPushButton { border: none; border-radius: 11px; padding: 5px 10px; background: "
                          "rgba(%1,%2,%3,%4); color: %5; }")
        .arg(fill.red())
        .arg(fill.green())
        .arg(fill.blue())
        .arg(fill.alphaF())
        .arg(ink.name());
}

}  // namespace

// The factory keeps a reference to the settings and hands it to each page it makes, so the store
// has to outlive both the factory and its pages.
PageFactory deviceListPage(SettingsStore& settings) {
    return [&settings](const PageContext& context, QWidget* parent) -> QWidget* {
        return new DeviceBookListView(context, settings, parent);
    };
}

// Builds the widget tree once; later renders only update it. The stored heights are read first
// because the render() at the end already lays out the drawer from them.
DeviceBookListView::DeviceBookListView(const PageContext& context, SettingsStore& settings, QWidget* parent)
    : QWidget(parent), state_(context.state), settings_(settings), context_(context) {
    setObjectName("quorvi.devices.page");
    heights_.height = storedHeight(settings_, settings_key::kMultiHostDrawerHeight);
    heights_.lastExpanded = storedHeight(settings_, settings_key::kMultiHostDrawerLastExpandedHeight);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QWidget(this);
    header->setObjectName("quorvi.devices.header");
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(22, 12, 22, 12);
    row->setSpacing(10);
    auto* searchBox = new QFrame(header);
    searchBox->setObjectName("quorvi.devices.searchbox");
    searchBox->setFixedWidth(kSearchWidth);
    searchBox->setStyleSheet(QStringLiteral("#quorvi\\.devices\\.searchbox { border-radius: 8px; "
                                            "border: 1px solid rgba(0,0,0,0.1); background: palette(base); }"));
    auto* searchRow = new QHBoxLayout(searchBox);
    searchRow->setContentsMargins(10, 6, 10, 6);
    searchRow->setSpacing(6);
    auto* glass = new QLabel(searchBox);
    glass->setPixmap(SymbolIcon::icon("magnifyingglass").pixmap(13, 13));
    searchRow->addWidget(glass);
    search_ = new QLineEdit(searchBox);
    search_->setObjectName("quorvi.devices.search");
    search_->setFrame(false);
    search_->setFont(pixelFont(12.5));
    searchRow->addWidget(search_, 1);
    // textEdited fires for typing only, not for setText. searchText_ is what the filter reads, and
    // render() never writes it back to the field, so the cursor stays put while the list narrows.
    connect(search_, &QLineEdit::textEdited, this, [this](const QString& text) {
        searchText_ = text.toStdString();
        render();
    });
    row->addWidget(searchBox, 0, Qt::AlignVCenter);

    const ChipStrip strip = addChipStrip(header, row);
    chipStrip_ = strip.area;
    chipRow_ = strip.chips;
    chipStrip_->setObjectName("quorvi.devices.chips");

    refreshStatus_ = new QPushButton(header);
    refreshStatus_->setObjectName("quorvi.devices.refresh_status");
    refreshStatus_->setIcon(SymbolIcon::icon("arrow.clockwise"));
    refreshStatus_->setFont(pixelFont(11.5));
    connect(refreshStatus_, &QPushButton::clicked, this, [this] { state_.probeAllSavedDevicesNow(); });
    row->addWidget(refreshStatus_, 0, Qt::AlignVCenter);
    column->addWidget(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setFixedHeight(1);
    column->addWidget(divider);

    body_ = new QWidget(this);
    body_->setObjectName("quorvi.devices.body");
    // The body can change height while the page does not, for instance when the chips make the
    // header taller, so its own resizes are watched as well as the page's.
    body_->installEventFilter(this);
    column->addWidget(body_, 1);

    // The card stack, the grip and the drawer are children of body_ without a layout: layoutBody()
    // alone sets their places, which lets the drawer's height follow a drag or an animation.
    cardStack_ = new QStackedWidget(body_);
    cardArea_ = new QScrollArea(cardStack_);
    cardArea_->setObjectName("quorvi.devices.cards");
    cardArea_->setFrameShape(QFrame::NoFrame);
    cardArea_->setWidgetResizable(true);
    cardArea_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* gridHolder = new QWidget(cardArea_);
    gridHolder->setObjectName("quorvi.devices.grid");
    grid_ = new FlowLayout(285, 420, 14, gridHolder);
    grid_->setContentsMargins(20, 20, 20, 20);
    cardArea_->setWidget(gridHolder);
    cardStack_->addWidget(cardArea_);
    connect(cardArea_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { buildVisibleCards(); });

    empty_ = new QWidget(cardStack_);
    empty_->setObjectName("quorvi.devices.empty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setSpacing(12);
    emptyColumn->addStretch(1);
    auto* emptyIcon = new QLabel(empty_);
    emptyIcon->setPixmap(SymbolIcon::icon("laptopcomputer.badge.plus").pixmap(40, 40));
    emptyIcon->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyIcon, 0, Qt::AlignHCenter);
    emptyTitle_ = plainLabel(empty_);
    emptyTitle_->setObjectName("quorvi.devices.empty.title");
    emptyTitle_->setFont(pixelFont(13, QFont::DemiBold));
    emptyTitle_->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptyTitle_, 0, Qt::AlignHCenter);
    emptySubtitle_ = plainLabel(empty_, true);
    emptySubtitle_->setObjectName("quorvi.devices.empty.subtitle");
    emptySubtitle_->setFont(pixelFont(11));
    emptySubtitle_->setAlignment(Qt::AlignCenter);
    emptySubtitle_->setMaximumWidth(380);
    emptySubtitle_->setStyleSheet(QStringLiteral("color: %1;").arg(toneColor("secondary").name()));
    emptyColumn->addWidget(emptySubtitle_, 0, Qt::AlignHCenter);
    addFirst_ = new QPushButton(empty_);
    addFirst_->setObjectName("quorvi.devices.add_first");
    addFirst_->setIcon(SymbolIcon::icon("plus"));
    addFirst_->setDefault(true);
    // A copy of the callback is called, so the function stays alive during the call whatever
    // happens to the page. An empty callback makes the button do nothing.
    connect(addFirst_, &QPushButton::clicked, this, [this] {
        if (const auto add = context_.onAddDevice) add();
    });
    emptyColumn->addWidget(addFirst_, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    cardStack_->addWidget(empty_);

    // The grip and the drawer share these actions, so a drag on either moves the same heights. A
    // change is applied without animation to keep up with the pointer; the end only updates
    // heights_, with no save and no layout.
    const DrawerDragActions drag{
        .changed = [this](double dy) { setHeights(drawerDragged(heights_, geometry_, dy), false); },
        .ended = [this] { heights_ = drawerDragEnded(heights_); },
    };
    grip_ = new DrawerResizeHandle(drag, [this] { setHeights(drawerReset(heights_, geometry_), true); }, body_);
    drawer_ = new MultiHostAppDrawerView(state_, drag, [this] { setHeights(drawerToggled(heights_, geometry_), true); },
                                         body_);
    animation_ = new QVariantAnimation(this);
    animation_->setDuration(kAnimationMs);
    animation_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { layoutBody(); });
    // At this point the animation no longer counts as running, so this last layout takes the exact
    // target height instead of an interpolated value.
    connect(animation_, &QVariantAnimation::finished, this, [this] { layoutBody(); });

    // State and book changes only schedule a render through refresh_. The direct render() below
    // fills the page at once, and it has to come last because it touches every widget made above,
    // the animation included.
    refresh_ = new ViewRefresh(this);
    refresh_->addRenderer([this] { render(); });
    QObject::connect(&state_, &AppState::changed, refresh_, [this] { refresh_->schedule(); });
    bookToken_ = state_.deviceBook().observe([this](DeviceBookChange) { refresh_->schedule(); });
    render();
}

// A placeholder has no widget, so the cast gives null and its cell is skipped. The result can
// therefore be shorter than model_.devices until the user has scrolled through the grid.
std::vector<ManagedDeviceCardView*> DeviceBookListView::cards() const {
    std::vector<ManagedDeviceCardView*> out;
    for (int i = 0; i < grid_->count(); ++i)
        if (auto* card = dynamic_cast<ManagedDeviceCardView*>(grid_->itemAt(i)->widget())) out.push_back(card);
    return out;
}

void DeviceBookListView::render() {
    DeviceBookListInputs in{.devices = state_.deviceBook().devices(),
                            .selectedFilter = selectedFilter_,
                            .searchText = searchText_,
                            .hasConnectedSessions = !state_.connectedSessions().empty()};
    // A null session adds no phase, so the presenter sees that device as one without a session.
    for (const auto& [id, session] : state_.sessions())
        if (session) in.sessionPhases.emplace(id, session->phase().kind);
    model_ = present(in);

    const QString placeholder = qs(model_.searchPlaceholder);
    if (search_->placeholderText() != placeholder) {
        search_->setPlaceholderText(placeholder);
        search_->setAccessibleName(placeholder);
    }
    if (refreshStatus_->text() != buttonText(model_.refreshStatus)) refreshStatus_->setText(buttonText(model_.refreshStatus));
    applyChips();
    applyCards();
    if (model_.empty) {
        emptyTitle_->setText(qs(model_.empty->title));
        emptySubtitle_->setText(qs(model_.empty->subtitle));
        addFirst_->setText(buttonText(model_.empty->addButton));
        cardStack_->setCurrentWidget(empty_);
    } else {
        cardStack_->setCurrentWidget(cardArea_);
    }
    grip_->retranslate();
    // Forgetting the last rendered state makes layoutBody() render the drawer again even if it is
    // still open or still collapsed, since its texts or sessions may have changed. While the
    // drawer is hidden the value stays empty, so it is rendered when next shown.
    renderedCollapsed_.reset();
    grip_->setVisible(model_.showsDrawer);
    drawer_->setVisible(model_.showsDrawer);
    layoutBody();
}

// Returns early when keys, titles and selection are unchanged, which spares restyling the buttons
// on every state change. Otherwise the buttons are reused by position: going from ten chips to
// seven drops the last three and rewrites the other seven.
void DeviceBookListView::applyChips() {
    const bool same = chipModels_.size() == model_.chips.size() &&
                      std::equal(chipModels_.begin(), chipModels_.end(), model_.chips.begin(),
                                 [](const auto& a, const auto& b) {
                                     return a.key == b.key && a.title == b.title && a.selected == b.selected;
                                 });
    if (same) return;
    chipModels_ = model_.chips;
    while (chips_.size() > chipModels_.size()) {
        chipRow_->removeWidget(chips_.back());
        chips_.back()->deleteLater();
        chips_.pop_back();
    }
    while (chips_.size() < chipModels_.size()) {
        auto* chip = new QPushButton(chipStrip_->widget());
        chip->setObjectName("quorvi.devices.chip");
        chip->setCursor(Qt::PointingHandCursor);
        // The button remembers its position, not a key, because a later render may give the same
        // button another tag. The key is looked up at the click, and a position past the end is
        // ignored.
        const std::size_t index = chips_.size();
        connect(chip, &QPushButton::clicked, this, [this, index] {
            if (index >= chipModels_.size()) return;
            selectedFilter_ = chipModels_[index].key;
            render();
        });
        // Inserting at the chip's own index keeps the chips together at the front of the row,
        // ahead of anything else the row holds.
        chipRow_->insertWidget(static_cast<int>(index), chip);
        chips_.push_back(chip);
    }
    int height = 0;
    for (std::size_t i = 0; i < chips_.size(); ++i) {
        const DeviceFilterChip& m = chipModels_[i];
        chips_[i]->setText(buttonText(m.title));
        chips_[i]->setFont(pixelFont(12, m.selected ? QFont::DemiBold : QFont::Normal));
        restyle(chips_[i], chipStyle(this, m.selected));
        chips_[i]->setProperty("quorvi.selected", m.selected);
        // Measured after text, font and style are set, since each can change the size hint. The
        // strip then gets the height of its tallest chip.
        height = std::max(height, chips_[i]->sizeHint().height());
    }
    chipStrip_->setFixedHeight(height);
}

// The callbacks hold the device by value and the state by reference, not the page itself. As the
// device is a snapshot, showCard() passes fresh actions each time, so an edited address or name
// reaches the buttons.
ManagedDeviceCardActions DeviceBookListView::cardActions(const ManagedRemoteDevice& d) {
    AppState& state = state_;
    const std::function<void(const ManagedRemoteDevice&)> onEdit = context_.onEditDevice;
    return ManagedDeviceCardActions{
        .connectApps = [&state, d] { state.connectDevice(d, false); },
        .connectDesktop =
            [&state, d] {
                // The session is looked up at the click, not when the card was shown, because it
                // may have connected or ended since. Only a connected one opens its desktop
                // directly; in every other case a connection is started with the desktop asked
                // for.
                const auto found = state.sessions().find(d.id);
                if (found != state.sessions().end() && found->second &&
                    found->second->phase().kind == RemoteSessionPhase::Kind::connected)
                    return found->second->openFullDesktop();
                state.connectDevice(d, true);
            },
        .selectSession = [&state, d] { state.setSelectedSessionID(d.id); },
        .disconnect = [&state, d] { state.disconnectSession(d.id); },
        .toggleStar = [&state, d] { state.deviceBook().toggleFavorite(d.id); },
        .diagnose =
            [&state, d] {
                state.setSelectedTab(SidebarTab::linkDiagnostics);
                state.selectDeviceForDiagnostics(d, false);
            },
        .edit =
            [onEdit, d] {
                if (onEdit) onEdit(d);
            },
        .copyAddress = [&state, d] { state.copyToPasteboard(d.target); },
        .remove = [&state, d] { state.deleteManagedDevice(d); },
    };
}

ManagedDeviceCardView* DeviceBookListView::buildCard(const ManagedRemoteDevice& d) {
    // The reference points into the map, so a new card is registered by the assignment itself. It
    // is a child of the scroll area's holder, which owns it; cards_ only refers to it.
    ManagedDeviceCardView*& card = cards_[d.id];
    if (!card) card = new ManagedDeviceCardView(state_.timers(), cardArea_->widget());
    showCard(card, d);
    return card;
}

// Refreshes a card from the current state. A device without a session gets null, and one without a
// presence entry counts as offline.
void DeviceBookListView::showCard(ManagedDeviceCardView* card, const ManagedRemoteDevice& d) {
    const auto& sessions = state_.sessions();
    const auto presence = state_.deviceBook().presenceByID();
    const auto& selected = state_.selectedSessionID();
    const auto session = sessions.find(d.id);
    const auto online = presence.find(d.id);
    card->show(d, session != sessions.end() ? session->second : nullptr,
               online != presence.end() ? online->second : DeviceOnlineState::offline, selected && *selected == d.id,
               cardActions(d));
}

void DeviceBookListView::applyCards() {
    // Every device of the book keeps its card once built: one that does not pass the filter or the
    // search only hides, so that narrowing and widening the grid builds nothing.
    std::set<std::string> inBook;
    for (const ManagedRemoteDevice& d : state_.deviceBook().devices()) inBook.insert(d.id);
    // Cards of devices that left the book go first. deleteLater() lets the widget live until the
    // event loop runs, so it is hidden to vanish at once. gridIDs_ may still name it here, but
    // then the new ids differ and the grid is refilled below.
    for (auto it = cards_.begin(); it != cards_.end();) {
        if (inBook.contains(it->first)) {
            ++it;
            continue;
        }
        grid_->removeWidget(it->second);
        it->second->hide();
        it->second->deleteLater();
        it = cards_.erase(it);
    }
    std::vector<std::string> ids;
    std::vector<bool> built;
    for (const ManagedRemoteDevice& d : model_.devices) {
        ids.push_back(d.id);
        const auto card = cards_.find(d.id);
        // Tells whether the cell can take an existing card. As buildVisibleCards() sets the same
        // flag when it fills a cell, a card built by scrolling does not cause a refill at the next
        // render.
        built.push_back(card != cards_.end());
        if (card != cards_.end()) showCard(card->second, d);
    }
    // The cells in the list's order: only a changed order or set puts them in again.
    if (ids != gridIDs_ || built != gridBuilt_) {
        while (QLayoutItem* item = grid_->takeAt(0)) delete item;
        // The placeholder height sets the scroll range before the cards exist. Any built card
        // serves as the sample, measured at the column width left after the 20-pixel margins on
        // both sides: a viewport of 900 leaves 860 for the columns. With no card yet, 150 is used.
        int estimate = 150;
        if (!cards_.empty()) {
            const int width = grid_->columnsFor(std::max(0, cardArea_->viewport()->width() - 40)).width;
            ManagedDeviceCardView* any = cards_.begin()->second;
            estimate = any->hasHeightForWidth() ? any->heightForWidth(width) : any->sizeHint().height();
        }
        for (std::size_t i = 0; i < ids.size(); ++i) {
            if (built[i])
                grid_->addWidget(cards_.at(ids[i]));
            else
                grid_->addItem(new FlowLayout::Placeholder(estimate));
        }
        gridIDs_ = std::move(ids);
        gridBuilt_ = std::move(built);
    }
    // Cards kept from an earlier filter are still children of the holder though they have no cell,
    // so they must be hidden or they would stay on screen at their old place.
    std::set<const ManagedDeviceCardView*> shown;
    for (std::size_t i = 0; i < gridIDs_.size(); ++i)
        if (gridBuilt_[i]) shown.insert(cards_.at(gridIDs_[i]));
    for (auto& [id, card] : cards_) {
        const bool visible = shown.contains(card);
        // isVisibleTo() asks about the card's own state up to the holder. isVisible() would be
        // false for all cards while the page is hidden, and each render would then set them again.
        if (card->isVisibleTo(cardArea_->widget()) != visible) card->setVisible(visible);
    }
    buildVisibleCards();
}

// Runs on scrolling, after each applyCards(), when the card area grows and once more after a pass
// that built something. It returns at once when no placeholder is left, which keeps scrolling
// cheap.
void DeviceBookListView::buildVisibleCards() {
    QWidget* holder = cardArea_->widget();
    if (std::find(gridBuilt_.begin(), gridBuilt_.end(), false) == gridBuilt_.end()) return;
    // The layout's cells as of now (the placeholders' places included).
    if (QLayout* layout = holder->layout()) layout->activate();
    const int top = cardArea_->verticalScrollBar()->value();
    const int height = cardArea_->viewport()->height();
    // One viewport height above and one below are included, so a short scroll meets finished
    // cards. Scrolled to 600 with a viewport of 400, the range runs from 200 up to 1400.
    const QRect wanted(0, top - height, holder->width(), height * 3);
    bool builtAny = false;
    for (int i = 0; i < grid_->count() && static_cast<std::size_t>(i) < gridIDs_.size(); ++i) {
        if (gridBuilt_[static_cast<std::size_t>(i)] || !grid_->itemAt(i)->geometry().intersects(wanted)) continue;
        const auto& d = model_.devices[static_cast<std::size_t>(i)];
        ManagedDeviceCardView* card = buildCard(d);
        // replaceAt() hands back the placeholder, which is deleted here. The cell keeps its index,
        // so the three parallel lists still match. A child added to a shown parent stays hidden
        // until it is told to show.
        delete grid_->replaceAt(i, new QWidgetItem(card));
        card->setVisible(true);
        gridBuilt_[static_cast<std::size_t>(i)] = true;
        builtAny = true;
    }
    // The built cards may be taller or shorter than their placeholders: once laid out again,
    // more cells may come in view.
    if (builtAny && !buildQueued_) {
        // The flag allows one queued pass at a time. The chain ends by itself, since a pass that
        // builds nothing queues no other.
        buildQueued_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                buildQueued_ = false;
                buildVisibleCards();
            },
            Qt::QueuedConnection);
    }
}

void DeviceBookListView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutBody();
}

bool DeviceBookListView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == body_ && event->type() == QEvent::Resize) layoutBody();
    return QWidget::eventFilter(watched, event);
}

// Divides the body from top to bottom into cards, grip and drawer. In a body of 600 with a drawer
// of 215 and a grip of 8, the cards get 377, the grip starts at 377 and the drawer at 385.
void DeviceBookListView::layoutBody() {
    const int width = body_->width();
    const int height = body_->height();
    // This is the geometry of the stored height, so during an animation it already describes the
    // target: the collapsed state switches at the start, while the drawn height follows the
    // animation.
    geometry_ = drawerGeometry(height, heights_.height);
    int drawerHeight = 0;
    if (model_.showsDrawer) {
        drawerHeight = animation_->state() == QAbstractAnimation::Running
                           ? static_cast<int>(std::lround(animation_->currentValue().toDouble()))
                           : static_cast<int>(std::lround(geometry_.effective));
        drawerHeight = std::clamp(drawerHeight, 0, height);
        // A resize alone changes only its collapsed state, if anything.
        if (renderedCollapsed_ != geometry_.collapsed) {
            drawer_->render(geometry_.collapsed);
            renderedCollapsed_ = geometry_.collapsed;
        }
    }
    const int gripHeight = model_.showsDrawer ? DrawerResizeHandle::kHeight : 0;
    // In a very low body the drawer and grip can take all the room; the cards then get zero rather
    // than a negative height.
    const int cardsHeight = std::max(0, height - drawerHeight - gripHeight);
    cardStack_->setGeometry(0, 0, width, cardsHeight);
    if (model_.showsDrawer) {
        grip_->setGeometry(0, cardsHeight, width, gripHeight);
        drawer_->setGeometry(0, cardsHeight + gripHeight, width, drawerHeight);
    }
    // A taller card area may show cells not built yet.
    if (cardsHeight > builtForHeight_) {
        builtForHeight_ = cardsHeight;
        buildVisibleCards();
    }
}

// Stores new heights, saves those that changed and moves the drawer there. The starting height is
// read first, because layoutBody() overwrites geometry_.
void DeviceBookListView::setHeights(const DrawerHeights& heights, bool animated) {
    const double from = geometry_.effective;
    const bool heightChanged = heights.height != heights_.height;
    const bool lastChanged = heights.lastExpanded != heights_.lastExpanded;
    // The whole struct is taken over, including dragStart: the next drag step counts its distance
    // from the start of the drag and needs that height back.
    heights_ = heights;
    if (heightChanged) settings_.set(settings_key::kMultiHostDrawerHeight, heights_.height);
    if (lastChanged) settings_.set(settings_key::kMultiHostDrawerLastExpandedHeight, heights_.lastExpanded);
    const DrawerGeometry to = drawerGeometry(body_->height(), heights_.height);
    if (animated) {
        // start() does nothing on a running animation, so a second click has to stop it before the
        // new run.
        animation_->stop();
        animation_->setStartValue(from);
        animation_->setEndValue(to.effective);
        animation_->start();
    } else {
        // While an animation runs, layoutBody() prefers its value, so a drag that begins then
        // would not show without this stop.
        animation_->stop();
    }
    layoutBody();
}

}  // namespace quorvi::app
