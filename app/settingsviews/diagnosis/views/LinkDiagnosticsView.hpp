// The "Link Check" page: the device rail (or the empty view when nothing is saved) and the selected
// device's pane: header, password, ready or progress card, and the report with its guides. It
// reads the store and acts only through it; its own state is the page model's.
#pragma once

#include "app/settingsviews/diagnosis/DiagEvaluationContext.hpp"
#include "app/settingsviews/diagnosis/LinkDiagnosticsPageModel.hpp"
#include "app/support/Clock.hpp"

#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QLabel;
class QProgressBar;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QStackedLayout;
class QToolButton;
class QVBoxLayout;

namespace quorvi::app {

class LinkDiagCard;
class WrappingToggle;
class ViewRefresh;

class LinkDiagnosticsView final : public QWidget {
public:
    LinkDiagnosticsView(AppState& state, std::function<void()> onAddDevice, const WallClock& clock, QWidget* parent);
    ~LinkDiagnosticsView() override;

    // Selects the first device of the rail when none is selected.
    void ensureSelection();
    // Draws what the store holds now (the views otherwise redraw once per event-loop turn).
    void renderNow();
    const LinkDiagnosticsPageModel& pageModel() const { return *page_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void render();
    void renderRail();
    QToolButton* buildRailRow(const DiagRailRow& row);
    void renderPane();
    QWidget* buildHeader(const ManagedRemoteDevice& device, const DiagEvaluationContext* context, QWidget* parent);
    QWidget* buildReadyCard(QWidget* parent);
    QWidget* buildProgressCard(QWidget* parent);
    void buildReport(const ManagedRemoteDevice& device, const DiagEvaluationContext& context, QVBoxLayout* into,
                     QWidget* parent);
    // What the guides show: a section drawn for an equal key is shown again instead of drawn anew.
    struct GuidesKey {
        QString language;
        bool expandedByDefault = false;
        bool open = false;
        std::string localBadge;
        bool localWarning = false;
        std::string remoteBadge;
        bool remoteWarning = false;
        std::string proxyBadge;
        std::string coordURL;
        std::string relayURL;
        bool enablePublicFallback = false;
        std::optional<CopyKind> copied;
        bool operator==(const GuidesKey&) const = default;
    };
    QWidget* buildGuides(const DiagEvaluationContext& context, QWidget* parent);
    void remember(const GuidesKey& key, QWidget* section);
    QWidget* buildTechnicalDetails(const DiagEvaluationContext& context, QWidget* parent);
    QPushButton* copyButton(CopyKind kind, std::string_view idleKey, std::string_view idleIcon, bool prominent,
                            std::function<std::string()> text, QWidget* parent);
    void startFromPasswordCard();

    AppState& state_;
    std::function<void()> onAddDevice_;
    const WallClock& clock_;
    std::unique_ptr<LinkDiagnosticsPageModel> page_;
    ViewRefresh* refresh_ = nullptr;
    std::shared_ptr<void> bookToken_;
    QStackedLayout* stack_ = nullptr;
    QWidget* empty_ = nullptr;
    QWidget* split_ = nullptr;
    QVBoxLayout* railRows_ = nullptr;
    QWidget* railRowsHost_ = nullptr;
    class QLabel* railCount_ = nullptr;
    QScrollArea* paneScroll_ = nullptr;
    QWidget* paneHost_ = nullptr;
    QVBoxLayout* pane_ = nullptr;
    // Kept across renders so that typing and focus survive them.
    LinkDiagCard* passwordCard_ = nullptr;
    QLineEdit* passwordField_ = nullptr;
    WrappingToggle* rememberToggle_ = nullptr;
    QCheckBox* rememberBox_ = nullptr;
    QPushButton* passwordStart_ = nullptr;
    class QLabel* passwordTitle_ = nullptr;
    class QLabel* passwordDesc_ = nullptr;
    // The rows last drawn and their widgets: a render keeps the rows it would draw the same.
    std::vector<DiagRailRow> drawnRail_;
    std::vector<QToolButton*> railButtons_;
    QString drawnRailLanguage_;
    // While a check runs on the shown device, a step updates these in place.
    struct ProgressWidgets {
        std::string deviceID;
        QString language;
        QLabel* subtitle = nullptr;
        QLabel* stage = nullptr;
        QLabel* percent = nullptr;
        QProgressBar* bar = nullptr;
    };
    std::optional<ProgressWidgets> progress_;
    std::vector<std::pair<GuidesKey, QWidget*>> guides_;
    std::optional<DiagEvaluationContext> guidesContext_;
    QWidget* header_ = nullptr;
    QWidget* paneContent_ = nullptr;
};

}  // namespace quorvi::app
