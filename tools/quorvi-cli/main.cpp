// quorvi-cli: the command-line front end of the Quorvi networking core.
#include "core/protocol/ProtocolConstants.hpp"

#include <fmt/format.h>

#include <string_view>
#include <vector>

namespace {

int usage() {
    fmt::print(
        "usage: quorvi-cli <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  constants           print the protocol's fixed constants\n"
        "  help                show this text\n");
    return 0;
}

int print_constants() {
    using namespace quorvi::protocol;
    fmt::print("alpn               {}\n", kAlpn);
    fmt::print("lan server name    {}\n", kLanServerName);
    fmt::print("default lan port   {}\n", kDefaultLanPort);
    fmt::print("mdns service type  {}\n", kMdnsServiceType);
    fmt::print("max control frame  {}\n", kMaxControlFrameLen);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "help" || args[0] == "--help") return usage();
    if (args[0] == "constants") return print_constants();
    fmt::print(stderr, "quorvi-cli: unknown command '{}'\n", args[0]);
    usage();
    return 2;
}
