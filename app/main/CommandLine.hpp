// What the command line asks of the application role: to run, or only to print its usage or its
// version. The dock-proxy role reads its own arguments before this; the relaunch's --wait-pid= and
// Qt's single-dash options (-display, -platform, ...) are left to their readers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::app {

struct CommandLine {
    enum class Request { run, help, version, unknownOption };
    Request request = Request::run;
    // The option not understood (unknownOption).
    std::string unknown;
    // The X display named with Qt's -display option, which takes the place of $DISPLAY.
    std::optional<std::string> display;

    static CommandLine parse(std::span<char* const> arguments);
};

// `quorvi --help`.
std::string usageText();
// `quorvi --version`: the version, and whether the test-control hook is built in.
std::string versionText(std::string_view version, bool testHooks);

}  // namespace quorvi::app
