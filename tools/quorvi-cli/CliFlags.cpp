/*
 * Sorts a command's arguments into valued flags, switches and positionals, and reads whole numbers
 * and ports from text.
 */
#include "tools/quorvi-cli/CliFlags.hpp"

#include <fmt/format.h>

#include <charconv>
#include <limits>

namespace quorvi::cli {

std::optional<std::string> ParsedFlags::get(std::string_view name) const {
    const auto found = values.find(name);
    if (found == values.end()) return std::nullopt;
    return found->second;
}

std::optional<ParsedFlags> parse_flags(std::span<const std::string_view> args, const std::set<std::string_view>& known,
                                       std::string& error, const std::set<std::string_view>& switches) {
    ParsedFlags parsed;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const auto arg = args[i];
        // A word with a single dash counts as positional.
        if (!arg.starts_with("--")) {
            parsed.positional.emplace_back(arg);
            continue;
        }
        // Tested first, so a name in both sets is a switch and takes no value.
        if (switches.contains(arg)) {
            parsed.switches.emplace(arg);
            continue;
        }
        if (!known.contains(arg)) {
            error = fmt::format("unknown flag {}", arg);
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = fmt::format("{} needs a value", arg);
            return std::nullopt;
        }
        // The next argument is taken whatever it looks like: "--pin --apps" gives --pin the value
        // "--apps". A repeated flag keeps its last value.
        parsed.values[std::string(arg)] = std::string(args[++i]);
    }
    return parsed;
}

std::optional<std::uint64_t> parse_count(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars accepts no sign or leading space and reports overflow; the end check refuses
    // trailing text such as "12x".
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
    const auto value = parse_count(text);
    // Checked before the cast, which would turn 65536 into 0.
    if (!value || *value > std::numeric_limits<std::uint16_t>::max()) return std::nullopt;
    return static_cast<std::uint16_t>(*value);
}

}  // namespace quorvi::cli
