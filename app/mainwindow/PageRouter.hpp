// The page of the selected tab: each switch makes a new page from the factory registered for
// the tab (its own view state starts fresh); a tab without one shows an empty page.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/store/SidebarTab.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <optional>

namespace quorvi::app {

class AppState;

// What a page is given.
struct PageContext {
    AppState& state;
    std::function<void()> onAddDevice{};
    std::function<void(const ManagedRemoteDevice&)> onEditDevice{};
};

using PageFactory = std::function<QWidget*(const PageContext&, QWidget* parent)>;
using PageFactories = std::map<SidebarTab, PageFactory>;

class PageRouter final : public QWidget {
public:
    PageRouter(PageContext context, const PageFactories& factories, QWidget* parent);
    // Shows the tab's page, making a new one when the tab differs from the one shown.
    void show(SidebarTab tab);
    QWidget* page() const { return page_; }
    std::optional<SidebarTab> shownTab() const { return shown_; }

private:
    PageContext context_;
    const PageFactories& factories_;
    QWidget* page_ = nullptr;
    std::optional<SidebarTab> shown_;
};

}  // namespace quorvi::app
