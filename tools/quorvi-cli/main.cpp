// quorvi-cli: the command-line front end of the Quorvi networking core.
#include "core/protocol/ProtocolConstants.hpp"
#include "tools/quorvi-cli/ConnectCommand.hpp"
#include "tools/quorvi-cli/DiagnoseCommand.hpp"
#include "tools/quorvi-cli/DiscoveryCommands.hpp"
#include "tools/quorvi-cli/FrameCommands.hpp"
#include "tools/quorvi-cli/HostCommand.hpp"
#include "tools/quorvi-cli/OnlineProbeCommand.hpp"
#include "tools/quorvi-cli/PeersCommand.hpp"
#include "tools/quorvi-cli/ProbeCommands.hpp"

#include <fmt/format.h>

#include <span>
#include <string_view>
#include <vector>

namespace {

// Picks one command from the first command-line word and hands the words after it to that
// command's handler, whose return value becomes the exit status of the process. Help and the
// constants listing are answered here; the other commands live behind functions that take a span
// of string views. Those views point into argv, and the span points into a vector owned by main,
// so both stay valid for as long as a handler runs. Whether nothing is given or the word is
// unknown, the same help text is printed, but the exit status differs: 0 for the first, 2 for the
// second.
int usage() {
    // The adjacent literals join into a single fmt format string, so each piece needs its own \n
    // and a literal brace must be doubled: {{"id", ... }} in the probe entry prints as {"id", ...
    // }. A single brace would be read as a replacement field, and no arguments are passed to fill
    // one. Numbers such as port 39481 are typed into the text, so changing a constant elsewhere
    // does not change them here.
    fmt::print(
        "usage: quorvi-cli <command> [arguments]\n"
        "\n"
        "commands:\n"
        "  host [--port N] [--pin P] [--config-dir D] [--core-log]\n"
        "       [--wan [--coord-url URL] [--relay URLS] [--relay-token T] [--insecure]]\n"
        "                      run the host service through the core's C interface (libquorvi.so)\n"
        "                      on every address, UDP port N (39481 unless given; 0: any free port),\n"
        "                      advertised by multicast DNS; admit trusted clients and others with\n"
        "                      the access PIN P (a new six-digit one without --pin); print the port,\n"
        "                      the PIN, its key fingerprint, every status text and event; answer\n"
        "                      application-list requests with a fixed list and send synthetic\n"
        "                      video frames to the connected client (windows 1 and 2, and PCM\n"
        "                      audio); with --core-log\n"
        "                      also the core's diagnostic records at debug level; print each\n"
        "                      registration status and connection string of the WAN side (a\n"
        "                      non-zero port starts it on port N + 1);\n"
        "                      without --wan no STUN server, public relay or built-in coordination\n"
        "                      service is asked; with it the flags replace the stored WAN settings\n"
        "                      (--insecure: relay and coordination certificates go unchecked);\n"
        "                      Ctrl-C stops the host\n"
        "  connect TARGET [--pin P] [--port N] [--discover] [--config-dir D] [--apps] [--file PATH]\n"
        "         [--frames N] [--diagnose-live[=N]]\n"
        "                      connect to a host with its access password through the core's C\n"
        "                      interface; TARGET is ADDR[:PORT] (port N, else 39481, unless given),\n"
        "                      a nine-digit device code, a quorvi:// connection string, an endpoint\n"
        "                      id or a trusted device's id; --discover browses the local network\n"
        "                      first (until the target is seen, at most 3 s) so that a nearby known\n"
        "                      host is reached directly; print the core's notices and warnings,\n"
        "                      among them the key fingerprint of a host reached for the first time\n"
        "                      (by device code: the host the coordination service named); once\n"
        "                      admitted ask for its applications\n"
        "                      (--apps) and drop a file on its window 1 (--file); print every status\n"
        "                      text, event and frame as a line until Ctrl-C, the host's close, or N\n"
        "                      video frames from the host (with --apps: and its application list);\n"
        "                      with --diagnose-live, once connected start N\n"
        "                      diagnoses of the live session one right after the other (1 without\n"
        "                      =N; only the last reports), print its report as one line of JSON\n"
        "                      and disconnect\n"
        "  diagnose TARGET [--pin P] [--port N] [--discover] [--config-dir D]\n"
        "                      diagnose the link to a target (as connect takes it) over a\n"
        "                      diagnostic-only session: one line per stage as it begins, then the\n"
        "                      report as one line of JSON; connect TARGET --diagnose is the same\n"
        "  peers [--config-dir D] [--seconds N] [--until-found]\n"
        "                      list the hosts the core's local discovery finds, a JSON array each\n"
        "                      time the list changes, for N seconds (5) or until one is found\n"
        "  probe FILE|- [--config-dir D] [--discover]\n"
        "                      ask whether the saved devices of FILE (standard input for -), a\n"
        "                      JSON array of {{\"id\",\"target\",\"pin\",\"endpoint_id\"}}, are reachable\n"
        "                      on the local network (\"lan\"), through the coordination service\n"
        "                      (\"wan\") or not (\"offline\"); print the answer as one JSON array;\n"
        "                      --discover browses the local network for 3 s first\n"
        "  constants           print the protocol's fixed constants\n"
        "  decode-frame <hex>  decode one control frame (length prefix and envelope) and print it\n"
        "  encode-ping <seq> <timestamp_us>\n"
        "                      print the control frame of a Ping envelope in hex\n"
        "  browse [--interface NAME]... [--own-id ID] [--seconds N]\n"
        "                      list Quorvi devices on the local network: a JSON array of peers,\n"
        "                      one line each time the list changes\n"
        "  advertise --id ID [--name NAME] [--os OS] [--port N] [--code CODE] [--pk KEY]\n"
        "            [--interface NAME]... [--seconds N]\n"
        "                      advertise a device by multicast DNS until interrupted\n"
        "  nat-probe [port]    ask the STUN servers (QUORVI_STUN_SERVERS, or the built-in public\n"
        "                      list) for this machine's public address and print the NAT type\n"
        "  relay-probe [--insecure] <relay urls>\n"
        "                      ask each relay for /ping and print those that answer\n"
        "  help                show this text\n"
        "\n"
        "QUORVI_MDNS_INTERFACES (names separated by commas) limits multicast DNS to those\n"
        "interfaces; --interface overrides it.\n"
        "\n"
        "host and connect keep the device identity and its trusted peers in identity.json of the\n"
        "configuration directory (--config-dir, else $QUORVI_CONFIG_DIR, else ~/.config/quorvi).\n"
        "\n"
        "exit status:\n"
        "  0  done: Ctrl-C, the session closed normally, or the command's output printed\n"
        "  1  failed: could not listen or connect, the handshake failed, or the session was lost\n"
        "  2  bad command line\n"
        "  3  connect: the host refused the access password\n"
        "  4  connect: the host refused: too many attempts, try again later\n");
    // Zero suits a request for help. The unknown-command path in main ignores this value and
    // returns its own.
    return 0;
}

// Reads the values from the protocol constants when it runs, so the listing follows them without
// an edit here. Labels are padded by hand to 19 characters so that the values line up: "alpn"
// takes 15 spaces, "default lan port" takes 3. A longer label means padding the others again.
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
    // Skips argv[0], the program name. The views copy no text; they refer to the argv strings,
    // which last until the process ends.
    std::vector<std::string_view> args(argv + 1, argv + argc);
    // The empty test must come first: it keeps args[0] from being read when there is no word, and
    // every later comparison relies on it. Only a leading --help is caught here; one placed after
    // a command name is passed to that command.
    if (args.empty() || args[0] == "help" || args[0] == "--help") return usage();
    // Words after "constants" are ignored, not rejected.
    if (args[0] == "constants") return print_constants();
    // At least one word exists by now, so begin() + 1 is at most end(). For "encode-ping 7 1000"
    // rest holds "7" and "1000"; for "peers" alone it is empty. It borrows the storage of args, so
    // args must not be resized from here on.
    const std::span<const std::string_view> rest(args.begin() + 1, args.end());
    // Names are compared whole and with case, so the order of these tests does not matter: "probe"
    // does not catch "relay-probe", nor "Host" match "host".
    if (args[0] == "decode-frame") return quorvi::cli::decode_frame_command(rest);
    if (args[0] == "encode-ping") return quorvi::cli::encode_ping_command(rest);
    if (args[0] == "host") return quorvi::cli::host_command(rest);
    // The handler's result is returned unchanged, so the separate exit statuses that the help text
    // lists for connect have to come from the handler itself. The --diagnose form of connect also
    // goes this way, not through the diagnose branch below.
    if (args[0] == "connect") return quorvi::cli::connect_command(rest);
    if (args[0] == "diagnose") return quorvi::cli::diagnose_command(rest);
    if (args[0] == "peers") return quorvi::cli::peers_command(rest);
    if (args[0] == "probe") return quorvi::cli::online_probe_command(rest);
    if (args[0] == "browse") return quorvi::cli::browse_command(rest);
    if (args[0] == "advertise") return quorvi::cli::advertise_command(rest);
    if (args[0] == "nat-probe") return quorvi::cli::nat_probe_command(rest);
    if (args[0] == "relay-probe") return quorvi::cli::relay_probe_command(rest);
    // The message goes to stderr while the help that follows goes to stdout, so redirecting one
    // leaves the other visible. The word is passed as an argument, not as part of the format, so
    // braces typed by the user print as they are.
    fmt::print(stderr, "quorvi-cli: unknown command '{}'\n", args[0]);
    usage();
    // Matches "bad command line" in the exit status list of the help text, letting a script tell a
    // mistyped command from one that ran and failed with 1.
    return 2;
}
