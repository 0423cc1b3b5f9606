/*
 * Builds the rail once, from the brand block down to the status card, and afterwards updates it
 * through apply(), which copies a finished model to the widgets. User actions leave through the
 * callbacks in actions_, and each of these may be empty. The tab rows take their size from their
 * inner layouts and tell the column when a new text may alter it. The update notice is kept whole
 * in updatePillText_, because the button may be showing a shortened copy.
 */
#include "app/mainwindow/SidebarRailView.hpp"

#include "app/mainwindow/FirstFitLayout.hpp"
#include "app/mainwindow/WrapLabel.hpp"

#include "app/services/IconCompositor.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace quorvi::app {
namespace {

QPushButton* miniButton(QWidget* parent, const char* name) {
    auto* button = new QPushButton(parent);
    button->setObjectName(name);
    button->setFont(pixelFont(11));
    // A small button: its padding as tight as the platform's mini control size.
    button->setStyleSheet("QPushButton { padding: 1px 6px; }");
    return button;
}

}  // namespace

// The row is a push button whose icon, title and badge are child labels in a layout of its own.
// The button's own text and icon stay empty, so its size and its drawing have to be supplied by
// the overrides below.
SidebarTabButton::SidebarTabButton(SidebarTab tab, QWidget* parent) : QPushButton(parent) {
    setObjectName(QString::fromLatin1("quorvi.sidebar.tab.") + qs(sidebarTabRaw(tab)));
    setCheckable(true);
    setFlat(true);
    // A push button is fixed to its size hint in height; this row grows when its title wraps.
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    // Without this flag the column would not ask heightForWidth(), and a title that wraps to a
    // second line would be cut off.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setFocusPolicy(Qt::StrongFocus);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 9, 12, 9);
    row->setSpacing(0);
    icon_ = new QLabel(this);
    icon_->setFixedSize(20, 18);
    icon_->setAlignment(Qt::AlignCenter);
    icon_->setPixmap(SymbolIcon::icon(sidebarTabSymbol(tab)).pixmap(14, 14));
    title_ = new WrapLabel(this);
    badge_ = plainLabel(this);
    badge_->setObjectName("quorvi.sidebar.devicesBadge");
    badge_->setFont(pixelFont(10.5, QFont::DemiBold));
    badge_->hide();
    // The labels cover much of the button. Letting the mouse pass through them makes a click on
    // the icon, title or badge reach the button below.
    for (QLabel* label : {icon_, title_, badge_}) label->setAttribute(Qt::WA_TransparentForMouseEvents);
    // 10 between icon and title; the badge keeps only a small gap at the row's end, so that a long
    // title has room, and goes under the title where both do not fit on one line.
    row->addWidget(icon_);
    row->addSpacing(10);
    row->addLayout(new FirstFitLayout(title_, badge_, 3, 4, FirstFitLayout::Stacked::trailing, 0, nullptr), 1);
}

// The differences from what is shown are worked out before the setters run, since afterwards old
// and new would be equal. isVisibleTo(this) is used because isVisible() would be false for the
// badge whenever the rail itself is hidden.
void SidebarTabButton::apply(const SidebarTabRow& row, const std::optional<DevicesBadgeModel>& badge) {
    const QString title = qs(row.title);
    const QString badgeText = badge ? qs(badge->text) : QString();
    const QFont titleFont = pixelFont(13.5, row.selected ? QFont::DemiBold : QFont::Normal);
    // The row's size follows its title and badge, which its own layout does not tell the rail.
    const bool resized = title_->text() != title || title_->font() != titleFont || badge_->text() != badgeText ||
                         badge_->isVisibleTo(this) != badge.has_value();
    // The button is named by its title; the label inside draws it.
    if (accessibleName() != title) setAccessibleName(title);
    title_->setText(title);
    refont(title_, titleFont);
    // Read before setChecked() below, which would make the two values equal.
    const bool reselected = isChecked() != row.selected;
    {
        // The toggled signal stands for a choice by the user and leads to selectTab, so a
        // selection that comes from the model must not emit it. The row that loses the check
        // through the exclusive group may still emit toggled(false), which the rail's handler
        // ignores.
        const QSignalBlocker blocker(this);
        setChecked(row.selected);
    }
    // The ink by palette: a style sheet would re-polish the label at every selection.
    const QColor ink = row.selected ? toneColor("blue") : palette().color(QPalette::WindowText);
    // An unselected row takes the button's own text colour and so follows the palette in use. The
    // comparison avoids setting an equal palette at every apply().
    if (title_->palette().color(QPalette::WindowText) != ink) {
        QPalette inked = title_->palette();
        inked.setColor(QPalette::WindowText, ink);
        title_->setPalette(inked);
    }
    if (badge) {
        badge_->setText(badgeText);
        if (badge_->toolTip() != qs(badge->tip)) badge_->setToolTip(qs(badge->tip));
        // The model's "grey" is drawn in the secondary colour. The same tone serves as ink and,
        // with low opacity, as the background behind it.
        const QColor tone = toneColor(badge->tone == "green" ? "green" : "secondary");
        QColor fill = tone;
        fill.setAlphaF(badge->tone == "green" ? 0.22 : 0.16);
        restyle(badge_, QString("color: %1; background: rgba(%2,%3,%4,%5); border-radius: 7px; padding: 1px 4px")
                            .arg(tone.name())
                            .arg(fill.red())
                            .arg(fill.green())
                            .arg(fill.blue())
                            .arg(fill.alphaF()));
    }
    badge_->setVisible(badge.has_value());
    // Makes the surrounding column ask this row for its size again; without it a longer title
    // would keep the old height.
    if (resized) updateGeometry();
    if (reselected) update();
}

// Answers from the inner layout, because QPushButton would measure its own text and icon, which
// are empty here.
QSize SidebarTabButton::sizeHint() const { return layout()->sizeHint(); }
QSize SidebarTabButton::minimumSizeHint() const { return layout()->minimumSize(); }
int SidebarTabButton::heightForWidth(int width) const { return layout()->totalHeightForWidth(width); }

// Replaces the push button's whole drawing; the child labels paint themselves on top. A row that
// is neither selected nor focused needs no background, and one that is both gets the fill and the
// outline.
void SidebarTabButton::paintEvent(QPaintEvent*) {
    if (!isChecked() && !hasFocus()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // Drawn half a pixel inside the edge, so the one-pixel outline lies fully within the widget
    // instead of being clipped along its border.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    if (isChecked()) {
        QColor fill = toneColor("blue");
        fill.setAlphaF(0.16);
        painter.fillPath(path, fill);
    }
    if (hasFocus()) {
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1));
        painter.drawPath(path);
    }
}

// Lays out the widgets from top to bottom. Apart from the beta mark, the texts stay empty until
// the first apply() brings a model.
SidebarRailView::SidebarRailView(SidebarRailActions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
    setObjectName("quorvi.sidebar");
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(6);
    column->addSpacing(34);

    auto* brand = new QHBoxLayout;
    brand->setContentsMargins(14, 0, 10, 6);
    brand->setSpacing(8);
    mark_ = new QLabel(this);
    mark_->setObjectName("quorvi.sidebar.brandMark");
    mark_->setFixedSize(36, 36);
    const QImage markImage = IconCompositor::shared().brandMarkIcon();
    // Without an image the label stays blank but keeps its 36 by 36 pixels, so the text beside it
    // does not shift.
    if (!markImage.isNull())
        mark_->setPixmap(QPixmap::fromImage(markImage.scaled(36, 36, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
    brand->addWidget(mark_, 0, Qt::AlignTop);
    auto* lines = new QVBoxLayout;
    lines->setSpacing(1);
    auto* nameRow = new QHBoxLayout;
    nameRow->setSpacing(5);
    name_ = plainLabel(this);
    name_->setFont(pixelFont(14.5, QFont::Bold));
    beta_ = plainLabel(this);
    beta_->setObjectName("quorvi.sidebar.beta");
    beta_->setText("BETA");
    beta_->setFont(pixelFont(8.5, QFont::Black, true));
    beta_->setStyleSheet("color: #ff9500; background: rgba(255,149,0,0.16); border: 1px solid rgba(255,149,0,0.45);"
                         " border-radius: 6px; padding: 0px 4px");
    nameRow->addWidget(name_);
    nameRow->addWidget(beta_);
    nameRow->addStretch();
    lines->addLayout(nameRow);
    version_ = plainLabel(this);
    version_->setObjectName("quorvi.sidebar.version");
    version_->setFont(pixelFont(9.5, QFont::Medium, true));
    version_->setStyleSheet("color: #6e6e73");
    lines->addWidget(version_);
    updatePill_ = new QPushButton(this);
    updatePill_->setObjectName("quorvi.sidebar.updatePill");
    updatePill_->setFlat(true);
    updatePill_->setIcon(SymbolIcon::icon("arrow.up.circle.fill"));
    updatePill_->setIconSize(QSize(10, 10));
    updatePill_->setFont(pixelFont(10, QFont::DemiBold));
    updatePill_->setStyleSheet("color: #ff9500; text-align: left; padding: 0px");
    // One line in the rail's width: a longer notice is cut short and told whole by its tooltip.
    updatePill_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    updatePill_->setProperty("quorvi.truncates", true);
    // The layout settles the button's width independently of its text, so the rail watches for its
    // resize events and fits the notice again each time.
    updatePill_->installEventFilter(this);
    QObject::connect(updatePill_, &QPushButton::clicked, this, [this] {
        if (actions_.openUpdate) actions_.openUpdate();
    });
    lines->addWidget(updatePill_);
    tagline_ = new ElidedLabel(this);
    tagline_->setObjectName("quorvi.sidebar.tagline");
    tagline_->setFont(pixelFont(10.5));
    tagline_->setStyleSheet("color: #6e6e73");
    lines->addWidget(tagline_);
    brand->addLayout(lines, 1);
    column->addLayout(brand);

    group_ = new QButtonGroup(this);
    // In an exclusive group a click on the selected tab does not uncheck it, so a tab once
    // selected stays so until another takes over.
    group_->setExclusive(true);
    for (const SidebarTab tab : kAllSidebarTabs) {
        // The divider goes into the column just before this tab's button and therefore stands
        // above it.
        if (tab == SidebarTab::securityPermissions) {
            auto* divider = new QFrame(this);
            divider->setObjectName("quorvi.sidebar.tabDivider");
            divider->setFrameShape(QFrame::HLine);
            divider->setFrameShadow(QFrame::Plain);
            divider->setStyleSheet("color: rgba(0,0,0,0.12)");
            auto* holder = new QHBoxLayout;
            holder->setContentsMargins(16, 4, 16, 4);
            holder->addWidget(divider);
            column->addLayout(holder);
        }
        auto* button = new SidebarTabButton(tab, this);
        group_->addButton(button);
        // Every tab in kAllSidebarTabs gets an entry. Later lookups use at(), which throws for a
        // tab that is missing here.
        tabs_[tab] = button;
        // Toggled, not clicked: the accessibility Toggle action emits only this.
        QObject::connect(button, &QPushButton::toggled, this, [this, tab](bool on) {
            // Selecting one tab also toggles the previous one off. Testing for on lets a change of
            // tab call selectTab once, for the new tab.
            if (on && actions_.selectTab) actions_.selectTab(tab);
        });
        auto* holder = new QHBoxLayout;
        holder->setContentsMargins(10, 0, 10, 0);
        holder->addWidget(button);
        column->addLayout(holder);
    }
    // Takes up the spare height and so pushes the community slot and the status card to the bottom
    // of the rail.
    column->addStretch(1);
    // Starts as an empty widget that already has a layout with the rail's side margins, ready to
    // take content.
    communitySlot_ = new QWidget(this);
    communitySlot_->setObjectName("quorvi.sidebar.community");
    communitySlot_->setLayout(new QVBoxLayout);
    communitySlot_->layout()->setContentsMargins(10, 0, 10, 0);
    column->addWidget(communitySlot_);

    auto* card = new QFrame(this);
    card->setObjectName("quorvi.sidebar.statusCard");
    // The dots of the object name are escaped because a style sheet would read them as class
    // selectors. Selecting by name also keeps the background off the labels and buttons inside the
    // card.
    card->setStyleSheet("#quorvi\\.sidebar\\.statusCard { background: rgba(0,0,0,0.045); border-radius: 9px; }");
    auto* cardRows = new QVBoxLayout(card);
    cardRows->setContentsMargins(10, 10, 10, 10);
    cardRows->setSpacing(7);
    auto* hostRow = new QHBoxLayout;
    hostRow->setSpacing(6);
    hostDot_ = new DotView(card);
    hostText_ = plainLabel(card, true);
    hostText_->setObjectName("quorvi.sidebar.hostText");
    hostText_->setFont(pixelFont(11, QFont::Medium));
    hostButton_ = miniButton(card, "quorvi.sidebar.hostSwitch");
    QObject::connect(hostButton_, &QPushButton::clicked, this, [this] {
        if (actions_.toggleHost) actions_.toggleHost();
    });
    hostRow->addWidget(hostDot_);
    hostRow->addWidget(hostText_, 1);
    hostRow->addSpacing(4);
    hostRow->addWidget(hostButton_);
    cardRows->addLayout(hostRow);
    auto* sessionRow = new QHBoxLayout;
    sessionRow->setSpacing(6);
    sessionDot_ = new DotView(card);
    sessionSummary_ = plainLabel(card, true);
    sessionSummary_->setObjectName("quorvi.sidebar.sessionSummary");
    sessionSummary_->setFont(pixelFont(11));
    sessionSummary_->setStyleSheet("color: #6e6e73");
    sessionRow->addWidget(sessionDot_);
    sessionRow->addWidget(sessionSummary_, 1);
    cardRows->addLayout(sessionRow);
    disconnectAll_ = miniButton(card, "quorvi.sidebar.disconnectAll");
    // Replaces the style sheet that miniButton() set, so the tight padding has to be repeated
    // here.
    disconnectAll_->setStyleSheet("QPushButton { color: #ff3b30; padding: 1px 6px; }");
    QObject::connect(disconnectAll_, &QPushButton::clicked, this, [this] {
        if (actions_.disconnectAll) actions_.disconnectAll();
    });
    cardRows->addWidget(disconnectAll_, 0, Qt::AlignLeft);
    auto* cardHolder = new QHBoxLayout;
    cardHolder->setContentsMargins(10, 0, 10, 0);
    cardHolder->addWidget(card);
    column->addLayout(cardHolder);
}

// Moves the focus from row to row in the order of the tab list. Only the focus moves; the selected
// tab stays as it is. When no tab row has the focus, the loop finds nothing and the normal focus
// chain applies.
bool SidebarRailView::focusNextPrevChild(bool next) {
    QWidget* focused = QApplication::focusWidget();
    for (std::size_t i = 0; i < kAllSidebarTabs.size(); ++i) {
        if (tabs_.at(kAllSidebarTabs[i]) != focused) continue;
        // Computed as a signed number, since going back from the first row gives -1, which an
        // unsigned index would turn into a huge value.
        const std::ptrdiff_t to = static_cast<std::ptrdiff_t>(i) + (next ? 1 : -1);
        // Going back from the first row or on from the last one leaves the list, and QWidget's own
        // handling then finds the next widget.
        if (to < 0 || to >= static_cast<std::ptrdiff_t>(kAllSidebarTabs.size())) break;
        tabs_.at(kAllSidebarTabs[static_cast<std::size_t>(to)])->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
        return true;
    }
    return QWidget::focusNextPrevChild(next);
}

bool SidebarRailView::eventFilter(QObject* watched, QEvent* event) {
    // Only reacts to the resize; the event still goes on to the button through the base class's
    // answer.
    if (watched == updatePill_ && event->type() == QEvent::Resize) fitUpdatePill();
    return QWidget::eventFilter(watched, event);
}

void SidebarRailView::fitUpdatePill() {
    // Puts the whole notice back first, because sizeHint() measures the text the button carries
    // now. Measuring a shortened copy would keep it short even after the button has grown wider.
    if (updatePill_->text() != updatePillText_) updatePill_->setText(updatePillText_);
    const int width = updatePill_->width();
    const int needed = updatePill_->sizeHint().width();
    // Before the first layout the width may be 0; the whole text then stays until the resize event
    // calls this method again.
    if (width <= 0 || needed <= width) return;
    // What the button needs beside its text (icon, spacing, margins) stays; the text gives way.
    const QFontMetrics metrics = updatePill_->fontMetrics();
    // If the button needs 150 pixels and the text takes 120 of them, 30 lie beside it. At a width
    // of 110 the text may then use 80. The lower bound of 0 covers a button narrower than that
    // surrounding part.
    const int beside = needed - metrics.horizontalAdvance(updatePillText_);
    updatePill_->setText(metrics.elidedText(updatePillText_, Qt::ElideRight, std::max(0, width - beside)));
}

void SidebarRailView::apply(const SidebarRailModel& model) {
    name_->setText(qs(model.productName));
    version_->setText(qs(model.versionText));
    // The notice and the tagline share one place under the version, and exactly one of them is
    // shown.
    updatePill_->setVisible(model.updatePill.has_value());
    tagline_->setVisible(!model.updatePill.has_value());
    // Compared with the stored notice and not with the button's text, which may be shortened and
    // would then look like a change at every apply().
    if (model.updatePill && updatePillText_ != qs(*model.updatePill)) {
        updatePillText_ = qs(*model.updatePill);
        updatePill_->setToolTip(updatePillText_);
        updatePill_->setAccessibleName(updatePillText_);
        // Called directly, since a new text alone does not change the button's width and so may
        // bring no resize event.
        fitUpdatePill();
    }
    tagline_->setFullText(qs(model.tagline));
    // Only the deviceList row can receive the badge; the others get an empty one, which hides
    // their label. The model may name only tabs that the constructor made a button for.
    for (const SidebarTabRow& row : model.tabs)
        tabs_.at(row.tab)->apply(row, row.tab == SidebarTab::deviceList ? model.devicesBadge : std::nullopt);
    hostDot_->setTone(model.hostDotTone);
    hostText_->setText(qs(model.hostText));
    hostButton_->setText(qs(model.hostButtonText));
    hostButton_->setDefault(false);
    // Both variants have the same padding, so the switch between them changes the colours and
    // corners but not the room around the text.
    restyle(hostButton_, model.hostButtonProminent
                                   ? "QPushButton { background: #0a84ff; color: white; border-radius: 4px; padding: 1px 6px; }"
                                   : "QPushButton { padding: 1px 6px; }");
    sessionDot_->setTone(model.sessionDotTone);
    sessionSummary_->setText(qs(model.sessionSummary));
    disconnectAll_->setVisible(model.disconnectAllText.has_value());
    // A hidden button simply keeps its last text, which is replaced when a model with a new one
    // shows it again.
    if (model.disconnectAllText) disconnectAll_->setText(qs(*model.disconnectAllText));
}

}  // namespace quorvi::app
