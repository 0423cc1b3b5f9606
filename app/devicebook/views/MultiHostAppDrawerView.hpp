// The drawer at the bottom of the Devices page while sessions connect or are connected: a header
// (its title, which resizes the drawer when dragged, a chip per session, Refresh Apps and the
// collapse chevron) and, expanded, a divider over the active session's content: the connecting
// line, its application tiles with their Open buttons, or the loading line.
#pragma once

#include "app/client/RemotePeerSessionApi.hpp"
#include "app/devicebook/views/DrawerResizeHandle.hpp"
#include "app/devicebook/views/MultiHostAppDrawerPresenter.hpp"
#include "app/mainwindow/FlowLayout.hpp"
#include "app/mainwindow/ViewKit.hpp"

#include <QAbstractButton>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QToolButton>

#include <functional>
#include <memory>
#include <vector>

namespace quorvi::app {

class AppState;

// The drawer's title: dragging it (from 2 points of movement) resizes the drawer.
class DrawerTitleLabel final : public QLabel {
public:
    DrawerTitleLabel(DrawerDragActions drag, QWidget* parent);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    DrawerDragActions drag_;
    VerticalDragTracker tracker_{2};
};

// One session's chip: a capsule with its dot, alias and link badge, filled while active.
class DrawerSessionChipButton final : public QAbstractButton {
public:
    explicit DrawerSessionChipButton(QWidget* parent);
    void apply(const DrawerSessionChip& chip);
    const DrawerSessionChip& chip() const { return chip_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont aliasFont() const;
    DrawerSessionChip chip_;
};

// One application of the shown session: icon, name, window count and Open.
class DrawerAppTileView final : public QFrame {
public:
    DrawerAppTileView(std::function<void()> onOpen, QWidget* parent);
    // The tile's texts, with the session's composited icon when it has one.
    void apply(const DrawerAppTile& tile, const std::optional<QImage>& icon);
    const DrawerAppTile& tile() const { return tile_; }
    QLabel* icon() const { return icon_; }
    QLabel* name() const { return name_; }
    QLabel* windows() const { return windows_; }
    QPushButton* open() const { return open_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> onOpen_;
    DrawerAppTile tile_;
    QLabel* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QLabel* windows_ = nullptr;
    QPushButton* open_ = nullptr;
};

// The active session's part of the drawer.
class SessionAppGridContent final : public QStackedWidget {
public:
    explicit SessionAppGridContent(QWidget* parent);
    void apply(const DrawerContent& content, const std::shared_ptr<RemotePeerSessionApi>& session);
    DrawerContentKind kind() const { return kind_; }
    QLabel* connectingText() const { return connectingText_; }
    QLabel* loadingText() const { return loadingText_; }
    const std::vector<DrawerAppTileView*>& tiles() const { return tiles_; }
    FlowLayout* grid() const { return grid_; }

private:
    DrawerContentKind kind_ = DrawerContentKind::none;
    std::shared_ptr<RemotePeerSessionApi> session_;
    QWidget* connectingPage_ = nullptr;
    QLabel* connectingText_ = nullptr;
    QScrollArea* appsPage_ = nullptr;
    FlowLayout* grid_ = nullptr;
    QWidget* loadingPage_ = nullptr;
    QLabel* loadingText_ = nullptr;
    std::vector<DrawerAppTileView*> tiles_;
};

class MultiHostAppDrawerView final : public QFrame {
public:
    MultiHostAppDrawerView(AppState& state, DrawerDragActions headerDrag, std::function<void()> onToggleCollapse,
                           QWidget* parent);
    void render(bool isCollapsed);
    const MultiHostAppDrawerModel& model() const { return model_; }

    QWidget* header() const { return header_; }
    QLabel* title() const { return title_; }
    const std::vector<DrawerSessionChipButton*>& chips() const { return chips_; }
    QPushButton* refreshApps() const { return refreshApps_; }
    QToolButton* chevron() const { return chevron_; }
    QFrame* divider() const { return divider_; }
    SessionAppGridContent* content() const { return content_; }

private:
    AppState& state_;
    std::function<void()> onToggleCollapse_;
    MultiHostAppDrawerModel model_;
    std::shared_ptr<RemotePeerSessionApi> active_;
    QWidget* header_ = nullptr;
    QLabel* title_ = nullptr;
    QScrollArea* chipStrip_ = nullptr;
    QHBoxLayout* chipRow_ = nullptr;
    std::vector<DrawerSessionChipButton*> chips_;
    QPushButton* refreshApps_ = nullptr;
    QToolButton* chevron_ = nullptr;
    QFrame* divider_ = nullptr;
    SessionAppGridContent* content_ = nullptr;
};

}  // namespace quorvi::app
