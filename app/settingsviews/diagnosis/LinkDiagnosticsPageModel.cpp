#include "app/settingsviews/diagnosis/LinkDiagnosticsPageModel.hpp"

#include "app/store/AppState.hpp"

namespace quorvi::app {

LinkDiagnosticsPageModel::LinkDiagnosticsPageModel(AppState& state, Timers& timers, std::function<void()> onChanged)
    : state_(state), timers_(timers), onChanged_(std::move(onChanged)) {}

void LinkDiagnosticsPageModel::copyToPasteboard(const std::string& text, CopyKind kind) {
    state_.copyToPasteboard(text);
    copiedKind_ = kind;
    // The handle lives in this model, so the reset never outlives it.
    resets_[kind] = timers_.after(kCopiedFeedback, [this, kind] {
        if (copiedKind_ != kind) return;
        copiedKind_.reset();
        if (onChanged_) onChanged_();
    });
    if (onChanged_) onChanged_();
}

}  // namespace quorvi::app
