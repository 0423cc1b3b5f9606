// The store's support actions: the diagnostic report on the clipboard, the log emptied, the log
// file shown in the file manager.
#include "app/store/AppState.hpp"
#include "app/store/DiagnosticReport.hpp"
#include "app/l10n/L10n.hpp"

#include <filesystem>
#include <system_error>

namespace quorvi::app {

// Works from the store's present values and leaves the layout to DiagnosticReport::text(), so
// every field has to be filled before that last call.
std::string AppState::diagnosticReportText() const {
    DiagnosticReport report;
    report.version = services_.version;
    // systemVersion and describeDisplays are optional callbacks: unset, the first gives an empty
    // string and the second "none".
    report.systemVersion = services_.systemVersion ? services_.systemVersion() : std::string();
    if (isHostRunning_) report.host = DiagnosticReport::HostPart{hostPort_, activeStreamCount_};
    for (const auto& session : connectedSessions())
        report.clients.push_back({session->alias(), session->openWindowCount()});
    report.virtualScheme = captureScheme_ == CaptureScheme::virtualDisplay;
    report.screenPermission = hasScreenRecordingPermission_;
    report.directCapturePermission = hasDirectCapturePermission_;
    report.accessibilityPermission = hasAccessibilityPermission_;
    const auto devices = services_.neighbours.deviceBook.devices();
    report.savedDevices = static_cast<std::int64_t>(devices.size());
    report.activeSessions = connectedHostCount();
    report.totalWindows = totalOpenRemoteWindows();
    report.displays = services_.describeDisplays ? services_.describeDisplays() : std::string("none");
    report.logFile = services_.logger.logFile().string();
    for (QuorviLogEntry& entry : services_.logger.recentEntries(selectedLogLevel_, 500))
        report.logLines.push_back(std::move(entry.formatted));
    // Each credential the store holds must be listed here for text() to know of it; the passwords
    // of the saved devices follow below.
    report.secrets = {hostPIN_, quickConnectPassword_, diagPasswordInput_, wanRelayAuthToken_};
    for (const ManagedRemoteDevice& device : devices) report.secrets.push_back(device.savedPassword);
    return report.text();
}

// The clipboard sync is told to ignore the change after the text is set, since it ignores the
// current one; called earlier, it would mark the previous content and the report could go out to
// the peers like any copied text.
void AppState::copyDiagnosticLogs() {
    services_.pasteboard.setPlainText(diagnosticReportText());
    services_.neighbours.clipboardSync.ignoreCurrentPasteboardChange({});
    setStatusLog(std::string(L10n::t("log.copied_diag")));
}

void AppState::clearDiagnosticLogs() {
    services_.logger.clear();
    logEntries_.clear();
    emitChanged(Field::logEntries);
    setStatusLog(std::string(L10n::t("log.cleared_diag")));
}

// The error_code overload does not throw: a failed check counts as a missing file, and the folder
// is opened instead.
void AppState::revealLogFileInFinder() {
    const std::filesystem::path& file = services_.logger.logFile();
    std::error_code error;
    if (std::filesystem::exists(file, error))
        services_.fileReveal.showItem(file);
    else
        services_.fileReveal.openFolder(file.parent_path());
}

}  // namespace quorvi::app
