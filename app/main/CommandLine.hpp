// What the command line asks of the application role: to run, or only to print its usage or its
// version. The dock-proxy role reads its own arguments before this; every other argument (the
// relaunch's --wait-pid=, Qt's options such as -display, -platform or --style) is left to its
// reader.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::app {

struct CommandLine {
    enum class Request { run, help, version };
    Request request = Request::run;
    // The X display named with Qt's -display (or --display) option, which takes the place of
    // $DISPLAY.
    std::optional<std::string> display;

    static CommandLine parse(std::span<char* const> arguments);
};

// `quorvi --help`.
std::string usageText();
// `quorvi --version`: the version, and whether the test-control hook is built in.
std::string versionText(std::string_view version, bool testHooks);

}  // namespace quorvi::app
