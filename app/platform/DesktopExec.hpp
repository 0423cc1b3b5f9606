// The command line of a desktop entry's Exec value, split the way the Desktop Entry rules split it:
// arguments by unquoted spaces, double quotes around an argument with '\' escaping '"', '`', '$'
// and '\' inside them, field codes expanded for a start without files or URLs.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app::platform {

// What the field codes stand for.
struct DesktopExecContext {
    std::string icon;  // %i: "--icon" and this, nothing when empty
    std::string name;  // %c: the entry's name in the UI language
    std::string entryPath;  // %k: the entry's file
};

// The program and its arguments. The file and URL codes (%f %F %u %U) and the deprecated ones
// (%d %D %n %N %v %m) are dropped (an argument of one alone goes away); %% is a '%'. Absent when
// the value is not a command line: an unterminated quote, an unknown or trailing field code, a
// code other than %% inside quotes, or nothing left to run.
std::optional<std::vector<std::string>> splitDesktopExec(std::string_view exec, const DesktopExecContext& context);

}  // namespace quorvi::app::platform
