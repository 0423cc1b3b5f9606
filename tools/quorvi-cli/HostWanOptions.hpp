#pragma once

// The host command's WAN side. The core starts it for every host with a non-zero port; the
// command line reaches out only when asked: without --wan its process empties the STUN list,
// the public relays and the built-in coordination address, so trying the tool sends nothing to a
// public server. With --wan the flags replace the stored WAN settings.

#include "tools/quorvi-cli/CliFlags.hpp"

#include <string>

struct QuorviRuntime;

namespace quorvi::cli {

// The flags the host command takes for its WAN side (--wan and --insecure stand alone).
inline constexpr std::string_view kWanValueFlags[] = {"--coord-url", "--relay", "--relay-token"};
inline constexpr std::string_view kWanSwitches[] = {"--wan", "--insecure"};

// Before the runtime exists: without --wan, no STUN server and no public relay for this process.
void prepare_wan_environment(const ParsedFlags& flags);

// After the runtime exists: the WAN settings the flags give (with --wan), or the built-in
// coordination address emptied (without). False, with `error` set, when the core refuses them.
bool apply_wan_flags(QuorviRuntime* runtime, const ParsedFlags& flags, std::string& error);

// Prints "coord status: {}" and "connection string: {}" each time the runtime's text changes.
class WanStatusLines {
public:
    void poll(QuorviRuntime* runtime);

private:
    std::string coord_status_;
    std::string ticket_;
};

}  // namespace quorvi::cli
