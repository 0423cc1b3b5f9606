/*
 * Builds one set of actions and shares it between the menu and the process's windows, so a text or
 * key set here holds in both. Hiding and minimising are done here with Qt calls; the other
 * commands go to the handlers given at construction. An event filter on the application object
 * adds the actions to windows as they are shown, which is why the object must be created and
 * destroyed while the QApplication exists.
 */
#include "app/proxy/ProxyShortcuts.hpp"

#include "app/l10n/L10n.hpp"

#include <QApplication>
#include <QEvent>
#include <QWidget>

namespace quorvi::app {

ProxyShortcuts::ProxyShortcuts(const std::string& title, Handlers handlers)
    : title_(title), handlers_(std::move(handlers)) {
    // An action's key works only once the action is on a widget; with this context, any active
    // window of the application will then do. Show all gets the context too but has no key.
    for (QAction* action : {&openMainPanel_, &hide_, &hideOthers_, &showAll_, &quit_, &minimize_})
        action->setShortcutContext(Qt::ApplicationShortcut);
    openMainPanel_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_0));
    hide_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    hideOthers_.setShortcut(QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_H));
    quit_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    minimize_.setShortcut(QKeySequence(Qt::CTRL | Qt::Key_M));
    // Each handler may be left empty; its command then does nothing.
    connect(&openMainPanel_, &QAction::triggered, this, [this] {
        if (handlers_.openMainPanel) handlers_.openMainPanel();
    });
    connect(&quit_, &QAction::triggered, this, [this] {
        if (handlers_.quit) handlers_.quit();
    });
    connect(&hideOthers_, &QAction::triggered, this, [this] {
        if (handlers_.hideOthers) handlers_.hideOthers();
    });
    connect(&showAll_, &QAction::triggered, this, [this] {
        if (handlers_.showAll) handlers_.showAll();
    });
    menu_.addAction(&openMainPanel_);
    menu_.addSeparator();
    menu_.addActions({&hide_, &hideOthers_, &showAll_});
    menu_.addSeparator();
    menu_.addAction(&minimize_);
    menu_.addSeparator();
    menu_.addAction(&quit_);
    connect(&hide_, &QAction::triggered, this, [] {
        // Windows not visible are skipped, because showMinimized would bring them up as minimised
        // windows.
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (widget->isVisible()) widget->showMinimized();
    });
    connect(&minimize_, &QAction::triggered, this, [] {
        // With no active window of this process there is nothing to minimise.
        if (QWidget* active = QApplication::activeWindow()) active->showMinimized();
    });
    refreshTexts();
    qApp->installEventFilter(this);
}

ProxyShortcuts::~ProxyShortcuts() { qApp->removeEventFilter(this); }

// Run at construction and to be called again after a language change; the title fills the hide and
// quit texts.
void ProxyShortcuts::refreshTexts() {
    openMainPanel_.setText(QString::fromStdString(std::string(L10n::t("menu.open_main_panel"))));
    hide_.setText(QString::fromStdString(L10n::f("menu.hide_app", title_)));
    hideOthers_.setText(QString::fromStdString(std::string(L10n::t("menu.hide_others"))));
    showAll_.setText(QString::fromStdString(std::string(L10n::t("menu.show_all"))));
    quit_.setText(QString::fromStdString(L10n::f("menu.quit_remote_app", title_)));
    minimize_.setText(QString::fromStdString(std::string(L10n::t("menu.minimize"))));
}

// Sees the events of every object in the application's main thread and always returns false, so
// each still reaches its receiver.
bool ProxyShortcuts::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::Show) return false;
    auto* widget = qobject_cast<QWidget*>(watched);
    // The quit action marks a window that already has the whole set, so showing it a second time
    // adds nothing.
    if (widget == nullptr || !widget->isWindow() || widget->actions().contains(&quit_)) return false;
    // A popup (a button's menu, a tooltip) takes no keys: in a menu the actions would be items.
    if (widget->windowType() == Qt::Popup || widget->windowType() == Qt::ToolTip) return false;
    widget->addActions({&openMainPanel_, &hide_, &hideOthers_, &showAll_, &quit_, &minimize_});
    return false;
}

}  // namespace quorvi::app
