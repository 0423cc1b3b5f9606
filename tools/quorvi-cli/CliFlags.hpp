#pragma once

// Plain flags of the commands: "--name value" pairs and positional arguments.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::cli {

struct ParsedFlags {
    std::map<std::string, std::string, std::less<>> values;
    std::set<std::string, std::less<>> switches;
    std::vector<std::string> positional;

    std::optional<std::string> get(std::string_view name) const;
    bool has(std::string_view name) const { return switches.contains(name); }
};

// Each of `known` takes one value; each of `switches` stands alone. Nothing, with `error` set,
// for an unknown flag or a flag without its value.
std::optional<ParsedFlags> parse_flags(std::span<const std::string_view> args, const std::set<std::string_view>& known,
                                       std::string& error, const std::set<std::string_view>& switches = {});

// A port number 0 to 65535; nothing for anything else.
std::optional<std::uint16_t> parse_port(std::string_view text);
// A whole number; nothing for anything else.
std::optional<std::uint64_t> parse_count(std::string_view text);

}  // namespace quorvi::cli
