/*
 * Builds the Link Check page: an empty view when there are no devices, else a rail of devices
 * beside a pane with header, password card and body. Changes in AppState, the device book and the
 * page model go to refresh_, which runs render(); that picks the stack page, then draws rail and
 * pane. Both halves compare with what was drawn last: the rail keeps unchanged rows, a running
 * check only updates its texts and bar, and guide sections are kept for reuse. Other pane widgets
 * are rebuilt, so lasting state belongs in state_ and page_.
 */
#include "app/settingsviews/diagnosis/views/LinkDiagnosticsView.hpp"

#include "app/devicebook/DeviceBookStore.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/settingsviews/diagnosis/views/BusySpinner.hpp"
#include "app/mainwindow/FirstFitLayout.hpp"
#include "app/settingsviews/diagnosis/views/LinkDiagCard.hpp"
#include "app/mainwindow/WrapLabel.hpp"
#include "app/mainwindow/WrappingToggle.hpp"
#include "app/shell/SymbolIcon.hpp"
#include "app/store/AppState.hpp"
#include "app/support/Trim.hpp"

#include <QCheckBox>
#include <QFrame>
#include <QGridLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace quorvi::app {
namespace {

// The switch has no default case, so a compiler can warn when a new level is added without a
// colour; a value outside the three falls through to grey.
QColor levelColor(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return toneColor("green");
        case DiagHealthLevel::warning: return toneColor("orange");
        case DiagHealthLevel::critical: return toneColor("red");
    }
    return toneColor("grey");
}
// Gives the same tone names that levelColor resolves, for DotView, which takes a name instead of a
// colour. Change the two together, or a dot and the card of one level will differ.
std::string_view levelTone(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return "green";
        case DiagHealthLevel::warning: return "orange";
        case DiagHealthLevel::critical: return "red";
    }
    return "grey";
}
std::string_view levelKey(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return "diag.level_good";
        case DiagHealthLevel::warning: return "diag.level_warn";
        case DiagHealthLevel::critical: return "diag.level_crit";
    }
    return "diag.level_good";
}
std::string_view levelSymbol(DiagHealthLevel level) {
    switch (level) {
        case DiagHealthLevel::good: return "checkmark.circle.fill";
        case DiagHealthLevel::warning: return "exclamationmark.triangle.fill";
        case DiagHealthLevel::critical: return "xmark.octagon.fill";
    }
    return "checkmark.circle.fill";
}

// Uses the alpha argument and ignores the colour's own, so one colour can serve as text, fill and
// border at different strengths. Pure red at 0.14 gives "rgba(255,0,0,0.14)".
QString rgba(QColor color, double alpha) {
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(color.red()).arg(color.green()).arg(color.blue()).arg(alpha);
}

QLabel* text(QWidget* parent, std::string_view value, double size, QFont::Weight weight = QFont::Normal,
             bool wrap = false) {
    QLabel* label = new MeasuredLabel(parent);
    // Plain text keeps aliases, report values and rule snippets literal; with Qt's automatic
    // detection a value that looks like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wrap);
    label->setText(qs(value));
    label->setFont(pixelFont(size, weight));
    return label;
}
QLabel* secondary(QWidget* parent, std::string_view value, double size, bool wrap = true) {
    QLabel* label = text(parent, value, size, QFont::Normal, wrap);
    // The colour comes from a palette role instead of a stylesheet, so it follows the palette. A
    // caller that later sets a "color:" style on the label overrides it.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

// A tile of the symbol on a rounded square of its tint.
QLabel* symbolTile(QWidget* parent, std::string_view symbol, QColor tint, int size, int iconSize, int radius) {
    auto* tile = new QLabel(parent);
    tile->setFixedSize(size, size);
    tile->setAlignment(Qt::AlignCenter);
    // Drawn once per symbol and size: a selection builds dozens of tiles.
    static QHash<QString, QPixmap> drawn;
    // The key joins symbol and icon size, as in "lock.shield.fill 14". The tint is left out
    // because it colours only the stylesheet background, not the pixmap, so tiles of different
    // tints share one entry.
    const QString key = QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())) + QChar(' ') +
                        QString::number(iconSize);
    auto it = drawn.find(key);
    if (it == drawn.end()) it = drawn.insert(key, SymbolIcon::icon(symbol).pixmap(iconSize, iconSize));
    tile->setPixmap(*it);
    tile->setStyleSheet(QStringLiteral("background:%1;border-radius:%2px;").arg(rgba(tint, 0.14)).arg(radius));
    // The symbol is also the object name. renderPane and render look widgets up by object name, so
    // a symbol must not equal one of the "quorvi.diag" names.
    tile->setObjectName(QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())));
    tile->setProperty("quorvi.symbol", QString::fromUtf8(symbol.data(), static_cast<int>(symbol.size())));
    return tile;
}

QLabel* capsule(QWidget* parent, std::string_view value, QColor color, double alpha, double size,
                QFont::Weight weight) {
    // The label does not wrap, and the fixed size policy below keeps it at its text's size, so a
    // layout with room to spare does not stretch the coloured background.
    QLabel* label = text(parent, value, size, weight);
    label->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:8px;padding:2px 7px;")
                             .arg(color.name(), rgba(color, alpha)));
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return label;
}

QPushButton* button(QWidget* parent, std::string_view label, std::string_view symbol, bool prominent) {
    auto* b = new QPushButton(SymbolIcon::icon(symbol), buttonText(label), parent);
    // Inside a dialog, Enter would press an auto-default button. With both switched off, Enter in
    // the password field reaches only the field's own returnPressed handler.
    b->setDefault(false);
    b->setAutoDefault(false);
    if (prominent) {
        b->setProperty("quorvi.prominent", true);
        // A stylesheet background also applies to the disabled state unless told otherwise, so the
        // disabled rule is needed for a greyed Start button to look different from a live one.
        b->setStyleSheet(QStringLiteral("QPushButton{background:palette(highlight);color:palette(highlighted-text);"
                                        "border-radius:5px;padding:4px 10px;}"
                                        "QPushButton:disabled{background:palette(mid);}"));
    }
    b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return b;
}

QVBoxLayout* column(QWidget* host, int spacing) {
    auto* layout = new QVBoxLayout(host);
    layout->setContentsMargins(host->contentsMargins());
    layout->setSpacing(spacing);
    return layout;
}

// The preset buttons in one row while their labels fit, else one above the other.
class PresetRow final : public QWidget {
public:
    explicit PresetRow(QWidget* parent) : QWidget(parent), layout_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(8);
    }
    void add(QWidget* item) { layout_->addWidget(item); }
    // As narrow as the widest piece: below the row's width the pieces stack.
    QSize minimumSizeHint() const override {
        // The layout's own minimum in a row is the sum of its pieces, which would stop a parent
        // from ever making the widget narrow enough to stack. Pieces of 100, 120 and 90 therefore
        // report a width of 120.
        int width = 0;
        int height = 0;
        for (int i = 0; i < layout_->count(); ++i) {
            const QSize piece = layout_->itemAt(i)->minimumSize();
            width = std::max(width, piece.width());
            height = layout_->direction() == QBoxLayout::LeftToRight ? std::max(height, piece.height())
                                                                      : height + piece.height() + layout_->spacing();
        }
        return {width, height};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        // Starting at minus one spacing makes n pieces count n - 1 gaps: three pieces of 92 with a
        // spacing of 8 give -8 + 3 * 100 = 292. From 292 pixels up they stand in a row, at 291
        // they stack. An empty row needs -8 and stays horizontal.
        int needed = -layout_->spacing();
        for (int i = 0; i < layout_->count(); ++i) needed += layout_->itemAt(i)->sizeHint().width() + layout_->spacing();
        const auto direction = needed <= width() ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        // Setting a direction makes the layout work itself out again, so it is done only on a real
        // change and not at each pixel of a resize.
        if (layout_->direction() != direction) layout_->setDirection(direction);
    }

private:
    QBoxLayout* layout_;
};

// The check items two to a row, an odd last one beside an empty cell; one to a row when two
// cards do not fit side by side.
class ItemGrid final : public QWidget {
public:
    explicit ItemGrid(QWidget* parent) : QWidget(parent), layout_(new QGridLayout(this)) {
        layout_->setContentsMargins(0, 0, 0, 0);
        layout_->setSpacing(12);
    }
    // Each call lays all cards out again with the current column count, so cards can be added
    // before the grid has a real width; the first resize then corrects the count. The grid keeps
    // plain pointers, and the cards belong to their Qt parent.
    void add(QWidget* card) {
        cards_.push_back(card);
        arrange(columns_);
    }
    QSize minimumSizeHint() const override {
        int width = 0;
        // Reports one card's width, not two, so that a parent may shrink the grid past the point
        // where resizeEvent changes to a single column.
        for (const QWidget* card : cards_) width = std::max(width, card->minimumSizeHint().width());
        return {width, layout_->minimumSize().height()};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        int widest = 0;
        for (const QWidget* card : cards_) widest = std::max(widest, card->minimumSizeHint().width());
        // Two columns need twice the widest card plus the gap, because both columns get equal
        // stretch. With a widest card of 200 and a spacing of 12 the change comes at 412 pixels.
        const int columns = 2 * widest + layout_->horizontalSpacing() <= width() ? 2 : 1;
        if (columns != columns_) arrange(columns);
    }

private:
    void arrange(int columns) {
        columns_ = columns;
        // All cards leave the layout before being placed again, so none keeps a cell from the
        // former column count. In two columns the fifth card, index 4, goes to row 2, column 0; in
        // one column it goes to row 4.
        for (QWidget* card : cards_) layout_->removeWidget(card);
        for (std::size_t i = 0; i < cards_.size(); ++i)
            layout_->addWidget(cards_[i], static_cast<int>(i) / columns, static_cast<int>(i) % columns);
        layout_->setColumnStretch(0, 1);
        // Stretch on the second column even when its last cell is empty keeps an odd last card at
        // half width. In one column it must go back to 0, or the unused column would take half of
        // the grid.
        layout_->setColumnStretch(1, columns == 2 ? 1 : 0);
    }

    QGridLayout* layout_;
    std::vector<QWidget*> cards_;
    int columns_ = 2;
};

}  // namespace

// Creates the widgets that live as long as the view: both stack pages, the rail's frame, the
// pane's scroll area and the password card. Most texts are left blank here and filled in by the
// render methods, so a change of language needs no new widgets for them. Handlers are connected as
// widgets are made, and the first render comes last, when all of them exist.
LinkDiagnosticsView::LinkDiagnosticsView(AppState& state, std::function<void()> onAddDevice, const WallClock& clock,
                                         QWidget* parent)
    : QWidget(parent), state_(state), onAddDevice_(std::move(onAddDevice)), clock_(clock) {
    setObjectName("quorvi.diag.page");
    // Made before the page model, whose callback calls refresh_->schedule(), and before the
    // connections to state_ and the device book that do the same.
    refresh_ = new ViewRefresh(this);
    refresh_->addRenderer([this] { render(); });
    page_ = std::make_unique<LinkDiagnosticsPageModel>(state_, state_.timers(), [this] { refresh_->schedule(); });
    stack_ = new QStackedLayout(this);

    // The empty view.
    empty_ = new QWidget(this);
    empty_->setObjectName("quorvi.diag.empty");
    auto* emptyColumn = new QVBoxLayout(empty_);
    emptyColumn->setContentsMargins(32, 32, 32, 32);
    emptyColumn->setSpacing(14);
    emptyColumn->addStretch(1);
    auto* emptyTile = symbolTile(empty_, "waveform.path.ecg.rectangle", palette().color(QPalette::Highlight), 72, 32, 16);
    emptyColumn->addWidget(emptyTile, 0, Qt::AlignHCenter);
    // Title, description and button are found again by object name in render(), which uses the
    // result without a null check. Renaming one here means renaming it there too.
    auto* emptyTitle = text(empty_, "", 16, QFont::Bold);
    emptyTitle->setObjectName("quorvi.diag.empty.title");
    emptyColumn->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    auto* emptyDesc = secondary(empty_, "", 12.5);
    emptyDesc->setObjectName("quorvi.diag.empty.desc");
    emptyDesc->setAlignment(Qt::AlignHCenter);
    emptyColumn->addWidget(emptyDesc);
    auto* add = button(empty_, "", "plus.circle.fill", true);
    add->setObjectName("quorvi.diag.empty.add");
    connect(add, &QPushButton::clicked, this, [this] {
        // An empty std::function throws when called, so a view made without a handler leaves the
        // button without effect.
        if (onAddDevice_) onAddDevice_();
    });
    emptyColumn->addWidget(add, 0, Qt::AlignHCenter);
    emptyColumn->addStretch(1);
    stack_->addWidget(empty_);

    // The rail, a divider and the pane.
    split_ = new QWidget(this);
    auto* splitRow = new QHBoxLayout(split_);
    splitRow->setContentsMargins(0, 0, 0, 0);
    splitRow->setSpacing(0);
    auto* rail = new QWidget(split_);
    rail->setObjectName("quorvi.diag.rail");
    rail->setFixedWidth(214);
    rail->setAutoFillBackground(true);
    auto* railColumn = new QVBoxLayout(rail);
    railColumn->setContentsMargins(0, 0, 0, 0);
    railColumn->setSpacing(0);
    auto* railHeader = new QWidget(rail);
    railHeader->setFixedHeight(40);
    auto* railHeaderRow = new QHBoxLayout(railHeader);
    railHeaderRow->setContentsMargins(14, 0, 14, 0);
    railHeaderRow->setSpacing(8);
    // One line, cut short when the language's title is longer than the rail.
    auto* railTitle = new ElidedLabel(railHeader);
    railTitle->setForegroundRole(QPalette::PlaceholderText);
    railTitle->setFont(pixelFont(12, QFont::DemiBold));
    railTitle->setObjectName("quorvi.diag.rail.title");
    railTitle->setProperty("quorvi.truncates", true);
    railHeaderRow->addWidget(railTitle, 1);
    railCount_ = capsule(railHeader, "0", palette().color(QPalette::PlaceholderText), 0.14, 10.5, QFont::DemiBold);
    railCount_->setObjectName("quorvi.diag.rail.count");
    railHeaderRow->addWidget(railCount_);
    railColumn->addWidget(railHeader);
    auto* railLine = new QFrame(rail);
    railLine->setFrameShape(QFrame::HLine);
    railColumn->addWidget(railLine);
    auto* railScroll = new QScrollArea(rail);
    railScroll->setFrameShape(QFrame::NoFrame);
    railScroll->setWidgetResizable(true);
    railScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    railRowsHost_ = new QWidget(railScroll);
    railRows_ = new QVBoxLayout(railRowsHost_);
    railRows_->setContentsMargins(8, 8, 8, 8);
    railRows_->setSpacing(4);
    // The stretch stays the last item and pushes the rows to the top. renderRail inserts at
    // indexes from 0 up to the row count, which keeps every row in front of it.
    railRows_->addStretch(1);
    railScroll->setWidget(railRowsHost_);
    railColumn->addWidget(railScroll, 1);
    splitRow->addWidget(rail);
    auto* divider = new QFrame(split_);
    divider->setFrameShape(QFrame::VLine);
    splitRow->addWidget(divider);
    paneScroll_ = new QScrollArea(split_);
    paneScroll_->setObjectName("quorvi.diag.pane");
    paneScroll_->setFrameShape(QFrame::NoFrame);
    paneScroll_->setWidgetResizable(true);
    paneScroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    paneHost_ = new QWidget(paneScroll_);
    pane_ = new QVBoxLayout(paneHost_);
    pane_->setContentsMargins(20, 20, 20, 20);
    pane_->setSpacing(14);
    paneScroll_->setWidget(paneHost_);
    splitRow->addWidget(paneScroll_, 1);
    stack_->addWidget(split_);

    // The password card, kept across renders.
    passwordCard_ = new LinkDiagCard(toneColor("orange"), 0.3, 14, false, paneHost_);
    passwordCard_->setObjectName("quorvi.diag.passwordCard");
    auto* cardColumn = column(passwordCard_, 12);
    auto* titleColumnHost = new QWidget(passwordCard_);
    auto* titleColumn = new QVBoxLayout(titleColumnHost);
    titleColumn->setContentsMargins(0, 0, 0, 0);
    titleColumn->setSpacing(3);
    passwordTitle_ = text(titleColumnHost, "", 13.5, QFont::Bold, true);
    passwordDesc_ = secondary(titleColumnHost, "", 12);
    titleColumn->addWidget(passwordTitle_);
    titleColumn->addWidget(passwordDesc_);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    top->addWidget(symbolTile(passwordCard_, "lock.shield.fill", toneColor("orange"), 28, 14, 8), 0, Qt::AlignTop);
    top->addWidget(titleColumnHost, 1);
    cardColumn->addLayout(top);
    // The field, the checkbox and Start in one row while they fit, else one above the other.
    auto* fields = new PresetRow(passwordCard_);
    passwordField_ = new QLineEdit(fields);
    passwordField_->setObjectName("quorvi.diag.password");
    passwordField_->setEchoMode(QLineEdit::Password);
    passwordField_->setMinimumWidth(160);
    passwordField_->setMaximumWidth(240);
    rememberToggle_ = new WrappingToggle(WrappingToggle::Kind::checkBox, fields);
    // The cast takes the toggle's button to be a QCheckBox, so the kind passed to the constructor
    // above must stay checkBox.
    rememberBox_ = static_cast<QCheckBox*>(rememberToggle_->button());
    rememberBox_->setObjectName("quorvi.diag.remember");
    passwordStart_ = button(fields, "", "play.fill", true);
    passwordStart_->setObjectName("quorvi.diag.passwordStart");
    fields->add(passwordField_);
    fields->add(rememberToggle_);
    fields->add(passwordStart_);
    auto* indent = new QHBoxLayout;
    // The left margin of 38 is the tile's 28 plus the row spacing of 10, so the fields start under
    // the title text and not under the tile.
    indent->setContentsMargins(38, 0, 0, 0);
    indent->addWidget(fields, 1);
    cardColumn->addLayout(indent);
    // textEdited fires for the user's typing but not for setText, so when renderPane copies the
    // state into the field the value is not sent back to the state.
    connect(passwordField_, &QLineEdit::textEdited, this,
            [this](const QString& value) { state_.setDiagPasswordInput(value.toStdString()); });
    connect(passwordField_, &QLineEdit::returnPressed, this, [this] { startFromPasswordCard(); });
    connect(passwordStart_, &QPushButton::clicked, this, [this] { startFromPasswordCard(); });
    // toggled, unlike textEdited, also fires when code sets the box. renderPane blocks the box's
    // signals while it copies the state in.
    connect(rememberBox_, &QCheckBox::toggled, this, [this](bool on) { state_.setDiagRememberPassword(on); });
    pane_->addWidget(passwordCard_);
    passwordCard_->hide();

    connect(&state_, &AppState::changed, this, [this](AppState::Field field) {
        // A change of selection may have cleared it, so a device is chosen before the render is
        // scheduled. If this selects one and the signal comes again, ensureSelection finds a
        // selection and returns at once.
        if (field == AppState::Field::diagSelectedDeviceID) ensureSelection();
        refresh_->schedule();
    });
    bookToken_ = state_.deviceBook().observe([this](DeviceBookChange) { refresh_->schedule(); });
    // Draws at once instead of waiting for a scheduled refresh, since the labels made above have
    // no text yet and neither rail nor pane has content.
    renderNow();
}

LinkDiagnosticsView::~LinkDiagnosticsView() = default;

void LinkDiagnosticsView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    ensureSelection();
}

// Selects the first device in the sorted order when none is selected. An existing selection is
// never replaced, and with no devices nothing happens, so callers must still expect an empty
// selection. It runs on show, on a change of selection and from render(), because any of these can
// meet a page without one.
void LinkDiagnosticsView::ensureSelection() {
    if (state_.selectedDiagnosticDevice()) return;
    const auto devices = state_.sortedDiagnosticDevices();
    if (!devices.empty()) state_.selectDeviceForDiagnostics(devices.front(), false);
}

void LinkDiagnosticsView::renderNow() { refresh_->renderNow(); }

// Chooses between the empty view and the split view, then fills only the chosen one. With no
// devices it returns before rail and pane, which keep their last content behind the empty view
// until a device appears.
void LinkDiagnosticsView::render() {
    const bool any = !state_.sortedDiagnosticDevices().empty();
    stack_->setCurrentWidget(any ? split_ : empty_);
    if (!any) {
        // The texts are looked up on each render, so a change of language shows at the next one.
        findChild<QLabel*>("quorvi.diag.empty.title")->setText(qs(L10n::t("diag.empty_devices_title")));
        findChild<QLabel*>("quorvi.diag.empty.desc")->setText(qs(L10n::t("diag.empty_devices_desc")));
        findChild<QPushButton*>("quorvi.diag.empty.add")->setText(qs(L10n::t("btn.add_device")));
        return;
    }
    // The book was empty until now, or the selected device left it.
    if (!state_.selectedDiagnosticDevice()) ensureSelection();
    renderRail();
    renderPane();
}

// Brings the rail up to date by comparing new rows with the drawn ones. Rows that match keep their
// button, changed or new ones get a fresh button, leftovers are deleted, and then the layout is
// put into the new order. drawnRail_ and railButtons_ run in parallel: index i in both is the same
// row, and both are replaced together at the end.
void LinkDiagnosticsView::renderRail() {
    static_cast<ElidedLabel*>(findChild<QLabel*>("quorvi.diag.rail.title"))
        ->setFullText(qs(L10n::t("diag.select_device_header")));
    std::vector<DiagRailRow> rows = presentDiagRail(state_, clock_.now());
    // One translated string stands for the language in use. Rows also carry translated tooltips
    // and accessible names that are not part of DiagRailRow, so equal rows alone would not show
    // that they need drawing again.
    const QString language = qs(L10n::t("diag.need_pw_badge"));
    if (rows == drawnRail_ && language == drawnRailLanguage_) return;
    railCount_->setText(QString::number(rows.size()));
    // A row whose content is unchanged keeps its widget (a selection redraws two rows, not all).
    std::unordered_map<std::string, std::pair<const DiagRailRow*, QToolButton*>> previous;
    // After a change of language the map stays empty, so no old button is found and each row is
    // built anew with the new texts.
    if (language == drawnRailLanguage_)
        for (std::size_t i = 0; i < drawnRail_.size(); ++i)
            previous.emplace(drawnRail_[i].device.id, std::pair{&drawnRail_[i], railButtons_[i]});
    std::vector<QToolButton*> buttons;
    buttons.reserve(rows.size());
    std::unordered_set<QToolButton*> kept;
    for (const DiagRailRow& r : rows) {
        const auto it = previous.find(r.device.id);
        // The whole row is compared, not just the id: a new status, level, selection or alias
        // makes a new button, because buildRailRow sets these once and nothing updates them later.
        if (it != previous.end() && *it->second.first == r) {
            buttons.push_back(it->second.second);
            kept.insert(it->second.second);
        } else {
            buttons.push_back(buildRailRow(r));
        }
    }
    // Leftovers go before the order is put right, since the next loop compares layout positions
    // with indexes in the new list, and a stale button would shift all those behind it.
    for (QToolButton* old : railButtons_) {
        if (kept.contains(old)) continue;
        railRows_->removeWidget(old);
        delete old;
    }
    for (std::size_t i = 0; i < buttons.size(); ++i) {
        // Only widgets out of place are moved. Say A, B, C become A, B2, C: B is already gone, so
        // the layout holds A, C. Index 0 matches, B2 goes in at 1 in front of C, and index 2 then
        // finds C where it belongs. Removing a button that is not yet in the layout has no effect.
        QLayoutItem* at = railRows_->itemAt(static_cast<int>(i));
        if (at && at->widget() == buttons[i]) continue;
        railRows_->removeWidget(buttons[i]);
        railRows_->insertWidget(static_cast<int>(i), buttons[i]);
    }
    // Done last because the map of previous rows points into drawnRail_; replacing it earlier
    // would leave those pointers dangling while rows are still compared.
    drawnRail_ = std::move(rows);
    railButtons_ = std::move(buttons);
    drawnRailLanguage_ = language;
}

// Builds one row as a tool button with a layout of labels inside it. Everything is set from r at
// this moment, and renderRail replaces the button when r changes, so no update path is needed. The
// object name holds the device id, which gives each device's row its own name.
QToolButton* LinkDiagnosticsView::buildRailRow(const DiagRailRow& r) {
    const QColor accent = palette().color(QPalette::Highlight);
    auto* rowButton = new QToolButton(railRowsHost_);
    rowButton->setObjectName(QString::fromStdString("quorvi.diag.row." + r.device.id));
    rowButton->setAutoRaise(true);
    rowButton->setCheckable(true);
    rowButton->setChecked(r.isSelected);
    rowButton->setAccessibleName(qs(r.device.alias));
    rowButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    rowButton->setStyleSheet(r.isSelected ? QStringLiteral("QToolButton{background:%1;border:1px solid %2;"
                                                           "border-radius:9px;}")
                                                .arg(rgba(accent, 0.12), rgba(accent, 0.35))
                                          : QStringLiteral("QToolButton{border:none;border-radius:9px;}"));
    auto* line = new QHBoxLayout(rowButton);
    line->setContentsMargins(10, 8, 10, 8);
    line->setSpacing(10);
    // Selection wins over connection: a selected row with a live session shows the accent, and
    // green appears only on connected rows that are not selected.
    const QColor iconTint = r.isSelected ? accent : r.isConnected ? toneColor("green") : toneColor("secondary");
    line->addWidget(symbolTile(rowButton, "desktopcomputer", iconTint, 32, 14, 8));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(4);
    auto* name = new ElidedLabel(rowButton);
    name->setFullText(qs(r.device.alias));
    name->setFont(pixelFont(13, r.isSelected ? QFont::DemiBold : QFont::Medium));
    name->setProperty("quorvi.truncates", true);
    nameLine->addWidget(name, 1);
    if (r.needsPassword) {
        auto* lock = new QLabel(rowButton);
        lock->setObjectName("quorvi.diag.row.lock");
        lock->setPixmap(SymbolIcon::icon("lock.fill").pixmap(9, 9));
        lock->setToolTip(qs(L10n::t("diag.need_pw_badge")));
        lock->setAccessibleName(qs(L10n::t("diag.need_pw_badge")));
        lock->setAccessibleDescription(qs(L10n::t("diag.need_pw_badge")));
        nameLine->addWidget(lock);
    }
    texts->addLayout(nameLine);
    auto* statusLine = new QHBoxLayout;
    statusLine->setSpacing(5);
    auto* dot = new DotView(rowButton);
    dot->setTone(r.isOnline ? "green" : "grey");
    statusLine->addWidget(dot);
    auto* status = text(rowButton, r.statusText, 11);
    status->setObjectName("quorvi.diag.row.status");
    status->setStyleSheet(r.isOnline ? QStringLiteral("color:%1;").arg(toneColor("green").name()) : QString());
    // The role takes effect only because an offline row gets an empty stylesheet above; a "color:"
    // rule there would win over the palette.
    if (!r.isOnline) status->setForegroundRole(QPalette::PlaceholderText);
    statusLine->addWidget(status, 1);
    texts->addLayout(statusLine);
    line->addLayout(texts, 1);
    // A running check hides the level of an earlier one: the spinner and the level dot share the
    // place at the row's end, and a row that is neither testing nor rated shows nothing there.
    if (r.isTesting) {
        auto* spinner = new BusySpinner(14, rowButton);
        spinner->setObjectName("quorvi.diag.row.spinner");
        spinner->setAccessibleName(qs(L10n::t("diag.running_hint")));
        spinner->setAccessibleDescription(qs(L10n::t("diag.running_hint")));
        line->addWidget(spinner);
    } else if (r.level) {
        auto* level = new DotView(rowButton);
        level->setObjectName("quorvi.diag.row.level");
        level->setTone(levelTone(*r.level));
        level->setToolTip(qs(L10n::t(levelKey(*r.level))));
        level->setAccessibleName(qs(L10n::t(levelKey(*r.level))));
        level->setAccessibleDescription(qs(L10n::t(levelKey(*r.level))));
        line->addWidget(level);
    }
    // A QToolButton works out its size from its own text and icon and takes no account of a layout
    // placed in it. Without this minimum the row would be too low for its content, which needs at
    // least the 32 pixel tile plus margins of 8 above and below, 48 in all.
    rowButton->setMinimumHeight(line->sizeHint().height());
    // The handler keeps its own copy, because r refers to an entry in the caller's list while the
    // button may live through many renders.
    const ManagedRemoteDevice device = r.device;
    connect(rowButton, &QToolButton::clicked, this,
            [this, device] { state_.selectDeviceForDiagnostics(device, false); });
    return rowButton;
}

// Serves both Enter in the field and the Start button. Enter works even while Start is disabled,
// so the check for an empty password has to be made here as well.
void LinkDiagnosticsView::startFromPasswordCard() {
    const QString typed = passwordField_->text();
    if (trimmedText(typed.toStdString()).empty()) return;
    // Trimming only decides whether something was typed. The password is passed on as entered, so
    // " abc " keeps its spaces, while a field of spaces alone starts nothing.
    state_.startLinkDiagnostics(typed.toStdString());
}

// Makes a button that shows a tick and the "copied" text while page_ reports its kind as the one
// last copied, and its idle text and icon otherwise. The look is fixed when the button is built,
// so it changes only when a later render builds a new one. The caller gives it an object name.
QPushButton* LinkDiagnosticsView::copyButton(CopyKind kind, std::string_view idleKey, std::string_view idleIcon,
                                             bool prominent, std::function<std::string()> makeText, QWidget* parent) {
    const bool copied = page_->copiedKind() == kind;
    auto* b = button(parent, copied ? L10n::t("diag.copied_btn") : L10n::t(idleKey), copied ? "checkmark" : idleIcon,
                     prominent);
    // makeText runs at the click and not while drawing, so long reports and prompts are put
    // together only when wanted. Whatever it captures must still be valid by then.
    connect(b, &QPushButton::clicked, this, [this, kind, makeText] { page_->copyToPasteboard(makeText(), kind); });
    return b;
}

// Builds the card with the device's identity on one side and its actions on the other. The context
// may be null: renderPane passes none while a check runs or when there is no result, and then no
// copy button appears. renderPane later finds the subtitle by its object name to show the running
// stage, so that name must stay.
QWidget* LinkDiagnosticsView::buildHeader(const ManagedRemoteDevice& device, const DiagEvaluationContext* context,
                                          QWidget* parent) {
    const DiagHeaderModel model = presentDiagHeader(state_, device, context, clock_.now());
    auto* card = new LinkDiagCard(std::nullopt, 0.08, 14, false, parent);
    card->setObjectName("quorvi.diag.header");
    auto* identity = new QWidget(card);
    auto* identityRow = new QHBoxLayout(identity);
    identityRow->setContentsMargins(0, 0, 0, 0);
    identityRow->setSpacing(12);
    const QColor tint = model.isConnected ? toneColor("green") : palette().color(QPalette::Highlight);
    identityRow->addWidget(symbolTile(identity, model.isConnected ? "bolt.horizontal.circle.fill" : "stethoscope",
                                      tint, 40, 18, 10));
    auto* names = new QVBoxLayout;
    names->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    titleLine->setSpacing(8);
    auto* alias = text(identity, device.alias, 15, QFont::Bold);
    alias->setObjectName("quorvi.diag.header.alias");
    titleLine->addWidget(alias);
    auto* target = capsule(identity, formattedTarget(device), palette().color(QPalette::PlaceholderText),
                           0.06, 11, QFont::Medium);
    titleLine->addWidget(target);
    if (model.isConnected) {
        auto* tag = capsule(identity, L10n::t("diag.live_session_tag"), toneColor("green"), 0.15, 10.5,
                            QFont::DemiBold);
        tag->setObjectName("quorvi.diag.header.live");
        titleLine->addWidget(tag);
    }
    titleLine->addStretch(1);
    names->addLayout(titleLine);
    auto* subtitleLine = new QHBoxLayout;
    subtitleLine->setSpacing(6);
    if (model.level) {
        auto* dot = new DotView(identity);
        dot->setTone(levelTone(*model.level));
        dot->setAccessibleName(qs(L10n::t(levelKey(*model.level))));
        dot->setAccessibleDescription(qs(L10n::t(levelKey(*model.level))));
        subtitleLine->addWidget(dot, 0, Qt::AlignTop);
    }
    auto* subtitle = secondary(identity, model.subtitle, 11.5);
    subtitle->setObjectName("quorvi.diag.header.subtitle");
    subtitleLine->addWidget(subtitle, 1);
    names->addLayout(subtitleLine);
    identityRow->addLayout(names, 1);

    auto* actions = new QWidget(card);
    actions->setObjectName("quorvi.diag.header.actions");
    auto* actionRow = new QHBoxLayout(actions);
    actionRow->setContentsMargins(0, 0, 0, 0);
    actionRow->setSpacing(8);
    if (model.showCopyReport && context) {
        // The pointer leads to a local value of renderPane that is gone once the pane is drawn, so
        // the handler for a later click needs its own copy of the context.
        const DiagEvaluationContext copy = *context;
        auto* report = copyButton(CopyKind::report, "diag.copy_report_btn", "doc.on.doc", false,
                                  [device, copy] {
                                      return LinkDiagnosisEvaluator::buildCopyableReport(device, copy.report,
                                                                                         copy.liveSnap, copy.evaluated);
                                  },
                                  actions);
        report->setObjectName("quorvi.diag.copyReport");
        actionRow->addWidget(report);
    }
    // At most one main action is shown: cancel, run again or start, and for none the row holds
    // just the copy button or nothing. Run again and start do the same thing and differ only in
    // text, icon and object name.
    if (model.primary == DiagPrimaryAction::cancel) {
        auto* cancel = button(actions, L10n::t("btn.cancel"), "stop.circle", false);
        cancel->setObjectName("quorvi.diag.cancel");
        connect(cancel, &QPushButton::clicked, this, [this] { state_.cancelLinkDiagnostics(); });
        actionRow->addWidget(cancel);
    } else if (model.primary != DiagPrimaryAction::none) {
        const bool again = model.primary == DiagPrimaryAction::runAgain;
        auto* start = button(actions, L10n::t(again ? "diag.retest_btn" : "diag.start_btn"),
                             again ? "arrow.clockwise" : "play.fill", true);
        start->setObjectName(again ? "quorvi.diag.runAgain" : "quorvi.diag.start");
        // No password is passed along here; only the password card hands over a typed one.
        connect(start, &QPushButton::clicked, this, [this] { state_.startLinkDiagnostics(std::nullopt); });
        actionRow->addWidget(start);
    }
    actions->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* layout = new FirstFitLayout(identity, actions, 12, 12, FirstFitLayout::Stacked::trailing, 0, nullptr);
    layout->setContentsMargins(card->contentsMargins());
    card->setLayout(layout);
    return card;
}

// The body shown when presentDiagPane answers ready. Its Start button does the same as the one in
// the header, but has its own object name so that the two can be told apart.
QWidget* LinkDiagnosticsView::buildReadyCard(QWidget* parent) {
    auto* card = new LinkDiagCard(std::nullopt, 0.08, 16, false, parent);
    card->setObjectName("quorvi.diag.readyCard");
    auto* layout = column(card, 12);
    layout->setContentsMargins(16, 30, 16, 30);
    // A radius of 28 on a tile of 56 makes a full circle, unlike the rounded squares elsewhere on
    // the page.
    layout->addWidget(symbolTile(card, "stethoscope", palette().color(QPalette::Highlight), 56, 24, 28), 0,
                      Qt::AlignHCenter);
    auto* title = text(card, L10n::t("diag.ready_title"), 14.5, QFont::Bold, true);
    title->setAlignment(Qt::AlignHCenter);
    layout->addWidget(title);
    auto* desc = secondary(card, L10n::t("diag.ready_desc"), 12);
    desc->setAlignment(Qt::AlignHCenter);
    layout->addWidget(desc);
    auto* start = button(card, L10n::t("diag.start_btn"), "play.fill", true);
    start->setObjectName("quorvi.diag.readyStart");
    connect(start, &QPushButton::clicked, this, [this] { state_.startLinkDiagnostics(std::nullopt); });
    layout->addWidget(start, 0, Qt::AlignHCenter);
    return card;
}

// Builds the card once for a running check. After that renderPane writes new values into the
// stage, percent and bar found by their object names, so a step does not replace the card and its
// spinner turns on without starting over.
QWidget* LinkDiagnosticsView::buildProgressCard(QWidget* parent) {
    auto* card = new LinkDiagCard(palette().color(QPalette::Highlight), 0.22, 16, false, parent);
    card->setObjectName("quorvi.diag.progressCard");
    auto* layout = column(card, 10);
    auto* top = new QHBoxLayout;
    top->setSpacing(10);
    auto* spinner = new BusySpinner(16, card);
    spinner->setObjectName("quorvi.diag.progress.spinner");
    spinner->setAccessibleName(qs(stageDescription(state_.diagStageKey())));
    spinner->setAccessibleDescription(qs(L10n::t("diag.running_hint")));
    top->addWidget(spinner);
    auto* stage = text(card, stageDescription(state_.diagStageKey()), 13.5, QFont::DemiBold, true);
    stage->setObjectName("quorvi.diag.progress.stage");
    top->addWidget(stage, 1);
    auto* percent = secondary(card, progressPercentText(state_.diagProgressValue()), 12, false);
    percent->setFont(pixelFont(12, QFont::DemiBold, true));
    percent->setObjectName("quorvi.diag.progress.percent");
    top->addWidget(percent);
    layout->addLayout(top);
    auto* bar = new QProgressBar(card);
    bar->setObjectName("quorvi.diag.progress.bar");
    // QProgressBar counts in whole numbers, so the fraction is scaled to thousandths for a
    // smoother bar: 0.25 becomes 250 and 1.0 fills it. renderPane uses the same factor and must
    // change with this range.
    bar->setRange(0, 1000);
    bar->setValue(static_cast<int>(state_.diagProgressValue() * 1000));
    bar->setTextVisible(false);
    bar->setAccessibleName(qs(progressPercentText(state_.diagProgressValue())));
    layout->addWidget(bar);
    layout->addWidget(secondary(card, L10n::t("diag.running_hint"), 11.5));
    return card;
}

// Adds the cards of a finished check to the given layout from top to bottom: verdict, tuning bar,
// item grid, guides and technical details. When the report is not ok only the verdict, without its
// key figures, and the guides are added. The guides may be a kept section from an earlier render;
// the other widgets are new and belong to the parent.
void LinkDiagnosticsView::buildReport(const ManagedRemoteDevice& device, const DiagEvaluationContext& context,
                                      QVBoxLayout* into, QWidget* parent) {
    const EvaluatedLinkDiagnosis& evaluated = context.evaluated;
    const QColor color = levelColor(evaluated.overallLevel);
    // The verdict banner.
    auto* banner = new LinkDiagCard(color, 0.26, 16, false, parent);
    banner->setObjectName("quorvi.diag.verdict");
    auto* bannerColumn = column(banner, 14);
    auto* heroRow = new QHBoxLayout;
    heroRow->setSpacing(12);
    heroRow->addWidget(symbolTile(banner, levelSymbol(evaluated.overallLevel), color, 36, 17, 10), 0, Qt::AlignTop);
    auto* heroTexts = new QVBoxLayout;
    heroTexts->setSpacing(5);
    auto* pillRow = new QHBoxLayout;
    pillRow->setSpacing(8);
    auto* pill = capsule(banner, L10n::t(levelKey(evaluated.overallLevel)), color, 0.15, 10.5, QFont::Bold);
    pill->setObjectName("quorvi.diag.verdict.pill");
    pillRow->addWidget(pill);
    auto* heroTitle = text(banner, evaluated.heroTitle, 15, QFont::Bold, true);
    heroTitle->setObjectName("quorvi.diag.verdict.title");
    pillRow->addWidget(heroTitle, 1);
    heroTexts->addLayout(pillRow);
    auto* summary = text(banner, evaluated.heroSummary, 12.5, QFont::Normal, true);
    summary->setTextInteractionFlags(Qt::TextSelectableByMouse);
    heroTexts->addWidget(summary);
    heroRow->addLayout(heroTexts, 1);
    bannerColumn->addLayout(heroRow);
    if (context.report.ok) {
        auto* strip = new QFrame(banner);
        strip->setObjectName("quorvi.diag.kpi");
        // The dots of the object name are escaped because a stylesheet would read them as class
        // selectors. Naming the strip by id also keeps its border and background off the labels
        // inside it.
        strip->setStyleSheet(QStringLiteral("#quorvi\\.diag\\.kpi{background:%1;border:1px solid %2;border-radius:9px;}")
                                 .arg(rgba(palette().color(QPalette::Window), 0.75),
                                      rgba(palette().color(QPalette::WindowText), 0.07)));
        auto* stripRow = new QHBoxLayout(strip);
        stripRow->setContentsMargins(0, 10, 0, 10);
        stripRow->setSpacing(0);
        bool first = true;
        for (const DiagKeyFigure& figure : keyFigures(context.report)) {
            // A thin line goes in front of each figure but the first, so four figures would get
            // three lines and none stands at an edge.
            if (!first) {
                auto* bar = new QFrame(strip);
                bar->setFixedSize(1, 28);
                bar->setStyleSheet(QStringLiteral("background:%1;").arg(rgba(palette().color(QPalette::WindowText), 0.08)));
                stripRow->addWidget(bar);
            }
            first = false;
            auto* pair = new QWidget(strip);
            auto* pairColumn = new QVBoxLayout(pair);
            pairColumn->setContentsMargins(12, 0, 12, 0);
            pairColumn->setSpacing(3);
            // Each figure shares the row and is cut short when the pane is narrow.
            auto* label = new ElidedLabel(pair);
            label->setFullText(qs(figure.label));
            label->setFont(pixelFont(10.5));
            label->setForegroundRole(QPalette::PlaceholderText);
            label->setProperty("quorvi.truncates", true);
            pairColumn->addWidget(label);
            auto* value = new ElidedLabel(pair);
            value->setFullText(qs(figure.value));
            value->setFont(pixelFont(13.5, QFont::DemiBold));
            value->setProperty("quorvi.truncates", true);
            pairColumn->addWidget(value);
            // Equal stretch gives all figures the same width whatever the length of their text.
            stripRow->addWidget(pair, 1);
        }
        bannerColumn->addWidget(strip);
    }
    into->addWidget(banner);

    if (context.report.ok) {
        // The tuning bar.
        auto* bar = new LinkDiagCard(std::nullopt, 0.08, 12, false, parent);
        bar->setObjectName("quorvi.diag.tuning");
        auto* label = new QWidget(bar);
        auto* labelColumn = new QVBoxLayout(label);
        labelColumn->setContentsMargins(0, 0, 0, 0);
        labelColumn->setSpacing(2);
        auto* tuneTitle = new QLabel(label);
        tuneTitle->setText(qs(L10n::t("diag.tune_title")));
        tuneTitle->setFont(pixelFont(12.5, QFont::DemiBold));
        labelColumn->addWidget(tuneTitle);
        // The feedback line exists only while there is text for it, so an empty message leaves no
        // gap under the title.
        if (!state_.diagOptimizationFeedback().empty()) {
            auto* feedback = text(label, state_.diagOptimizationFeedback(), 11, QFont::Medium, true);
            feedback->setObjectName("quorvi.diag.tuning.feedback");
            feedback->setStyleSheet(QStringLiteral("color:%1;").arg(toneColor("green").name()));
            labelColumn->addWidget(feedback);
        }
        auto* presets = new PresetRow(bar);
        presets->setObjectName("quorvi.diag.presets");
        // Names are handed out by position, so they must follow the order in which presetButtons
        // returns its entries, and a fourth preset would need a fourth name here.
        const char* names[] = {"quorvi.diag.preset.high", "quorvi.diag.preset.smooth", "quorvi.diag.preset.auto"};
        int i = 0;
        for (const DiagPresetButton& preset : presetButtons(evaluated, activeQualityMode(state_, device))) {
            auto* b = button(presets, preset.title, preset.icon, preset.recommended);
            b->setObjectName(names[i++]);
            b->setMinimumWidth(92);
            // Replaces the fixed policy set by button(), so the presets share the width of a row
            // evenly and take the full width when stacked.
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            b->setCheckable(true);
            b->setChecked(preset.active);
            b->setProperty("quorvi.recommended", preset.recommended);
            // A recommended preset already has the filled style from button() and keeps it when
            // active. The outline is only for an active preset that is not recommended; without it
            // nothing but the checked state would mark the current choice.
            if (!preset.recommended && preset.active)
                b->setStyleSheet(QStringLiteral("QPushButton{color:palette(highlight);border:1px solid palette(highlight);"
                                                "border-radius:5px;padding:4px 10px;}"));
            // The mode is copied for the handler, because preset refers to an element of a list
            // that is gone after the loop.
            const StreamQualityMode mode = preset.mode;
            connect(b, &QPushButton::clicked, this, [this, mode] { state_.applyDiagQualityOptimization(mode, true); });
            presets->add(b);
        }
        presets->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        auto* fit = new FirstFitLayout(label, presets, 10, 14, FirstFitLayout::Stacked::indented, 0, nullptr);
        fit->setContentsMargins(bar->contentsMargins());
        bar->setLayout(fit);
        into->addWidget(bar);

        // The grid of check items, two columns with a filler for an odd last one.
        auto* grid = new ItemGrid(parent);
        grid->setObjectName("quorvi.diag.grid");
        for (std::size_t index = 0; index < evaluated.items.size(); ++index) {
            const DiagCheckItem& item = evaluated.items[index];
            const QColor itemColor = levelColor(item.level);
            // Items in good order get no tint, so their card has a faint neutral border at 0.08;
            // warning and critical items are tinted with their level's colour and a border at
            // 0.28, which makes them stand out in the grid.
            const std::optional<QColor> tint =
                item.level == DiagHealthLevel::good ? std::nullopt : std::optional<QColor>(itemColor);
            // The card is allowed to fill its height, so two neighbours in a row end at the same
            // line even when one has the longer explanation. The stretch at the end of its column
            // keeps the text at the top.
            auto* card = new LinkDiagCard(tint, tint ? 0.28 : 0.08, 14, true, grid);
            card->setObjectName(QString::fromStdString("quorvi.diag.item." + item.id));
            auto* cardColumn = column(card, 8);
            auto* head = new QHBoxLayout;
            head->setSpacing(8);
            head->addWidget(symbolTile(card, item.icon, itemColor, 28, 13, 8));
            auto* category = new ElidedLabel(card);
            category->setFullText(qs(item.categoryTitle));
            category->setFont(pixelFont(10.5, QFont::DemiBold));
            category->setProperty("quorvi.truncates", true);
            head->addWidget(category, 1);
            auto* badge = text(card, L10n::t(levelKey(item.level)), 10.5, QFont::DemiBold);
            badge->setStyleSheet(QStringLiteral("color:%1;").arg(itemColor.name()));
            head->addWidget(badge);
            cardColumn->addLayout(head);
            cardColumn->addWidget(text(card, item.headline, 13, QFont::Bold, true));
            cardColumn->addWidget(secondary(card, item.plainExplanation, 11.5));
            cardColumn->addStretch(1);
            grid->add(card);
        }
        into->addWidget(grid);
    }
    // Added even when the check failed, since the router and proxy advice does not depend on
    // measured figures being present.
    into->addWidget(buildGuides(context, parent));
    if (context.report.ok) into->addWidget(buildTechnicalDetails(context, parent));
}

// Returns the section with the router and proxy guides, taken from guides_ when one with the same
// key was drawn before and otherwise built and remembered. The key must hold every value that
// changes how the section looks; a value used below but left out of it could leave an old section
// on screen. The result belongs to the given parent for as long as it is shown.
QWidget* LinkDiagnosticsView::buildGuides(const DiagEvaluationContext& context, QWidget* parent) {
    const EvaluatedLinkDiagnosis& evaluated = context.evaluated;
    const DiagGuideBadges badges = guideBadges(context.report, evaluated);
    const QColor accent = palette().color(QPalette::Highlight);
    const DirectRouteSettings settings{state_.wanCoordURL(), state_.wanRelayURL(), state_.wanEnablePublicFallback()};
    // Sections that open by default have no toggle and are always open. Otherwise the user's
    // choice in page_ decides, and it survives the rebuilding of the pane.
    const bool open = evaluated.showGuidesExpandedByDefault || page_->showGuidesOnHealthyLink;
    // The prompts are built from the shown device's check when their buttons are pressed.
    guidesContext_ = context;
    std::optional<CopyKind> copied = page_->copiedKind();
    // Copying the report changes a button in the header and none in the guides. Dropping that kind
    // from the key lets the same section be used before, during and after the tick is shown.
    if (copied == CopyKind::report) copied.reset();
    const GuidesKey key{qs(L10n::t("diag.guide_section_title")), evaluated.showGuidesExpandedByDefault, open,
                        evaluated.localEnvBadge, badges.localWarning, evaluated.remoteEnvBadge, badges.remoteWarning,
                        badges.proxyBadge, settings.coordURL, settings.relayURL, settings.enablePublicFallback, copied};
    for (const auto& [drawn, widget] : guides_)
        if (drawn == key) {
            // setParent hides a widget, so the call to show() is needed for a reused section to
            // appear again. The new parent is the current body, into whose layout the caller puts
            // it.
            widget->setParent(parent);
            widget->show();
            return widget;
        }

    auto* section = new QWidget(parent);
    section->setObjectName("quorvi.diag.guides");
    auto* sectionColumn = new QVBoxLayout(section);
    sectionColumn->setContentsMargins(0, 0, 0, 0);
    sectionColumn->setSpacing(10);
    if (evaluated.showGuidesExpandedByDefault) {
        auto* title = text(section, L10n::t("diag.guide_section_title"), 13.5, QFont::Bold, true);
        title->setObjectName("quorvi.diag.guides.title");
        sectionColumn->addWidget(title);
    } else {
        // Its long label wraps in a narrow pane.
        auto* disclosure = new WrappingToggle(WrappingToggle::Kind::disclosure, section);
        QAbstractButton* toggle = disclosure->button();
        toggle->setObjectName("quorvi.diag.guides.toggle");
        // Set before the handler is connected below. The other way round, building an open section
        // would count as a click and schedule another render.
        toggle->setChecked(open);
        disclosure->setText(qs(L10n::t("diag.guide_toggle_hint")));
        disclosure->label()->setFont(pixelFont(12, QFont::Medium));
        disclosure->label()->setForegroundRole(QPalette::PlaceholderText);
        connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
            // The handler only stores the choice and asks for a refresh. The render then picks the
            // open or the closed section by its key; this section itself is not changed.
            page_->showGuidesOnHealthyLink = on;
            refresh_->schedule();
        });
        sectionColumn->addWidget(disclosure);
    }
    if (!open) {
        // The closed section is kept as well, so opening and closing moves between two finished
        // sections instead of building one each time.
        remember(key, section);
        return section;
    }

    // Puts tile and title on one side and the copy buttons on the other. The buttons are made with
    // the card as parent and are moved into the row here. The 38 given to the layout is again the
    // tile's 28 plus the spacing of 10, so indented buttons line up with the title.
    const auto guideHeader = [&](QWidget* card, std::string_view icon, QColor tint, std::string_view title,
                                 std::initializer_list<QPushButton*> actions) {
        auto* lead = new QWidget(card);
        auto* leadRow = new QHBoxLayout(lead);
        leadRow->setContentsMargins(0, 0, 0, 0);
        leadRow->setSpacing(10);
        leadRow->addWidget(symbolTile(lead, icon, tint, 28, 13, 8));
        leadRow->addWidget(text(lead, title, 13.5, QFont::Bold, true), 1);
        auto* trail = new PresetRow(card);
        for (QPushButton* action : actions) {
            action->setParent(trail);
            trail->add(action);
        }
        auto* host = new QWidget(card);
        auto* fit = new FirstFitLayout(lead, trail, 10, 10, FirstFitLayout::Stacked::indented, 38, nullptr);
        host->setLayout(fit);
        return host;
    };
    const auto footer = [&](QWidget* card, std::string_view hint) {
        auto* host = new QWidget(card);
        auto* footerColumn = new QVBoxLayout(host);
        footerColumn->setContentsMargins(0, 0, 0, 0);
        footerColumn->setSpacing(9);
        auto* line = new QFrame(host);
        line->setFrameShape(QFrame::HLine);
        footerColumn->addWidget(line);
        footerColumn->addWidget(secondary(host, hint, 11.5));
        return host;
    };
    // One line while it fits, else wrapped: a badge names a whole environment.
    const auto envBadge = [&](QWidget* card, std::string_view value, bool highlight) {
        const QColor color = toneColor(highlight ? "orange" : "green");
        auto* badge = new WrapLabel(card);
        badge->setText(qs(value));
        badge->setFont(pixelFont(11, QFont::DemiBold));
        badge->setStyleSheet(QStringLiteral("color:%1;background:%2;border:1px solid %3;border-radius:10px;"
                                            "padding:3px 8px;")
                                 .arg(color.name(), rgba(color, 0.12), rgba(color, 0.25)));
        // Maximum keeps a short badge from growing wider than its text, and height for width lets
        // a long one ask for more lines when the pane is narrow.
        QSizePolicy policy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        badge->setSizePolicy(policy);
        badge->setProperty("quorvi.warning", highlight);
        return badge;
    };

    // The router guide.
    auto* router = new LinkDiagCard(accent, 0.2, 16, false, section);
    router->setObjectName("quorvi.diag.guides.router");
    auto* routerColumn = column(router, 12);
    // The handler reads guidesContext_ and keeps no copy, because a kept section can be shown
    // again for a later check with the same key, and the prompt has to describe that later one.
    auto* routerCopy = copyButton(CopyKind::routerAI, "diag.btn_copy_router_ai", "sparkles.rectangle.stack", true,
                                  [this] {
                                      return LinkDiagnosisEvaluator::buildRouterAIPrompt(guidesContext_->report,
                                                                                         guidesContext_->evaluated);
                                  },
                                  router);
    routerCopy->setObjectName("quorvi.diag.copyRouterAI");
    routerColumn->addWidget(guideHeader(router, "wifi.router.fill", accent, L10n::t("diag.router_card_title"), {routerCopy}));
    auto* local = envBadge(router, evaluated.localEnvBadge, badges.localWarning);
    local->setObjectName("quorvi.diag.guides.localBadge");
    auto* remote = envBadge(router, evaluated.remoteEnvBadge, badges.remoteWarning);
    remote->setObjectName("quorvi.diag.guides.remoteBadge");
    auto* badgeHost = new QWidget(router);
    auto* badgeFit = new FirstFitLayout(local, remote, 6, 8, FirstFitLayout::Stacked::indented, 0, nullptr);
    badgeFit->setPacked(true);
    badgeHost->setLayout(badgeFit);
    routerColumn->addWidget(badgeHost);
    routerColumn->addWidget(secondary(router, L10n::t("diag.router_card_sub"), 12));
    // The number is split from the translated tip and drawn in its own circle, 18 pixels wide with
    // a radius of 9. A tip without a number in front gets a bullet and keeps its place in the
    // list.
    for (std::string_view key : {"diag.router_tip_1", "diag.router_tip_2", "diag.router_tip_3", "diag.router_tip_4"}) {
        const NumberedTip tip = splitNumberPrefix(L10n::t(key));
        auto* tipRow = new QHBoxLayout;
        tipRow->setSpacing(9);
        auto* number = text(router, tip.number ? *tip.number : std::string("•"), 10, QFont::Bold);
        number->setFixedSize(18, 18);
        number->setAlignment(Qt::AlignCenter);
        number->setStyleSheet(QStringLiteral("color:%1;background:%2;border-radius:9px;").arg(accent.name(), rgba(accent, 0.13)));
        tipRow->addWidget(number, 0, Qt::AlignTop);
        tipRow->addWidget(text(router, tip.body, 12, QFont::Normal, true), 1);
        routerColumn->addLayout(tipRow);
    }
    routerColumn->addWidget(footer(router, L10n::t("diag.router_ai_hint")));
    sectionColumn->addWidget(router);

    // The proxy guide.
    const QColor proxyTint = badges.proxyActive ? toneColor("orange") : accent;
    auto* proxy = new LinkDiagCard(badges.proxyActive ? std::optional<QColor>(proxyTint) : std::nullopt,
                                   badges.proxyActive ? 0.34 : 0.08, 16, false, section);
    proxy->setObjectName("quorvi.diag.guides.proxy");
    auto* proxyColumn = column(proxy, 12);
    // The snippet is built once, shown below and captured by value for its copy button, so both
    // are the same text. It depends only on the settings, which are part of the key, so a kept
    // section cannot show rules for other addresses.
    const std::string rules = LinkDiagnosisEvaluator::buildProxyDirectRulesSnippet(settings);
    auto* rulesCopy = copyButton(CopyKind::proxyRules, "diag.btn_copy_proxy_rules", "doc.on.clipboard", false,
                                 [rules] { return rules; }, proxy);
    rulesCopy->setObjectName("quorvi.diag.copyProxyRules");
    auto* proxyCopy = copyButton(CopyKind::proxyAI, "diag.btn_copy_proxy_ai", "sparkles.rectangle.stack", true,
                                 [this] {
                                     return LinkDiagnosisEvaluator::buildProxyAIPrompt(
                                         guidesContext_->evaluated, {state_.wanCoordURL(), state_.wanRelayURL(),
                                                          state_.wanEnablePublicFallback()});
                                 },
                                 proxy);
    proxyCopy->setObjectName("quorvi.diag.copyProxyAI");
    proxyColumn->addWidget(guideHeader(proxy, "arrow.triangle.branch", proxyTint, L10n::t("diag.proxy_card_title"),
                                       {rulesCopy, proxyCopy}));
    if (badges.proxyActive) {
        auto* badge = envBadge(proxy, badges.proxyBadge, true);
        badge->setObjectName("quorvi.diag.guides.proxyBadge");
        proxyColumn->addWidget(badge, 0, Qt::AlignLeft);
    }
    proxyColumn->addWidget(secondary(proxy, L10n::t("diag.proxy_card_desc"), 12));
    auto* rulesText = text(proxy, rules, 11, QFont::Normal, true);
    rulesText->setObjectName("quorvi.diag.guides.rules");
    rulesText->setFont(pixelFont(11, QFont::Normal, true));
    rulesText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    rulesText->setStyleSheet(QStringLiteral("background:%1;border:1px solid %2;border-radius:8px;padding:10px;")
                                 .arg(rgba(palette().color(QPalette::Base), 0.85),
                                      rgba(palette().color(QPalette::WindowText), 0.08)));
    proxyColumn->addWidget(rulesText);
    proxyColumn->addWidget(footer(proxy, L10n::t("diag.proxy_ai_hint")));
    sectionColumn->addWidget(proxy);
    // Remembered only when complete, so guides_ never holds a half-built open section.
    remember(key, section);
    return section;
}

// Stores a finished section for reuse and deletes the one stored first when two are there already;
// being shown again does not make a section count as newer. The deleted one must not be in view.
// That holds because renderPane has moved kept sections out of the old body and hidden them before
// a new body is built, and a new body asks for its guides once.
void LinkDiagnosticsView::remember(const GuidesKey& key, QWidget* section) {
    // Two kept: a closed and an open section, or those of a direct and a relayed link.
    constexpr std::size_t kKept = 2;
    if (guides_.size() == kKept) {
        delete guides_.front().second;
        guides_.erase(guides_.begin());
    }
    guides_.emplace_back(key, section);
}

// Builds the card with the toggle and, when open, the table. While closed it returns early and
// never builds the rows. Unlike the guides it is not kept: each render makes a new card and reads
// page_->showTechnicalDetails to know whether it is open.
QWidget* LinkDiagnosticsView::buildTechnicalDetails(const DiagEvaluationContext& context, QWidget* parent) {
    auto* card = new LinkDiagCard(std::nullopt, 0.08, 12, false, parent);
    card->setObjectName("quorvi.diag.tech");
    auto* layout = column(card, 10);
    auto* disclosure = new WrappingToggle(WrappingToggle::Kind::disclosure, card);
    QAbstractButton* toggle = disclosure->button();
    toggle->setObjectName("quorvi.diag.tech.toggle");
    // As with the guides, the state is set before the handler is connected, so drawing an open
    // card does not schedule a render.
    toggle->setChecked(page_->showTechnicalDetails);
    disclosure->setText(qs(L10n::t("diag.tech_toggle")));
    disclosure->label()->setFont(pixelFont(12, QFont::Medium));
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) {
        page_->showTechnicalDetails = on;
        refresh_->schedule();
    });
    layout->addWidget(disclosure);
    if (!page_->showTechnicalDetails) return card;
    auto* table = new QWidget(card);
    table->setObjectName("quorvi.diag.tech.rows");
    auto* grid = new QGridLayout(table);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(0);
    grid->setColumnStretch(1, 1);
    int r = 0;
    for (const DiagTechRow& techRow : technicalRows(context.report, context.liveSnap)) {
        auto* label = secondary(table, techRow.label, 11.5, true);
        // Equal minimum and maximum fix the label column at 132 pixels. Long labels wrap, and all
        // further width goes to the values, whose column alone has stretch.
        label->setMinimumWidth(132);
        label->setMaximumWidth(132);
        auto* value = text(table, techRow.value, 11, QFont::Normal, true);
        value->setFont(pixelFont(11, QFont::Normal, true));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // Rows 0, 2, 4 and so on are shaded and the others are transparent. Both cells of a row
        // get the same style, and with a vertical spacing of 0 the bands touch.
        const QString shade = r % 2 == 0 ? rgba(palette().color(QPalette::WindowText), 0.035) : QStringLiteral("transparent");
        for (QLabel* cell : {label, value}) cell->setStyleSheet(QStringLiteral("background:%1;padding:7px 10px;").arg(shade));
        grid->addWidget(label, r, 0, Qt::AlignTop);
        grid->addWidget(value, r, 1);
        ++r;
    }
    layout->addWidget(table);
    return card;
}

// Draws the pane for the selected device in one of two ways. While the same check goes on in the
// same language it only writes new values into the widgets held in progress_. In any other case it
// removes header and body, builds them anew and sets the kept password card from the state. The
// order in the pane is header, password card, body.
void LinkDiagnosticsView::renderPane() {
    const auto shown = state_.selectedDiagnosticDevice();
    const QString language = qs(L10n::t("diag.running_hint"));
    // All conditions are needed: a finished check, another device or another language each call
    // for a full rebuild, because header, card and hint text would no longer fit.
    if (progress_ && shown && state_.diagIsRunningForSelected() && progress_->deviceID == shown->id &&
        progress_->language == language) {
        // One step of the running check: only its texts and the bar move.
        const QString stage = qs(stageDescription(state_.diagStageKey()));
        // The header's subtitle repeats the stage, so it is updated here too; otherwise it would
        // stay at the stage the check had when the pane was built.
        progress_->subtitle->setText(stage);
        progress_->stage->setText(stage);
        progress_->percent->setText(qs(progressPercentText(state_.diagProgressValue())));
        progress_->bar->setValue(static_cast<int>(state_.diagProgressValue() * 1000));
        progress_->bar->setAccessibleName(qs(progressPercentText(state_.diagProgressValue())));
        return;
    }
    // progress_ holds plain pointers into the header and the body, both deleted below. Clearing it
    // first makes sure that no later call takes the short path with dead widgets.
    progress_.reset();
    if (paneContent_) {
        pane_->removeWidget(paneContent_);
        // The kept guides outlive the body they were shown in.
        for (const auto& entry : guides_)
            if (entry.second->parent() == paneContent_) {
                entry.second->hide();
                entry.second->setParent(paneHost_);
            }
        delete paneContent_;
        paneContent_ = nullptr;
    }
    if (header_) {
        pane_->removeWidget(header_);
        delete header_;
        header_ = nullptr;
    }
    const auto device = state_.selectedDiagnosticDevice();
    if (!device) {
        // The password card is not part of the body, so without a device it has to be hidden
        // separately.
        passwordCard_->hide();
        return;
    }
    const bool running = state_.diagIsRunningForSelected();
    const auto context = DiagEvaluationContext::make(state_, *device, clock_.now());
    const DiagPaneLayout layout = presentDiagPane(running, state_.diagNeedsPasswordPrompt(), context.has_value());
    // No context is passed during a run even if an earlier result exists, so the header does not
    // offer an old report for copying while a new check is under way.
    header_ = buildHeader(*device, running ? nullptr : (context ? &*context : nullptr), paneHost_);
    // Index 0 puts the new header above the password card, which has been in the layout since the
    // constructor; the body is appended after it.
    pane_->insertWidget(0, header_);

    passwordCard_->setVisible(layout.passwordCard);
    passwordTitle_->setText(qs(L10n::t("diag.pw_required_title")));
    passwordDesc_->setText(qs(L10n::t("diag.pw_required_desc")));
    passwordField_->setPlaceholderText(qs(L10n::t("diag.pw_placeholder")));
    passwordField_->setAccessibleName(qs(L10n::t("diag.pw_placeholder")));
    rememberToggle_->setText(qs(L10n::t("diag.pw_remember")));
    passwordStart_->setText(qs(L10n::t("diag.start_btn")));
    {
        const QSignalBlocker blockField(passwordField_);
        // setChecked sends toggled when the value changes, and the handler would write the value
        // just read from the state back into it. The blockers end with this scope, so later clicks
        // are heard again.
        const QSignalBlocker blockBox(rememberBox_);
        const QString typed = QString::fromStdString(state_.diagPasswordInput());
        // Set only when different, because setText moves the cursor to the end. A user typing in
        // the middle of the password would otherwise lose the place at each render.
        if (passwordField_->text() != typed) passwordField_->setText(typed);
        rememberBox_->setChecked(state_.diagRememberPassword());
    }
    // Uses the state's value and the same trimming as startFromPasswordCard, so the button is live
    // exactly when a press would get past that check.
    passwordStart_->setEnabled(!trimmedText(state_.diagPasswordInput()).empty());

    paneContent_ = new QWidget(paneHost_);
    paneContent_->setObjectName("quorvi.diag.paneBody");
    auto* body = new QVBoxLayout(paneContent_);
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(14);
    switch (layout.body) {
        case DiagPaneBody::progress: {
            QWidget* card = buildProgressCard(paneContent_);
            body->addWidget(card);
            // Filled only here, after header and card exist, because it collects pointers from
            // both by object name. Device id and language are stored with them and compared at the
            // next render.
            progress_ = ProgressWidgets{device->id, qs(L10n::t("diag.running_hint")),
                                        header_->findChild<QLabel*>("quorvi.diag.header.subtitle"),
                                        card->findChild<QLabel*>("quorvi.diag.progress.stage"),
                                        card->findChild<QLabel*>("quorvi.diag.progress.percent"),
                                        card->findChild<QProgressBar*>("quorvi.diag.progress.bar")};
            break;
        }
        case DiagPaneBody::ready: body->addWidget(buildReadyCard(paneContent_)); break;
        // Dereferences the context, so presentDiagPane may answer report only when it was told
        // that a context exists; has_value() is passed to it above for this.
        case DiagPaneBody::report: buildReport(*device, *context, body, paneContent_); break;
        case DiagPaneBody::nothing: break;
    }
    // Takes up the space left under the cards, so they keep their height and stay at the top of a
    // tall pane.
    body->addStretch(1);
    pane_->addWidget(paneContent_, 1);
}

}  // namespace quorvi::app
