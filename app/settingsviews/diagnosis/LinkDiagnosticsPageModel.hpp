// The Link Check page's own state while the page lives (across devices, never persisted): the
// two disclosures and which copy button shows "Copied", which it does for 2 s after its copy.
#pragma once

#include "app/settingsviews/diagnosis/LinkDiagnosticsPresenter.hpp"
#include "app/support/Timers.hpp"

#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvi::app {

class LinkDiagnosticsPageModel {
public:
    static constexpr Duration kCopiedFeedback = std::chrono::milliseconds(2000);

    // `onChanged` runs after each change of the copied mark.
    LinkDiagnosticsPageModel(AppState& state, Timers& timers, std::function<void()> onChanged);

    bool showTechnicalDetails = false;
    bool showGuidesOnHealthyLink = false;
    std::optional<CopyKind> copiedKind() const { return copiedKind_; }

    // Puts the text on the clipboard and marks its button; a later copy of another kind takes the
    // mark at once, and the reset only clears the mark it was scheduled for.
    void copyToPasteboard(const std::string& text, CopyKind kind);

private:
    AppState& state_;
    Timers& timers_;
    std::function<void()> onChanged_;
    std::optional<CopyKind> copiedKind_;
    std::map<CopyKind, TimerHandle> resets_;
};

}  // namespace quorvi::app
