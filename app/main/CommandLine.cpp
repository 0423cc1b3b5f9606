/*
 * Scans the arguments once for the help, version and display options, and builds the texts for the
 * first two. Nothing is printed here and no error is reported: an argument it does not know is
 * passed over, and without help or version the request stays `run`.
 */
#include "app/main/CommandLine.hpp"

namespace quorvi::app {

CommandLine CommandLine::parse(std::span<char* const> arguments) {
    CommandLine line;
    // Index 0 is the program's name. A display value is consumed together with its option, so
    // "-display --help" names a display "--help" and does not ask for help. With no value after it
    // the option is ignored, and given twice, the last one wins.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const std::string_view argument(arguments[i] ? arguments[i] : "");
        // Help and version end the scan with a fresh result, so "-display :1 --version" carries no
        // display.
        if (argument == "--help" || argument == "-h") return CommandLine{Request::help, {}};
        if (argument == "--version") return CommandLine{Request::version, {}};
        // Qt reads its options with one dash or two.
        if ((argument == "-display" || argument == "--display") && i + 1 < arguments.size() && arguments[i + 1])
            line.display = arguments[++i];
    }
    return line;
}

std::string usageText() {
    return "Usage: quorvi [--help | --version]\n"
           "\n"
           "Quorvi shares this computer's windows with your other devices and shows theirs.\n"
           "Started without options it opens its main panel on the X display. One quorvi runs\n"
           "per user: starting it again brings the running one's panel forward.\n"
           "\n"
           "Options:\n"
           "  -h, --help         print this help and exit\n"
           "  --version          print the version and exit\n"
           "  -display DISPLAY   the X display to use instead of $DISPLAY\n"
           "\n"
           "Environment:\n"
           "  DISPLAY            the X display (needed; under Wayland, XWayland's)\n"
           "  QUORVI_CONFIG_DIR  the configuration folder (default $XDG_CONFIG_HOME/quorvi)\n"
           "  QUORVI_COORD_URL   the coordination service's address\n"
           "\n"
           "The log is $XDG_STATE_HOME/quorvi/quorvi.log. Hosting needs an X server with the\n"
           "Composite, DAMAGE and XTEST extensions: see \"Hosting on Linux\" in the README.\n";
}

std::string versionText(std::string_view version, bool testHooks) {
    std::string text = "quorvi " + std::string(version) + "\n";
    if (testHooks)
        text += "test-control hook: built in (a build for testing only)\n";
    return text;
}

}  // namespace quorvi::app
