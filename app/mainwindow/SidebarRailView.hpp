// The sidebar rail: brand block (mark, name, beta badge, version, update notice or tagline), one
// button per tab (an exclusive group, a divider before the security tab, the devices badge), an
// empty place for the community entries, and the status card (host switch, session summary,
// disconnect-all). It shows a SidebarRailModel and forwards the user's actions.
#pragma once

#include "app/mainwindow/SidebarRailPresenter.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QButtonGroup>
#include <QPushButton>

#include <functional>
#include <map>

namespace quorvi::app {

struct SidebarRailActions {
    std::function<void(SidebarTab)> selectTab{};
    std::function<void()> toggleHost{};
    std::function<void()> disconnectAll{};
    std::function<void()> openUpdate{};
};

// A tab's row: its icon, title and (on Devices) the badge, on a highlight while selected.
class SidebarTabButton final : public QPushButton {
public:
    SidebarTabButton(SidebarTab tab, QWidget* parent);
    void apply(const SidebarTabRow& row, const std::optional<DevicesBadgeModel>& badge);
    QLabel* title() const { return title_; }
    QLabel* badge() const { return badge_; }
    // The row's own size: the title may wrap to a second line in a long language.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* icon_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* badge_ = nullptr;
};

class SidebarRailView final : public QWidget {
public:
    static constexpr int kWidth = 198;
    SidebarRailView(SidebarRailActions actions, QWidget* parent);
    void apply(const SidebarRailModel& model);

    SidebarTabButton* tabButton(SidebarTab tab) const { return tabs_.at(tab); }
    QWidget* communitySlot() const { return communitySlot_; }

protected:
    // Tab walks the tab rows in order: Qt's focus chain would take only the checked button of
    // an exclusive group.
    bool focusNextPrevChild(bool next) override;
    // The update notice is cut to the width it is given whenever that changes.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The notice's whole text, cut short with an ellipsis where the rail is too narrow for it.
    void fitUpdatePill();

    SidebarRailActions actions_;
    QLabel* mark_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* beta_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* updatePill_ = nullptr;
    QString updatePillText_;
    ElidedLabel* tagline_ = nullptr;
    QButtonGroup* group_ = nullptr;
    std::map<SidebarTab, SidebarTabButton*> tabs_;
    QWidget* communitySlot_ = nullptr;
    DotView* hostDot_ = nullptr;
    QLabel* hostText_ = nullptr;
    QPushButton* hostButton_ = nullptr;
    DotView* sessionDot_ = nullptr;
    QLabel* sessionSummary_ = nullptr;
    QPushButton* disconnectAll_ = nullptr;
};

}  // namespace quorvi::app
