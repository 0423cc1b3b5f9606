/*
 * Keeps the chosen language the same in this object, the shared store and, while saving is
 * allowed, the settings, and tells observers last.
 */
#include "app/l10n/AppLanguageManager.hpp"

#include "app/services/AppSettings.hpp"
#include "app/l10n/L10nLockStore.hpp"

namespace quorvi::app {

AppLanguageManager::AppLanguageManager(SettingsStore& settings, QObject* parent)
    : QObject(parent),
      settings_(settings),
      selection_(appLanguageFromRaw(readAppLanguage(settings)).value_or(AppLanguage::system)) {
    L10nLockStore::shared().setSelection(selection_);
}

void AppLanguageManager::setSelection(AppLanguage language) {
    if (language == selection_) return;
    selection_ = language;
    L10nLockStore::shared().setSelection(language);
    if (persistChanges_) writeAppLanguage(settings_, rawValue(language));
    Q_EMIT selectionChanged(language);
}

void AppLanguageManager::applyExternalLanguage(std::string_view code) {
    const AppLanguage language = appLanguageFromRaw(code).value_or(AppLanguage::system);
    // Cleared before setSelection runs, which would otherwise write the received language into the
    // settings.
    persistChanges_ = false;
    L10nLockStore::shared().setSelection(language);
    if (language == selection_) {
        // setSelection returns at once for an unchanged choice, so the signal is emitted here.
        Q_EMIT selectionChanged(language);
        return;
    }
    setSelection(language);
}

}  // namespace quorvi::app
