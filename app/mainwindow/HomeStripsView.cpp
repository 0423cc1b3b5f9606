/*
 * Draws a HomeStripsModel as three stacked strips and passes clicks out through the
 * HomeStripsActions callbacks. The constructor builds the frames once, hidden; apply() then shows
 * or hides each strip and refills it. LAN and device cards are compared with the last drawn ones
 * through joined strings, session panels through their ids, so unchanged items keep their widgets
 * and changed ones are deleted and built anew. The lists hold plain pointers to widgets that also
 * have Qt parents, so a list must be cleared whenever its widgets are deleted.
 */
#include "app/mainwindow/HomeStripsView.hpp"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>

namespace quorvi::app {
namespace {

// Card number n, counted from 0, goes to row n / 3 and column n % 3: the fifth card (n = 4) lands
// in row 1, column 1.
constexpr int kStripColumns = 3;

// Sets the text only when it differs, so repeated apply() calls with the same title leave the
// label untouched.
void stripLabel(QLabel* label, const std::string& text) {
    const QString shown = qs(text);
    if (label->text() != shown) label->setText(shown);
}

// The comparison uses the converted text, because that is what the button holds; the raw text
// might differ from it on every call.
void stripButton(QPushButton* button, const std::string& text) {
    const QString shown = buttonText(text);
    if (button->text() != shown) button->setText(shown);
}

// A strip: its header row (title, and a link on the right when given) above its cards.
QWidget* stripFrame(QWidget* parent, const char* name, QLabel*& title, QPushButton** link, QLayout* body) {
    // `title` and `link` are handed back to the caller, which updates them later; a null `link`
    // leaves the header without a button. The strip's layout takes over `body`.
    auto* strip = new QWidget(parent);
    strip->setObjectName(name);
    auto* column = new QVBoxLayout(strip);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto* header = new QHBoxLayout;
    title = plainLabel(strip, true);
    title->setFont(pixelFont(13.5, QFont::DemiBold));
    header->addWidget(title, 1);
    if (link) {
        *link = new QPushButton(strip);
        (*link)->setFlat(true);
        (*link)->setFont(pixelFont(11.5));
        // Only the text role of the button's own palette is changed; its other colours stay.
        QPalette blue = (*link)->palette();
        blue.setColor(QPalette::ButtonText, toneColor("blue"));
        (*link)->setPalette(blue);
        header->addWidget(*link);
    }
    column->addLayout(header);
    column->addLayout(body);
    // Starts hidden, as a strip has nothing to show until a model brings its content.
    strip->hide();
    return strip;
}

// A card of a strip: a rounded box in the colours of the page's cards.
class StripCard final : public QFrame {
public:
    explicit StripCard(QWidget* parent) : QFrame(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // The border is the text colour at 12% opacity. It is read from the palette at each paint,
        // so it follows a palette change without extra work.
        QColor ink = palette().color(QPalette::WindowText);
        ink.setAlphaF(0.12);
        paintRoundedBox(painter, *this, 8, palette().color(QPalette::Base), ink, 1);
    }
};

QWidget* smallCard(QWidget* parent, const char* name) {
    auto* card = new StripCard(parent);
    card->setObjectName(name);
    return card;
}

QLabel* secondaryLine(QWidget* parent, const std::string& text) {
    QLabel* label = plainLabel(parent);
    label->setFont(pixelFont(11, QFont::Normal, true));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toneColor("secondary"));
    label->setPalette(palette);
    label->setText(qs(text));
    return label;
}

// The columns share the width evenly, so that one card takes a column's width, not the strip's.
void evenColumns(QGridLayout* grid) {
    for (int column = 0; column < kStripColumns; ++column) grid->setColumnStretch(column, 1);
}

// Deleting a QWidget also takes it out of its parent and its layout, so the grid cells are free
// again. Clearing the list keeps the deleted pointers from being used and restarts the card
// numbering at 0.
void deleteCards(std::vector<QWidget*>& cards) {
    for (QWidget* card : cards) delete card;
    cards.clear();
}

}  // namespace

HomeStripsView::HomeStripsView(HomeStripsActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("quorvi.home.strips");
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);

    auto* lanBody = new QVBoxLayout;
    // The grid needs a parent before its strip exists. It is moved into the strip below, so hiding
    // the strip hides its cards too.
    lanGrid_ = new QWidget(this);
    evenColumns(new QGridLayout(lanGrid_));
    lanGrid_->layout()->setContentsMargins(0, 0, 0, 0);
    lanBody->addWidget(lanGrid_);
    lan_ = stripFrame(this, "quorvi.home.lanStrip", lanTitle_, nullptr, lanBody);
    lanGrid_->setParent(lan_);
    column->addWidget(lan_);

    // This layout is itself the dock's body: applyDock() adds the session panels straight to it.
    panelColumn_ = new QVBoxLayout;
    panelColumn_->setSpacing(10);
    dock_ = stripFrame(this, "quorvi.home.activeDock", dockTitle_, &dockManage_, panelColumn_);
    column->addWidget(dock_);

    auto* deviceBody = new QVBoxLayout;
    deviceGrid_ = new QWidget(this);
    evenColumns(new QGridLayout(deviceGrid_));
    deviceGrid_->layout()->setContentsMargins(0, 0, 0, 0);
    deviceBody->addWidget(deviceGrid_);
    frequent_ = stripFrame(this, "quorvi.home.frequentStrip", frequentTitle_, &frequentManage_, deviceBody);
    deviceGrid_->setParent(frequent_);
    column->addWidget(frequent_);

    // Both links lead to the same action. The callback is tested at the click, because calling an
    // empty std::function throws.
    for (QPushButton* link : {dockManage_, frequentManage_})
        QObject::connect(link, &QPushButton::clicked, this, [this] {
            if (actions_.showDevices) actions_.showDevices();
        });
}

void HomeStripsView::apply(const HomeStripsModel& model,
                           const std::map<std::string, std::shared_ptr<RemotePeerSessionApi>>& sessions,
                           const std::map<std::string, ActiveSessionQuickPanelModel>& panels) {
    applyLan(model.lan);
    applyDock(model.dock, sessions, panels);
    applyFrequent(model.frequent);
    // With no strip to show the whole view hides, so it takes no room in a surrounding layout.
    setVisible(model.lan || model.dock || model.frequent);
}

void HomeStripsView::applyLan(const std::optional<LanStripModel>& lan) {
    // Hiding leaves the cards and lanShown_ as they are, so the same peers coming back are shown
    // again without a rebuild.
    lan_->setVisible(lan.has_value());
    if (!lan) return;
    stripLabel(lanTitle_, lan->title);
    std::vector<std::string> shown;
    // What a card draws must be part of this string, or a change to it would not reach the screen.
    // If only connectEnabled turns false, the last character goes from 1 to 0 and the cards are
    // rebuilt. The peer index can stay out, since present() numbers the peers by position and
    // equal lists have equal indices.
    for (const LanPeerCard& card : lan->cards)
        shown.push_back(card.name + '\n' + card.address + '\n' + card.connect + (card.connectEnabled ? "1" : "0"));
    if (shown == lanShown_) return;
    lanShown_ = shown;
    deleteCards(lanCards_);
    // The cast holds because the constructor gave lanGrid_ a QGridLayout.
    auto* grid = static_cast<QGridLayout*>(lanGrid_->layout());
    for (const LanPeerCard& model : lan->cards) {
        QWidget* card = smallCard(lanGrid_, "quorvi.home.lanCard");
        auto* row = new QHBoxLayout(card);
        row->setContentsMargins(10, 8, 10, 8);
        auto* lines = new QVBoxLayout;
        QLabel* name = plainLabel(card);
        name->setFont(pixelFont(12.5, QFont::DemiBold));
        name->setText(qs(model.name));
        lines->addWidget(name);
        lines->addWidget(secondaryLine(card, model.address));
        row->addLayout(lines, 1);
        auto* connect = new QPushButton(buttonText(model.connect), card);
        connect->setObjectName("quorvi.home.lanCard.connect");
        connect->setEnabled(model.connectEnabled);
        // Copied for the lambda, as the model may be gone by the time of a click.
        const std::size_t index = model.peerIndex;
        QObject::connect(connect, &QPushButton::clicked, this, [this, index] {
            if (actions_.connectPeer) actions_.connectPeer(index);
        });
        row->addWidget(connect, 0, Qt::AlignVCenter);
        // The list's size before the push is this card's number, so the first card goes to cell 0,
        // 0.
        const int at = static_cast<int>(lanCards_.size());
        grid->addWidget(card, at / kStripColumns, at % kStripColumns);
        lanCards_.push_back(card);
    }
}

void HomeStripsView::applyDock(const std::optional<ActiveDockModel>& dock,
                               const std::map<std::string, std::shared_ptr<RemotePeerSessionApi>>& sessions,
                               const std::map<std::string, ActiveSessionQuickPanelModel>& panels) {
    dock_->setVisible(dock.has_value());
    // Without a dock the wanted list is empty, so the panels still held are deleted below before
    // the early return.
    std::vector<std::string> ids = dock ? dock->sessionIDs : std::vector<std::string>{};
    std::vector<std::string> held;
    // The panels' own session ids are the record of what is shown. Order counts: holding a, b when
    // b, a is wanted rebuilds the panels.
    for (const ActiveSessionQuickPanel* panel : panels_) held.push_back(panel->session()->id());
    if (held != ids) {
        for (ActiveSessionQuickPanel* panel : panels_) delete panel;
        panels_.clear();
        for (const std::string& id : ids) {
            const auto session = sessions.find(id);
            // An id with no session object gets no panel, as there would be nothing for it to
            // drive.
            if (session == sessions.end()) continue;
            auto* panel = new ActiveSessionQuickPanel(
                session->second,
                [this, id] {
                    if (actions_.disconnectSession) actions_.disconnectSession(id);
                },
                dock_);
            panelColumn_->addWidget(panel);
            panels_.push_back(panel);
        }
    }
    if (!dock) return;
    stripLabel(dockTitle_, dock->title);
    stripButton(dockManage_, dock->manageAll);
    // Panel contents are refreshed even when the set of sessions is unchanged. A panel without an
    // entry in `panels` keeps what it showed before.
    for (ActiveSessionQuickPanel* panel : panels_) {
        const auto model = panels.find(panel->session()->id());
        if (model != panels.end()) panel->apply(model->second);
    }
}

void HomeStripsView::applyFrequent(const std::optional<FrequentStripModel>& frequent) {
    frequent_->setVisible(frequent.has_value());
    if (!frequent) return;
    stripLabel(frequentTitle_, frequent->title);
    stripButton(frequentManage_, frequent->manageAll);
    std::vector<std::string> shown;
    // The device id is included although no label shows it, because the click handlers capture it:
    // two devices with the same alias and target must still count as different.
    for (const FrequentDeviceCard& card : frequent->cards)
        shown.push_back(card.deviceID + '\n' + card.alias + '\n' + card.target + '\n' + std::string(card.dot) + '\n' +
                        card.connect + '\n' + card.desktop);
    if (shown == devicesShown_) return;
    devicesShown_ = shown;
    deleteCards(deviceCards_);
    auto* grid = static_cast<QGridLayout*>(deviceGrid_->layout());
    for (const FrequentDeviceCard& model : frequent->cards) {
        QWidget* card = smallCard(deviceGrid_, "quorvi.home.deviceCard");
        auto* column = new QVBoxLayout(card);
        column->setContentsMargins(10, 8, 10, 8);
        auto* top = new QHBoxLayout;
        auto* dot = new DotView(card);
        dot->setObjectName("quorvi.home.deviceCard.dot");
        dot->setTone(model.dot);
        top->addWidget(dot, 0, Qt::AlignVCenter);
        QLabel* alias = plainLabel(card);
        alias->setFont(pixelFont(12.5, QFont::DemiBold));
        alias->setText(qs(model.alias));
        top->addWidget(alias, 1);
        column->addLayout(top);
        column->addWidget(secondaryLine(card, model.target));
        auto* buttons = new QHBoxLayout;
        auto* connect = new QPushButton(buttonText(model.connect), card);
        connect->setObjectName("quorvi.home.deviceCard.connect");
        auto* desktop = new QPushButton(buttonText(model.desktop), card);
        desktop->setObjectName("quorvi.home.deviceCard.desktop");
        // Both buttons carry the same id to the same callback and differ only in its last
        // argument, which is true for the desktop button.
        const std::string id = model.deviceID;
        QObject::connect(connect, &QPushButton::clicked, this, [this, id] {
            if (actions_.connectDevice) actions_.connectDevice(id, false);
        });
        QObject::connect(desktop, &QPushButton::clicked, this, [this, id] {
            if (actions_.connectDevice) actions_.connectDevice(id, true);
        });
        buttons->addWidget(connect);
        buttons->addWidget(desktop);
        column->addLayout(buttons);
        const int at = static_cast<int>(deviceCards_.size());
        grid->addWidget(card, at / kStripColumns, at % kStripColumns);
        deviceCards_.push_back(card);
    }
}

}  // namespace quorvi::app
