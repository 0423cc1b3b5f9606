#include "tools/quorvi-cli/ConnectTargets.hpp"

#include "tools/quorvi-cli/CliFlags.hpp"
#include "tools/quorvi-cli/CliLog.hpp"
#include "tools/quorvi-cli/StopSignals.hpp"

#include <chrono>
#include <string>

namespace quorvi::cli {

namespace {

// How long --discover browses before connecting, at most: until the target shows up.
constexpr auto kDiscoverWait = std::chrono::seconds(3);

// "host", "host:port", "[v6]", "[v6]:port", or a bare IPv6 address (two colons or more); a port,
// when given, must be one. Checked here so that a mistyped port is a usage error.
bool is_address_with_port(std::string_view text) {
    std::string_view port_text;
    bool has_port = false;
    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        const auto rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':')) return false;
            port_text = rest.substr(1);
            has_port = true;
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
        if (colon == 0) return false;
        port_text = text.substr(colon + 1);
        has_port = true;
    } else if (text.empty()) {
        return false;
    }
    return !has_port || parse_port(port_text).has_value();
}

// The text by which a listing of nearby devices names `target`: the target itself, or the digits
// of a device code typed with blanks or dashes.
std::string listed_form(std::string_view target) {
    std::string digits;
    for (const char c : target) {
        if (c >= '0' && c <= '9') {
            digits.push_back(c);
        } else if (c != ' ' && c != '-') {
            return std::string(target);
        }
    }
    return digits;
}

}  // namespace

bool is_acceptable_target(std::string_view text) {
    if (text.starts_with("quorvi://")) return true;
    if (text.find(':') == std::string_view::npos && text.find('[') == std::string_view::npos) return !text.empty();
    return is_address_with_port(text);
}

void discover_first(QuorviRuntime* runtime, std::string_view target) {
    const auto started = quorvi_start_discovery(runtime);
    if (started != QUORVI_OK) {
        log("discovery not started: quorvi_start_discovery answered {}", started);
        return;
    }
    const auto wanted = "\"" + listed_form(target) + "\"";
    const auto deadline = std::chrono::steady_clock::now() + kDiscoverWait;
    std::string shown;
    while (std::chrono::steady_clock::now() < deadline) {
        char* listed = quorvi_list_peers_json(runtime);
        const std::string text = listed != nullptr ? listed : "";
        quorvi_free_string(listed);
        if (text != shown) log("peers: {}", text);
        shown = text;
        if (text.find(wanted) != std::string::npos || stop_requested(std::chrono::milliseconds(100))) return;
    }
}

}  // namespace quorvi::cli
