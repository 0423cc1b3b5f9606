/*
 * Renders a snapshot of application state as plain text. text() writes the labelled header lines,
 * asks roleText() for the role, then copies the log lines one by one and masks sufficiently long
 * secrets in each copy, leaving the stored lines unchanged.
 */
#include "app/store/DiagnosticReport.hpp"

namespace quorvi::app {
namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

// Replaces matches from left to right, resuming after the inserted mask so that a secret made of
// asterisks cannot match the mask again and loop forever. `secret` must not be empty, as an empty
// string matches at every step; the length check in text() ensures this.
void maskAll(std::string& line, const std::string& secret) {
    for (auto at = line.find(secret); at != std::string::npos; at = line.find(secret, at + std::string_view(DiagnosticReport::kMask).size()))
        line.replace(at, secret.size(), DiagnosticReport::kMask);
}

}  // namespace

std::string DiagnosticReport::roleText() const {
    std::vector<std::string> parts;
    if (host) parts.push_back("Host(port=" + std::to_string(host->port) + ", streams=" + std::to_string(host->streams) + ")");
    if (!clients.empty()) {
        std::string list;
        for (const ClientPart& client : clients)
            list += (list.empty() ? "" : ",") + client.alias + "(" + std::to_string(client.openWindows) + "w)";
        parts.push_back("MultiClient[" + list + "]");
    }
    if (parts.empty()) return "Idle";
    std::string role = parts.front();
    for (std::size_t i = 1; i < parts.size(); ++i) role += " + " + parts[i];
    return role;
}

std::string DiagnosticReport::text() const {
    std::string shownVersion = version;
    // "1.2" becomes "v1.2", "v1.2" stays as it is, and an empty version becomes "v".
    if (!shownVersion.starts_with('v')) shownVersion.insert(0, "v");
    std::string out;
    const auto line = [&out](const std::string& text) { out += text + "\n"; };
    line(kTitle);
    line("Version: " + shownVersion);
    line("OS: " + systemVersion);
    line("Role: " + roleText());
    line(std::string("Scheme: ") + (virtualScheme ? "virtual" : "main"));
    line("Permissions: Screen=" + flag(screenPermission) + ", Direct=" + flag(directCapturePermission) +
         ", AX=" + flag(accessibilityPermission));
    line("State: savedDevices=" + std::to_string(savedDevices) + " activeSessions=" + std::to_string(activeSessions) +
         " totalWindows=" + std::to_string(totalWindows));
    line("Displays: " + displays);
    line("LogFile: " + logFile);
    out += kSeparator;
    out += "\n";
    for (std::size_t i = 0; i < logLines.size(); ++i) {
        std::string logLine = logLines[i];
        for (const std::string& secret : secrets)
            if (secret.size() >= kShortestMaskedSecret) maskAll(logLine, secret);
        // Line feeds go between log lines, and the one after the loop ends the last; with no log
        // lines, a blank line follows the separator.
        out += (i == 0 ? "" : "\n") + logLine;
    }
    out += "\n";
    return out;
}

}  // namespace quorvi::app
