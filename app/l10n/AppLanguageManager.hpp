// The language choice on the main thread: views and the settings page set `selection`; the choice
// is saved under "quorvi.shared.appLanguage" in the settings file and announced by
// selectionChanged, emitted after L10nLockStore holds the new choice (so an observer that looks
// a text up already gets the new language). One manager per process, made at start with the
// settings store, which it reads the saved choice from.
#pragma once

#include "app/l10n/AppLanguage.hpp"

#include <QObject>

#include <string_view>

namespace quorvi::app {

class SettingsStore;

class AppLanguageManager : public QObject {
    Q_OBJECT

public:
    explicit AppLanguageManager(SettingsStore& settings, QObject* parent = nullptr);

    AppLanguage selection() const { return selection_; }
    // Nothing when `language` is the current choice; otherwise stores it in L10nLockStore, saves
    // it (unless this is a proxy process, see applyExternalLanguage) and emits selectionChanged.
    void setSelection(AppLanguage language);
    bool persistChanges() const { return persistChanges_; }

    // In a dock-proxy process: the language code it was started with or its parent sent (an
    // invalid code means `system`). From then on the process never saves the choice. Emits
    // selectionChanged even when the choice is unchanged, so texts are re-rendered after a change
    // of the system's languages under `system`.
    void applyExternalLanguage(std::string_view code);

Q_SIGNALS:
    void selectionChanged(quorvi::app::AppLanguage language);

private:
    SettingsStore& settings_;
    AppLanguage selection_;
    bool persistChanges_ = true;
};

}  // namespace quorvi::app

Q_DECLARE_METATYPE(quorvi::app::AppLanguage)
