// Looking up the application's texts in the current language, formatting them with arguments, and
// translating the core's status texts. Every function may be called from any thread; the
// language is read once per call from L10nLockStore.
#pragma once

#include "app/l10n/AppLanguage.hpp"

#include <concepts>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace quorvi::app {

// One argument of a formatted text: a string for "%@", an integer for "%d" and "%u", a decimal
// (or an integer) for "%.0f", "%.1f" and "%.2f".
using L10nArg = std::variant<std::string_view, std::int64_t, std::uint64_t, double>;

class L10n {
public:
    // The key's text: the current language's table, else English (an extra language whose table
    // lacks the key), else the key itself. The view is of a table text that lives as long as the
    // process, or of `key` when no table holds it.
    static std::string_view t(std::string_view key);

    // The key's text with its placeholders filled in order from `args`, numbers written for the
    // current language (2.5 reads "2,5" in German). A placeholder whose argument is missing or of
    // the wrong kind stays as it stands, with one debug log line naming the key.
    template <typename... Args>
    static std::string f(std::string_view key, const Args&... args) {
        return formatArgs(key, {toArg(args)...});
    }
    static std::string formatArgs(std::string_view key, std::initializer_list<L10nArg> args);

    // A device-book group tag to show: the four stored tags "常用", "办公", "家里" and "服务器" as
    // the texts of "group.frequent", "group.work", "group.home" and "group.server"; any other tag
    // unchanged.
    static std::string_view displayGroupTag(std::string_view tag);

    // A status text of the core in the current language (see CoreTextTranslator).
    static std::string translateCoreMessage(std::string_view text);

    // The language texts are currently shown in.
    static ResolvedLanguage current();

private:
    static L10nArg toArg(std::string_view value) { return value; }
    static L10nArg toArg(const std::string& value) { return std::string_view(value); }
    static L10nArg toArg(const char* value) { return std::string_view(value); }
    static L10nArg toArg(double value) { return value; }
    static L10nArg toArg(float value) { return static_cast<double>(value); }
    template <std::signed_integral T>
    static L10nArg toArg(T value) {
        return static_cast<std::int64_t>(value);
    }
    template <std::unsigned_integral T>
        requires(!std::same_as<T, bool>)
    static L10nArg toArg(T value) {
        return static_cast<std::uint64_t>(value);
    }
};

// The formatter behind L10n::f: `format` filled from `args` with numbers for `language`. Sets
// `mismatch` when a placeholder was left unfilled or an argument was left over.
std::string formatL10nText(std::string_view format, std::span<const L10nArg> args, ResolvedLanguage language,
                           bool& mismatch);

}  // namespace quorvi::app
