/*
 * Swaps one child page in a layout without margins as the tab changes. The factory map is held by
 * reference, so it must outlive the router.
 */
#include "app/mainwindow/PageRouter.hpp"

#include <QVBoxLayout>

namespace quorvi::app {

PageRouter::PageRouter(PageContext context, const PageFactories& factories, QWidget* parent)
    : QWidget(parent), context_(std::move(context)), factories_(factories) {
    setObjectName("quorvi.main.page");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void PageRouter::show(SidebarTab tab) {
    if (shown_ == tab && page_) return;
    if (page_) {
        layout()->removeWidget(page_);
        // Deletes the old page at once, so pointers from page() die here.
        delete page_;
        page_ = nullptr;
    }
    const auto factory = factories_.find(tab);
    // An empty function counts as no factory; a real one must return a widget, which is used at
    // once.
    page_ = factory != factories_.end() && factory->second ? factory->second(context_, this) : new QWidget(this);
    page_->setObjectName(QString::fromLatin1("quorvi.page.") + QString::fromUtf8(sidebarTabRaw(tab).data()));
    page_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout()->addWidget(page_);
    shown_ = tab;
}

}  // namespace quorvi::app
