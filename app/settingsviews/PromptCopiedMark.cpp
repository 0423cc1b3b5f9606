#include "app/settingsviews/PromptCopiedMark.hpp"

namespace quorvi::app {

void PromptCopiedMark::copied() {
    resets_.push_back(timers_.after(kShownFor, [this] { reset(); }));
    visible_ = true;
    changed_();
}

void PromptCopiedMark::reset() {
    // The reset running is the oldest pending one; its handle may go (the callback finishes).
    if (!resets_.empty()) {
        resets_.front().detach();
        resets_.pop_front();
    }
    if (!visible_) return;
    visible_ = false;
    changed_();
}

}  // namespace quorvi::app
