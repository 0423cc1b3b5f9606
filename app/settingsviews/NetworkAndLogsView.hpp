// The "Network & Logs" page: the WAN servers (the store's editable copy, sent to the core only by
// a save), the self-host deployment prompt, and the live log with its level filter and actions.
#pragma once

#include "app/l10n/AppLanguage.hpp"
#include "app/platform/UrlOpener.hpp"
#include "app/settingsviews/LogListModel.hpp"
#include "app/settingsviews/PromptCopiedMark.hpp"
#include "app/settingsviews/SettingsKit.hpp"

#include <QComboBox>
#include <QLineEdit>
#include <QListView>

#include <memory>
#include <optional>
#include <string>

namespace quorvi::app {

class AppState;
class AppLanguageManager;
class ViewRefresh;

struct NetworkPageServices {
    platform::UrlOpener& urlOpener;
    // The address of the system's public source repository; empty: the prompt is only copied.
    std::string sourceRepositoryURL;
};

class NetworkAndLogsView final : public QWidget {
public:
    NetworkAndLogsView(AppState& state, AppLanguageManager& languages, NetworkPageServices services, QWidget* parent);
    void render();
    ViewRefresh& refresh() { return *refresh_; }

    // The prompt on the clipboard and the mark shown; with `openRepository` and a web address,
    // the repository opened too. The status line tells which.
    void copyPrompt(bool openRepository);
    // The build's public servers, fallback on, self-signed off, then saved.
    void usePublicServers();

    QLineEdit* coordField() const { return coord_; }
    QLineEdit* relayField() const { return relay_; }
    QLineEdit* tokenField() const { return token_; }
    WrappingCheckBox* publicFallback() const { return fallback_; }
    WrappingCheckBox* insecureTLS() const { return insecure_; }
    QPushButton* usePublicButton() const { return usePublic_; }
    QPushButton* saveButton() const { return save_; }
    QLabel* copiedMark() const { return copied_; }
    QPushButton* copyPromptButton() const { return copyOnly_; }
    QPushButton* copyAndOpenButton() const { return copyAndOpen_; }
    QWidget* promptBox() const { return promptBox_; }
    QLabel* promptText() const { return promptText_; }
    QComboBox* levelPicker() const { return level_; }
    QPushButton* copyReportButton() const { return copyReport_; }
    QPushButton* revealButton() const { return reveal_; }
    QPushButton* clearButton() const { return clear_; }
    QListView* logList() const { return list_; }
    LogListModel& logModel() { return *model_; }

private:
    void buildServers(QVBoxLayout* page);
    void buildSelfHost(QVBoxLayout* page);
    void buildLogs(QVBoxLayout* page);
    // The texts, when the language they were drawn in is no longer the current one.
    void retranslate();

    AppState& state_;
    std::optional<ResolvedLanguage> translatedIn_;
    NetworkPageServices services_;
    ViewRefresh* refresh_ = nullptr;
    PromptCopiedMark mark_;
    SettingsGroupBox* serversGroup_ = nullptr;
    QLabel* coordLabel_ = nullptr;
    QLineEdit* coord_ = nullptr;
    QLabel* relayLabel_ = nullptr;
    QLineEdit* relay_ = nullptr;
    QLabel* tokenLabel_ = nullptr;
    QLineEdit* token_ = nullptr;
    WrappingCheckBox* fallback_ = nullptr;
    WrappingCheckBox* insecure_ = nullptr;
    QPushButton* usePublic_ = nullptr;
    QPushButton* save_ = nullptr;
    SettingsGroupBox* selfHostGroup_ = nullptr;
    QLabel* selfHostTitle_ = nullptr;
    QLabel* copied_ = nullptr;
    QPushButton* copyOnly_ = nullptr;
    QPushButton* copyAndOpen_ = nullptr;
    QLabel* selfHostDesc_ = nullptr;
    QScrollArea* promptBox_ = nullptr;
    QLabel* promptText_ = nullptr;
    QLabel* logsTitle_ = nullptr;
    QComboBox* level_ = nullptr;
    QPushButton* copyReport_ = nullptr;
    QPushButton* reveal_ = nullptr;
    QPushButton* clear_ = nullptr;
    QListView* list_ = nullptr;
    LogListModel* model_ = nullptr;
    // The list follows new lines from the second render on.
    bool firstRender_ = true;
};

}  // namespace quorvi::app
