// The Devices page: a header row (search field, filter chips, Refresh Status), the grid of saved
// device cards or the empty state, and while sessions connect or are connected the grip and the
// multi-host drawer at the bottom. The page owns the drawer's two heights (persisted), answers
// drags, the chevron and a double click on the grip, and wires every card to the store.
#pragma once

#include "app/devicebook/views/DeviceBookListPresenter.hpp"
#include "app/devicebook/views/DrawerResizeHandle.hpp"
#include "app/devicebook/views/ManagedDeviceCardView.hpp"
#include "app/devicebook/views/MultiHostAppDrawerView.hpp"
#include "app/mainwindow/FlowLayout.hpp"
#include "app/mainwindow/PageRouter.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/services/SettingsStore.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVariantAnimation>

#include <map>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app {

class DeviceBookListView final : public QWidget {
public:
    static constexpr int kSearchWidth = 220;
    static constexpr int kAnimationMs = 180;

    DeviceBookListView(const PageContext& context, SettingsStore& settings, QWidget* parent);

    void render();
    ViewRefresh& refresh() { return *refresh_; }
    const DeviceBookListModel& model() const { return model_; }
    const DrawerHeights& heights() const { return heights_; }
    // The drawer's geometry as of the last layout.
    const DrawerGeometry& geometry() const { return geometry_; }

    QLineEdit* searchField() const { return search_; }
    const std::vector<QPushButton*>& chips() const { return chips_; }
    QPushButton* refreshStatus() const { return refreshStatus_; }
    QScrollArea* cardArea() const { return cardArea_; }
    FlowLayout* grid() const { return grid_; }
    // The cards in the grid's order.
    std::vector<ManagedDeviceCardView*> cards() const;
    QWidget* emptyState() const { return empty_; }
    QLabel* emptyTitle() const { return emptyTitle_; }
    QPushButton* addFirst() const { return addFirst_; }
    DrawerResizeHandle* grip() const { return grip_; }
    MultiHostAppDrawerView* drawer() const { return drawer_; }
    // The height animation of the chevron and the double click.
    QVariantAnimation* drawerAnimation() const { return animation_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void applyChips();
    void applyCards();
    // Builds the cards whose cells lie in or near the viewport (the grid is built lazily: a cell
    // further away holds a placeholder of a card's height).
    void buildVisibleCards();
    ManagedDeviceCardView* buildCard(const ManagedRemoteDevice& device);
    void showCard(ManagedDeviceCardView* card, const ManagedRemoteDevice& device);
    ManagedDeviceCardActions cardActions(const ManagedRemoteDevice& device);
    // Places the card area, the grip and the drawer in the page's lower part.
    void layoutBody();
    void setHeights(const DrawerHeights& heights, bool animated);

    AppState& state_;
    SettingsStore& settings_;
    PageContext context_;
    std::string searchText_;
    std::string selectedFilter_{kFilterAll};
    DrawerHeights heights_;
    DrawerGeometry geometry_;
    DeviceBookListModel model_;
    ViewRefresh* refresh_ = nullptr;
    std::shared_ptr<void> bookToken_;

    QLineEdit* search_ = nullptr;
    QScrollArea* chipStrip_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::vector<QPushButton*> chips_;
    std::vector<DeviceFilterChip> chipModels_;
    QPushButton* refreshStatus_ = nullptr;
    QWidget* body_ = nullptr;
    QStackedWidget* cardStack_ = nullptr;
    QScrollArea* cardArea_ = nullptr;
    FlowLayout* grid_ = nullptr;
    std::map<std::string, ManagedDeviceCardView*> cards_;
    // The devices of the grid's cells, in order, and whether each cell holds its card.
    std::vector<std::string> gridIDs_;
    std::vector<bool> gridBuilt_;
    bool buildQueued_ = false;
    // The card area's tallest height the cells in view were built for.
    int builtForHeight_ = 0;
    // The collapsed state the drawer was last rendered in; none: render it at the next layout.
    std::optional<bool> renderedCollapsed_;
    QWidget* empty_ = nullptr;
    QLabel* emptyTitle_ = nullptr;
    QLabel* emptySubtitle_ = nullptr;
    QPushButton* addFirst_ = nullptr;
    DrawerResizeHandle* grip_ = nullptr;
    MultiHostAppDrawerView* drawer_ = nullptr;
    QVariantAnimation* animation_ = nullptr;
};

// The page factory of the Devices tab; the drawer's heights live in `settings`.
PageFactory deviceListPage(SettingsStore& settings);

}  // namespace quorvi::app
