/*
 * Turns the bar's inputs into its model; no running host and a count of 0 give grey, either one
 * alone green.
 */
#include "app/mainwindow/BottomStatusBarPresenter.hpp"

#include "app/l10n/L10n.hpp"

namespace quorvi::app {

BottomStatusBarModel present(const BottomStatusBarInputs& in) {
    return BottomStatusBarModel{
        .dotTone = in.isHostRunning || in.connectedHostCount > 0 ? "green" : "grey",
        .statusText = in.statusLog,
        .copyLogsText = std::string(L10n::t("btn.copy_diag_logs")),
    };
}

}  // namespace quorvi::app
