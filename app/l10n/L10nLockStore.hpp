// The current language choice as a thread-safe snapshot shared by the whole process: the choice
// and the language it resolved to when it was set (a later change of the system's preferred
// languages is seen at the next set). Starts as `system`; the language manager sets the saved
// choice when it is made.
#pragma once

#include "app/l10n/AppLanguage.hpp"

#include <mutex>

namespace quorvi::app {

class L10nLockStore {
public:
    static L10nLockStore& shared();

    AppLanguage selection() const;
    ResolvedLanguage resolved() const;
    // Sets the choice and its resolution under the lock.
    void setSelection(AppLanguage selection);

private:
    L10nLockStore();

    mutable std::mutex lock_;
    AppLanguage selection_ = AppLanguage::system;
    ResolvedLanguage resolved_;
};

}  // namespace quorvi::app
