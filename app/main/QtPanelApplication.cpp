/*
 * Wraps Qt widgets and application state in the window and application interfaces that the
 * coordinator works with. A window handle holds its widget weakly: once the widget is destroyed,
 * queries answer false or an empty string and commands do nothing. Handles therefore never keep a
 * window alive, and a caller may hold one longer than the window exists.
 */
#include "app/main/QtPanelApplication.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

namespace quorvi::app {

std::string QtPanelWindow::identifier() const { return widget_ ? widget_->objectName().toStdString() : std::string(); }
void QtPanelWindow::setIdentifier(const std::string& identifier) {
    if (widget_) widget_->setObjectName(QString::fromStdString(identifier));
}
bool QtPanelWindow::isVisible() const { return widget_ && widget_->isVisible(); }
bool QtPanelWindow::isMinimized() const { return widget_ && widget_->isMinimized(); }
bool QtPanelWindow::isPanel() const {
    // Whole types are compared because Qt's window types share bits: a bit test for Popup would
    // also match Tool.
    return widget_ && (widget_->windowType() == Qt::Tool || widget_->windowType() == Qt::Popup);
}
bool QtPanelWindow::isNormalLevel() const {
    return widget_ && !(widget_->windowFlags() & Qt::WindowStaysOnTopHint);
}
bool QtPanelWindow::isTitled() const { return widget_ && !(widget_->windowFlags() & Qt::FramelessWindowHint); }
void QtPanelWindow::deminimize() {
    // Clears only the minimized bit, so a maximized window comes back maximized.
    if (widget_) widget_->setWindowState(widget_->windowState() & ~Qt::WindowMinimized);
}
void QtPanelWindow::makeKeyAndOrderFront() {
    if (!widget_) return;
    widget_->show();
    widget_->raise();
    widget_->activateWindow();
}
void QtPanelWindow::orderOut() {
    if (widget_) widget_->hide();
}
void QtPanelWindow::minimize() {
    if (widget_) widget_->showMinimized();
}
void QtPanelWindow::orderBack() {
    if (widget_) widget_->lower();
}

bool QtPanelApplication::isActive() const {
    if (QGuiApplication::applicationState() == Qt::ApplicationActive) return true;
    // With the one-second limit, a reopen 0.8 s ago still counts as active and one 1.2 s ago does
    // not.
    return lastReopen_ && clock_.now() - *lastReopen_ <= kReopenActivation;
}

void QtPanelApplication::activate() {
    // X11 has no application activation of its own: the window brought forward takes it.
}

std::vector<std::shared_ptr<PanelWindow>> QtPanelApplication::windows() const {
    std::vector<std::shared_ptr<PanelWindow>> out;
    // Hidden top-level widgets are included too. Each call makes new handles, so two handles for
    // one widget differ as pointers.
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->isWindow() && widget->windowType() != Qt::Desktop) out.push_back(std::make_shared<QtPanelWindow>(widget));
    return out;
}

bool QtPanelApplication::isPointerInDockRegion() const {
    std::vector<ScreenArea> screens;
    const auto toRect = [](const QRect& r) { return ScreenRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; };
    // The primary screen goes first in the list; the loop below skips it so that it is not added
    // twice.
    if (QScreen* primary = QGuiApplication::primaryScreen())
        screens.push_back({toRect(primary->geometry()), toRect(primary->availableGeometry())});
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != QGuiApplication::primaryScreen())
            screens.push_back({toRect(screen->geometry()), toRect(screen->availableGeometry())});
    const QPoint pointer = QCursor::pos();
    return pointerInDockRegion({double(pointer.x()), double(pointer.y())}, screens);
}

}  // namespace quorvi::app
