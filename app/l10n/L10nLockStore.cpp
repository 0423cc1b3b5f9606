#include "app/l10n/L10nLockStore.hpp"

namespace quorvi::app {

L10nLockStore& L10nLockStore::shared() {
    static L10nLockStore instance;
    return instance;
}

L10nLockStore::L10nLockStore() : resolved_(resolve(AppLanguage::system)) {}

AppLanguage L10nLockStore::selection() const {
    std::lock_guard guard(lock_);
    return selection_;
}

ResolvedLanguage L10nLockStore::resolved() const {
    std::lock_guard guard(lock_);
    return resolved_;
}

void L10nLockStore::setSelection(AppLanguage selection) {
    // Resolved outside the lock: reading the system's languages may take a while the first time.
    const ResolvedLanguage resolved = resolve(selection);
    std::lock_guard guard(lock_);
    selection_ = selection;
    resolved_ = resolved;
}

}  // namespace quorvi::app
