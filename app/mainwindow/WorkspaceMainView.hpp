// The main panel window "Quorvi": its body, the two pieces of view state several places share
// (the add-device sheet is open, the saved device being edited), the Window menu with Open Main
// Panel (Ctrl+0), and its registration as the main panel. Each showing tells the store; shown
// again after a close, the body is built anew with fresh view state.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"
#include "app/mainwindow/PageRouter.hpp"
#include "app/support/Clock.hpp"

#include <QAction>
#include <QMainWindow>
#include <QMenu>

#include <functional>
#include <optional>

namespace quorvi::app {

class AppState;
class WorkspaceBodyView;

struct WorkspaceMainViewHooks {
    // Each showing, before the store hears of it.
    std::function<void()> onAppear{};
    // The Window menu's Open Main Panel.
    std::function<void()> onOpenMainPanel{};
    // Registers the window as the main panel (at construction and at each showing).
    std::function<void(QMainWindow*)> registerWindow{};
};

class WorkspaceMainView final : public QMainWindow {
public:
    static constexpr int kMinimumWidth = 880;
    static constexpr int kMinimumHeight = 590;
    static constexpr const char* kIdentifier = "quorvi.main.panel";

    WorkspaceMainView(AppState& state, const SteadyClock& clock, WorkspaceMainViewHooks hooks,
                      PageFactories pages = {});
    ~WorkspaceMainView() override;

    AppState& state() { return state_; }
    const SteadyClock& clock() const { return clock_; }
    const PageFactories& pageFactories() const { return pages_; }

    bool showingAddDeviceSheet() const { return showingAddDeviceSheet_; }
    void setShowingAddDeviceSheet(bool showing);
    const std::optional<ManagedRemoteDevice>& editingDevice() const { return editingDevice_; }
    void setEditingDevice(std::optional<ManagedRemoteDevice> device);

    // The editor's two save actions.
    void addDevice(const ManagedDeviceUpdate& values);
    void saveEditedDevice(const std::string& id, const ManagedDeviceUpdate& values);

    // The interface language changed: the texts are rendered again in this turn.
    void retranslate();
    WorkspaceBodyView* body() const { return body_; }

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void buildBody();
    void scheduleRender();

    AppState& state_;
    const SteadyClock& clock_;
    WorkspaceMainViewHooks hooks_;
    PageFactories pages_;
    QMenu* windowMenu_ = nullptr;
    QAction* openMainPanel_ = nullptr;
    WorkspaceBodyView* body_ = nullptr;
    bool closed_ = false;
    bool showingAddDeviceSheet_ = false;
    std::optional<ManagedRemoteDevice> editingDevice_;
};

}  // namespace quorvi::app
