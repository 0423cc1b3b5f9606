/*
 * Keeps the title bar's texts, icons and button places in step with the state its setters store.
 * Typically a setter saves its value, restyles its button and, where a text width or a button's
 * visibility may change, ends in relayout, which reads both back from the widgets and takes the
 * frames from barFrames. refreshLocalizedStrings runs the setters again with the stored values, at
 * the end of construction and for a new language. Clicks change none of that state: they go out
 * through callbacks, some by way of a menu, and the look follows only when a setter is called.
 */
#include "app/presentation/HoverTitlebarView.hpp"

#include "app/l10n/L10n.hpp"
#include "app/presentation/ProxyPillButton.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWindow>

namespace quorvi::app {
namespace {

using proxy_titlebar::Tone;

// The size goes along because a string_view need not end in a zero byte.
QString qt(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }
QString localized(std::string_view key) { return qt(L10n::t(key)); }

const QColor kRed(255, 69, 58);
const QColor kGreen(48, 209, 88);
const QColor kOrange(255, 159, 10);
const QColor kAccent(10, 132, 255);
const QColor kLabel(255, 255, 255, 235);
const QColor kSecondary(255, 255, 255, 150);
const QColor kTertiary(255, 255, 255, 90);

QColor toneColour(Tone tone) {
    switch (tone) {
        case Tone::orange: return kOrange;
        case Tone::secondary: return kSecondary;
        case Tone::tertiary: return kTertiary;
    }
    return kSecondary;
}

void look(QToolButton& button, std::string_view symbol, const QColor& colour, const QString& description,
          const QString& tooltip) {
    button.setIcon(SymbolIcon::tinted(symbol, colour, 14));
    button.setAccessibleName(description);
    button.setToolTip(tooltip);
}

// Changes a copy of the button's own palette, so its other colours stay as they were.
void textColour(QToolButton& button, const QColor& colour) {
    QPalette palette = button.palette();
    palette.setColor(QPalette::ButtonText, colour);
    button.setPalette(palette);
}

// Grows to the whole pixels that enclose the frame, so a button is never cut: x 10.4 and width
// 20.2 end at 30.6 and become x 10, width 21. Neighbours can therefore share a pixel column.
QRect rounded(const proxy_bar_layout::ViewRect& r) {
    return QRectF(r.x, r.y, r.width, r.height).toAlignedRect();
}

}  // namespace

HoverTitlebarView::HoverTitlebarView(QWidget* parent)
    : QWidget(parent), title_(new QLabel(this)), closeRemote_(makeButton()),
      windowsKeys_(makePillButton(kWindowsKeysFill)), shortcutCapture_(makeButton()), dockToggle_(makeButton()),
      quality_(makePillButton(kQualityFill)), hostScreen_(makeButton()),
      mute_(makeButton()), close_(makeButton()) {
    setAttribute(Qt::WA_TranslucentBackground);
    // A real size is needed before refreshLocalizedStrings below, whose setters already lay the
    // bar out by width() and height().
    resize(396, static_cast<int>(proxy_bar_layout::kBarHeight));
    QFont font = title_->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    title_->setFont(font);
    title_->setAlignment(Qt::AlignCenter);
    title_->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 235);"));
    title_->setCursor(Qt::PointingHandCursor);
    // A QLabel has no clicked signal, so eventFilter watches the title's mouse releases instead.
    title_->installEventFilter(this);
    // The four buttons with a text. QToolButton shows only the icon by default, and relayout takes
    // their widths from sizeHint, which depends on this style and font.
    for (QToolButton* b : {closeRemote_, windowsKeys_, quality_, close_}) {
        b->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        QFont f = b->font();
        f.setPixelSize(11);
        f.setWeight(QFont::Medium);
        b->setFont(f);
    }
    // Hidden until a host or mode calls for them; relayout counts a button as present unless it
    // was hidden explicitly.
    windowsKeys_->hide();
    shortcutCapture_->hide();
    hostScreen_->hide();
    // Each callback is tested at the click, not here, so an owner may set it after construction or
    // leave it empty.
    QObject::connect(close_, &QToolButton::clicked, this, [this] { if (onCloseClicked) onCloseClicked(); });
    QObject::connect(closeRemote_, &QToolButton::clicked, this,
                     [this] { if (onCloseRemoteClicked) onCloseRemoteClicked(); });
    QObject::connect(mute_, &QToolButton::clicked, this, [this] { if (onMuteClicked) onMuteClicked(); });
    QObject::connect(dockToggle_, &QToolButton::clicked, this,
                     [this] { if (onToggleDockClicked) onToggleDockClicked(); });
    QObject::connect(shortcutCapture_, &QToolButton::clicked, this,
                     [this] { if (onToggleShortcutCaptureClicked) onToggleShortcutCaptureClicked(); });
    QObject::connect(quality_, &QToolButton::clicked, this, [this] { showQualityMenu(); });
    QObject::connect(windowsKeys_, &QToolButton::clicked, this, [this] { showWindowsKeysMenu(); });
    QObject::connect(hostScreen_, &QToolButton::clicked, this, [this] { hostScreenClicked(); });
    refreshLocalizedStrings();
}

QToolButton* HoverTitlebarView::makeButton() {
    auto* button = new QToolButton(this);
    // A click must not take the keyboard focus from the widget that has it.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAutoRaise(true);
    button->setIconSize(QSize(14, 14));
    return button;
}

QToolButton* HoverTitlebarView::makePillButton(double fillOpacity) {
    auto* button = new ProxyPillButton(fillOpacity, this);
    button->setIconSize(QSize(14, 14));
    return button;
}

void HoverTitlebarView::setTitle(const std::string& title) { title_->setText(qt(title)); }

// Also gives the buttons their first look. The setters get their own stored values, so no state
// changes. setFullDesktopMode comes after the texts and the host-screen button because its
// relayout then measures the new widths; the shortcut button that follows has only an icon.
void HoverTitlebarView::refreshLocalizedStrings() {
    closeRemote_->setText(localized("proxy.close_remote"));
    look(*closeRemote_, "rectangle.badge.xmark", kRed, localized("proxy.close_remote_a11y"), localized("proxy.close_remote_tip_x11"));
    textColour(*closeRemote_, kRed);
    windowsKeys_->setText(QStringLiteral(" ") + localized("proxy.win_keys_btn") + QStringLiteral(" \u25BE"));
    look(*windowsKeys_, "keyboard", kLabel, localized("proxy.win_keys_a11y"), localized("proxy.win_keys_tip"));
    // Only the accessible name is the same in both modes; setFullDesktopMode sets the text,
    // tooltip and icon.
    close_->setAccessibleName(localized("proxy.close_stream_a11y"));
    setDetached(detached_);
    setAudioMuted(muted_);
    setQualityMode(quality_mode_);
    updateHostScreenButton();
    setFullDesktopMode(isDesktop_);
    setSystemShortcutCapture(shortcutEnabled_, shortcutActive_, shortcutNeedsPermission_);
}

// No relayout: the button shows only an icon, and its frame does not depend on a measured width.
void HoverTitlebarView::setDetached(bool detached) {
    detached_ = detached;
    if (detached)
        look(*dockToggle_, "chevron.down.2", kAccent, localized("proxy.dock_bar_inside_a11y"), localized("proxy.dock_bar_inside_tip"));
    else
        look(*dockToggle_, "chevron.up.2", kSecondary, localized("proxy.dock_bar_above_a11y"), localized("proxy.dock_bar_above_tip"));
}

void HoverTitlebarView::setAudioMuted(bool muted) {
    muted_ = muted;
    if (muted)
        look(*mute_, "speaker.slash.fill", kSecondary, localized("proxy.audio_unmute_a11y"), localized("proxy.audio_off_tip"));
    else
        look(*mute_, "speaker.wave.2.fill", kGreen, localized("proxy.audio_mute_a11y"), localized("proxy.audio_on_tip"));
}

// The label is part of the button's text, so a new mode changes its width and moves its
// neighbours: hence the relayout at the end. The tooltip combines the mode's title and its detail
// text.
void HoverTitlebarView::setQualityMode(StreamQualityMode mode) {
    quality_mode_ = mode;
    const QString label = localized(streamQualityModeTitleKey(mode));
    quality_->setText(QStringLiteral(" ") + label + QStringLiteral(" \u25BE"));
    const QColor colour = mode == StreamQualityMode::high ? kAccent : kLabel;
    look(*quality_, "slider.horizontal.3", colour, localized("proxy.quality_btn_a11y"),
         qt(L10n::f("proxy.quality_btn_tip", label.toStdString(), L10n::t(streamQualityModeDetailKey(mode)))));
    textColour(*quality_, colour);
    relayout();
}

// One button closes the stream or leaves the full desktop, so its text, tooltip and colour all
// switch here. The host-screen button is left alone, as its visibility depends on the host's
// system and power state, not on this mode.
void HoverTitlebarView::setFullDesktopMode(bool isFullDesktop) {
    isDesktop_ = isFullDesktop;
    close_->setText(localized(isFullDesktop ? "proxy.exit_remote" : "proxy.close_stream"));
    close_->setToolTip(localized(isFullDesktop ? "proxy.exit_remote_tip" : "proxy.close_stream_tip"));
    const QColor colour = isFullDesktop ? kRed : kSecondary;
    close_->setIcon(SymbolIcon::tinted("xmark.circle.fill", colour, 14));
    textColour(*close_, colour);
    const auto buttons = proxy_titlebar::buttonsFor(isDesktop_, hostOS_, power_);
    closeRemote_->setVisible(buttons.closeRemote);
    windowsKeys_->setVisible(buttons.windowsKeys);
    shortcutCapture_->setVisible(buttons.shortcutCapture);
    relayout();
}

void HoverTitlebarView::setRemoteHostOS(const std::string& os) {
    hostOS_ = os;
    // Visibility has to be settled before relayout, which reads it from the widgets.
    windowsKeys_->setVisible(proxy_titlebar::buttonsFor(isDesktop_, hostOS_, power_).windowsKeys);
    updateHostScreenButton();
    relayout();
}

void HoverTitlebarView::setHostScreenPower(const HostScreenPowerSnapshot& power) {
    power_ = power;
    updateHostScreenButton();
    relayout();
}

// Does not lay out the bar itself: a caller must run relayout afterwards, since showing or hiding
// the button moves the others. While hidden it keeps its old icon, which is replaced the next time
// it is shown.
void HoverTitlebarView::updateHostScreenButton() {
    const bool shown = proxy_titlebar::showsHostScreenButton(hostOS_, power_);
    hostScreen_->setVisible(shown);
    if (!shown) return;
    const auto screen = proxy_titlebar::hostScreenLook(power_);
    // The preferred symbol is used only if the icon theme or a bundled file has it; otherwise the
    // fallback symbol takes its place.
    const bool themed = !SymbolIcon::themeName(screen.symbol).isEmpty() || !SymbolIcon::bundledFile(screen.symbol).isEmpty();
    QColor colour = toneColour(screen.tone);
    // The opacity scales the tone's own alpha instead of replacing it: the secondary tone's 150 at
    // opacity 0.5 becomes about 75.
    colour.setAlphaF(static_cast<float>(colour.alphaF() * screen.opacity));
    look(*hostScreen_, themed ? screen.symbol : screen.fallbackSymbol, colour, localized(screen.textKey), localized(screen.textKey));
}

void HoverTitlebarView::setSystemShortcutCapture(bool enabled, bool active, bool needsPermission) {
    shortcutEnabled_ = enabled;
    shortcutActive_ = active;
    shortcutNeedsPermission_ = needsPermission;
    // Active wins over the other two flags. The permission look needs capture to be enabled but
    // not active; enabled without either shows the same as off.
    if (active)
        look(*shortcutCapture_, "command.square.fill", kGreen, localized("proxy.shortcut_capture_on_a11y"),
             localized("proxy.shortcut_capture_on_tip_x11"));
    else if (enabled && needsPermission)
        look(*shortcutCapture_, "command.square", kOrange, localized("proxy.shortcut_capture_perm_a11y"),
             localized("proxy.shortcut_capture_perm_tip"));
    else
        look(*shortcutCapture_, "command.square", kSecondary, localized("proxy.shortcut_capture_off_a11y"),
             localized("proxy.shortcut_capture_off_tip_x11"));
}

void HoverTitlebarView::setOpaqueFill(bool opaque) {
    opaque_ = opaque;
    setAttribute(Qt::WA_TranslucentBackground, !opaque);
    // paintEvent picks the fill from opaque_, so the bar must be painted again.
    update();
}

void HoverTitlebarView::relayout() {
    // isHidden, not isVisible: before the bar itself is shown, isVisible is false for every child,
    // and all the optional buttons would lose their frames.
    const proxy_titlebar::ButtonSet buttons{.closeRemote = !closeRemote_->isHidden(),
                                            .windowsKeys = !windowsKeys_->isHidden(),
                                            .shortcutCapture = !shortcutCapture_->isHidden(),
                                            .hostScreen = !hostScreen_->isHidden()};
    const proxy_titlebar::FittingWidths fitting{.closeRemote = double(closeRemote_->sizeHint().width()),
                                                .windowsKeys = double(windowsKeys_->sizeHint().width()),
                                                .quality = double(quality_->sizeHint().width()),
                                                .close = double(close_->sizeHint().width())};
    const auto frames = proxy_titlebar::barFrames(PointSize{double(width()), double(height())}, fitting, buttons);
    // An absent optional button has no frame and keeps its last geometry, which does not show
    // while it is hidden.
    if (frames.closeRemote) closeRemote_->setGeometry(rounded(*frames.closeRemote));
    if (frames.windowsKeys) windowsKeys_->setGeometry(rounded(*frames.windowsKeys));
    if (frames.shortcutCapture) shortcutCapture_->setGeometry(rounded(*frames.shortcutCapture));
    if (frames.hostScreen) hostScreen_->setGeometry(rounded(*frames.hostScreen));
    dockToggle_->setGeometry(rounded(frames.dockToggle));
    quality_->setGeometry(rounded(frames.quality));
    mute_->setGeometry(rounded(frames.mute));
    close_->setGeometry(rounded(frames.close));
    title_->setGeometry(rounded(frames.title));
}

void HoverTitlebarView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

void HoverTitlebarView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset is half the 0.5 pen width, so the outline lies wholly inside the widget and is not
    // clipped at its edges.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), 13, 13);
    painter.fillPath(shape, opaque_ ? QColor(38, 38, 42) : QColor(28, 28, 32, 190));
    painter.setPen(QPen(QColor(255, 255, 255, 56), 0.5));
    painter.drawPath(shape);
}

// Takes over the menu, which must be on the heap: popup returns at once and the menu lives on
// until it hides. Deletion waits for the event loop because the menu is still running its own code
// when it signals the hide. openMenu_ then becomes null by itself, being a QPointer.
void HoverTitlebarView::popUnder(QToolButton& button, QMenu* menu) {
    openMenu_ = menu;
    menu->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(menu, &QMenu::aboutToHide, menu, [menu] { menu->deleteLater(); });
    // 4 points under the button's bottom-left corner.
    menu->popup(button.mapToGlobal(QPoint(0, button.height() + 4)));
}

// Built anew for each click, so its texts and tick match the current language and mode. Choosing
// an item only calls the callback; quality_mode_ changes when setQualityMode is called.
void HoverTitlebarView::showQualityMenu() {
    auto* menu = new QMenu(this);
    for (const StreamQualityMode mode : allStreamQualityModes) {
        QAction* item = menu->addAction(localized(streamQualityModeTitleKey(mode)) + QStringLiteral("  \u2014  ") +
                                        localized(streamQualityModeDetailKey(mode)));
        item->setData(int(streamQualityModeRaw(mode)));
        item->setCheckable(true);
        item->setChecked(mode == quality_mode_);
        QObject::connect(item, &QAction::triggered, this, [this, raw = int(streamQualityModeRaw(mode))] {
            // A raw value that maps to no mode is dropped without a call.
            if (const auto chosen = streamQualityModeFromRaw(raw); chosen && onSelectQualityMode)
                onSelectQualityMode(*chosen);
        });
    }
    popUnder(*quality_, menu);
}

void HoverTitlebarView::showWindowsKeysMenu() {
    // Matched to kQuickKeyMenu by position, eight entries each. A new action needs its symbol at
    // the same index, or the loop reads past the end.
    static constexpr std::string_view kSymbols[] = {
        "lock.shield",        "gauge.with.dots.needle.67percent", "rectangle.on.rectangle", "xmark.square",
        "menubar.dock.rectangle", "terminal",                     "doc.on.doc",             "doc.on.clipboard"};
    auto* menu = new QMenu(this);
    int index = 0;
    for (const auto action : proxy_titlebar::kQuickKeyMenu) {
        const QString title = qt(proxy_titlebar::quickKeyTitle(action));
        QAction* item = menu->addAction(SymbolIcon::icon(kSymbols[index]), title);
        item->setData(int(action));
        QObject::connect(item, &QAction::triggered, this, [this, action] {
            if (onSendWindowsQuickKey) onSendWindowsQuickKey(action);
        });
        // Separators after the first and sixth items make groups of one, five and two.
        if (index == 0 || index == 5) menu->addSeparator();
        ++index;
    }
    popUnder(*windowsKeys_, menu);
}

// Acts on the last power state given to setHostScreenPower. The request leaves power_ as it is, so
// the button's look waits for the next snapshot.
void HoverTitlebarView::hostScreenClicked() {
    switch (proxy_titlebar::hostScreenClick(power_)) {
        case proxy_titlebar::HostScreenClick::wake:
            if (onRequestHostScreenOff) onRequestHostScreenOff(false);
            return;
        case proxy_titlebar::HostScreenClick::turnOff:
            if (onRequestHostScreenOff) onRequestHostScreenOff(true);
            return;
        case proxy_titlebar::HostScreenClick::explainLanOnly:
        case proxy_titlebar::HostScreenClick::explainDisabledByHost: {
            auto* menu = new QMenu(this);
            const bool lanOnly = proxy_titlebar::hostScreenClick(power_) == proxy_titlebar::HostScreenClick::explainLanOnly;
            // The explanation is a disabled menu item: it can be read but not chosen.
            menu->addAction(localized(lanOnly ? "proxy.phone_screen_off_lan_only_tip" : "proxy.phone_screen_off_disabled_host_tip"))
                ->setEnabled(false);
            popUnder(*hostScreen_, menu);
            return;
        }
    }
}

bool HoverTitlebarView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == title_ && event->type() == QEvent::MouseButtonRelease && menu_) {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() == Qt::LeftButton) {
            // Does not go through popUnder, which would delete the menu after its first use; this
            // one belongs to the caller of setMenu. If it has been destroyed, menu_ is null and
            // the title does nothing.
            openMenu_ = menu_;
            menu_->popup(title_->mapToGlobal(QPoint(0, title_->height() + 4)));
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void HoverTitlebarView::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    event->accept();
    // With no separate target the window system does the move, which needs a native window; before
    // one exists the press has no effect.
    if (!dragTarget_ || dragTarget_ == window()) {
        if (QWindow* handle = window()->windowHandle()) handle->startSystemMove();
        return;
    }
    dragging_ = true;
    // Global coordinates, because the bar may move along with its target and local ones would
    // shift under the pointer.
    dragStartGlobal_ = event->globalPosition().toPoint();
    dragStartOrigin_ = dragTarget_->pos();
}

void HoverTitlebarView::mouseMoveEvent(QMouseEvent* event) {
    if (!dragging_ || !dragTarget_) return QWidget::mouseMoveEvent(event);
    event->accept();
    // Counts from the start of the drag, so no error adds up: origin (100, 50), pressed at (300,
    // 60), now at (320, 55) gives (120, 45).
    dragTarget_->move(dragStartOrigin_ + (event->globalPosition().toPoint() - dragStartGlobal_));
}

void HoverTitlebarView::mouseReleaseEvent(QMouseEvent* event) {
    dragging_ = false;
    QWidget::mouseReleaseEvent(event);
}

}  // namespace quorvi::app
