// quorvi-relay: the relay server of the peer-to-peer endpoint. See README.md.

#include "relay/RelayOptions.hpp"
#include "relay/RelayServer.hpp"

#include <string_view>
#include <vector>

#include <fmt/format.h>

int main(int argc, char** argv) {
    using namespace quorvi::relay;
    // The views point into argv, which lasts as long as the program.
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto parsed = parse_relay_command(args);
    // A command line that does not parse ends with status 2, its reason on stderr.
    if (!parsed) {
        fmt::print(stderr, "quorvi-relay: {}\n(--help lists the options)\n", parsed.error());
        return 2;
    }
    switch (parsed->command) {
        case RelayCommand::help: fmt::print("{}", relay_usage()); return 0;
        case RelayCommand::version: fmt::print("quorvi-relay {}\n", QUORVI_VERSION); return 0;
        // Only run leaves the switch; help and version return before a server starts.
        case RelayCommand::run: break;
    }
    return run_relay_server(parsed->options);
}
