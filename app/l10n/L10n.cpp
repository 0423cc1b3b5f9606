/*
 * Turns a text key and its arguments into a finished string in the current language. The lookup
 * gives a format string, one pass walks it from left to right, and each placeholder takes the next
 * argument if its kind fits, with numbers written in the language's own signs. A wrong or missing
 * argument does not stop the text: the placeholder stays visible and a flag is raised, which the
 * keyed entry point turns into a debug line.
 */
#include "app/l10n/L10n.hpp"

#include "app/l10n/CoreTextTranslator.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/l10n/L10nTables.hpp"
#include "app/services/QuorviLogger.hpp"

#include <QLocale>

#include <array>
#include <charconv>
#include <cmath>

namespace quorvi::app {

namespace {

// One locale per language, with numbers written without group separators (as printf does).
const QLocale& localeFor(ResolvedLanguage language) {
    // Built on the first call, which C++ makes thread-safe for a local static, and only read
    // afterwards. The enum's numeric value is the index, so the values must stay within 0 to
    // kResolvedLanguageCount - 1.
    static const std::array<QLocale, kResolvedLanguageCount> locales = [] {
        std::array<QLocale, kResolvedLanguageCount> out;
        for (const ResolvedLanguage each : kAllResolvedLanguages) {
            const std::string_view code = rawValue(each);
            QLocale locale(QString::fromLatin1(code.data(), static_cast<qsizetype>(code.size())));
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            out[static_cast<std::size_t>(each)] = locale;
        }
        return out;
    }();
    return locales[static_cast<std::size_t>(language)];
}

// A decimal rounded as printf rounds it (the exact binary value, halves to even), with the
// language's decimal point and minus sign.
std::string decimalText(double number, int decimals, const QLocale& locale) {
    if (!std::isfinite(number)) return locale.toString(number, 'f', decimals).toStdString();
    // The largest finite double has 309 digits before the point; with a sign, a point and at most
    // two decimals it needs 313 characters, so it fits.
    std::array<char, 400> digits{};
    const auto [end, error] = std::to_chars(digits.data(), digits.data() + digits.size(), number,
                                            std::chars_format::fixed, decimals);
    if (error != std::errc()) return locale.toString(number, 'f', decimals).toStdString();
    const std::string point = locale.decimalPoint().toStdString();
    const std::string minus = locale.negativeSign().toStdString();
    std::string out;
    // to_chars writes '.' and '-' whatever the locale, so these two are swapped here: for German,
    // -0.125 with two decimals goes from "-0.12" to "-0,12".
    for (const char* c = digits.data(); c != end; ++c) {
        if (*c == '.') out += point;
        else if (*c == '-') out += minus;
        else out += *c;
    }
    return out;
}

// The text of one placeholder for `arg`, or nothing when the argument's kind does not fit.
std::optional<std::string> fill(char kind, int decimals, const L10nArg& arg, ResolvedLanguage language) {
    const QLocale& locale = localeFor(language);
    switch (kind) {
        case '@':
            if (const auto* text = std::get_if<std::string_view>(&arg)) return std::string(*text);
            return std::nullopt;
        case 'd':
            if (const auto* value = std::get_if<std::int64_t>(&arg)) return locale.toString(qlonglong{*value}).toStdString();
            // An unsigned value fits %d only up to INT64_MAX; anything larger counts as a
            // mismatch.
            if (const auto* value = std::get_if<std::uint64_t>(&arg); value && *value <= INT64_MAX) {
                return locale.toString(qulonglong{*value}).toStdString();
            }
            return std::nullopt;
        case 'u':
            if (const auto* value = std::get_if<std::uint64_t>(&arg)) return locale.toString(qulonglong{*value}).toStdString();
            // A negative value is a mismatch for %u, so -7 does not show up as a wrapped, huge
            // number.
            if (const auto* value = std::get_if<std::int64_t>(&arg); value && *value >= 0) {
                return locale.toString(qlonglong{*value}).toStdString();
            }
            return std::nullopt;
        case 'f': {
            double number = 0;
            if (const auto* value = std::get_if<double>(&arg)) {
                number = *value;
            } else if (const auto* value = std::get_if<std::int64_t>(&arg)) {
                // Beyond 2^53 this conversion rounds: 9007199254740993 becomes 9007199254740992.
                number = static_cast<double>(*value);
            } else if (const auto* value = std::get_if<std::uint64_t>(&arg)) {
                number = static_cast<double>(*value);
            } else {
                return std::nullopt;
            }
            return decimalText(number, decimals, locale);
        }
    }
    return std::nullopt;
}

}  // namespace

// `i` walks the format and `next` the arguments. Inserted text goes straight to `out` and is not
// scanned again, so a "%d" inside a string argument comes out literally. `mismatch` is set but not
// cleared here: the caller must start it at false.
std::string formatL10nText(std::string_view format, std::span<const L10nArg> args, ResolvedLanguage language,
                           bool& mismatch) {
    std::string out;
    out.reserve(format.size() + 16);
    std::size_t next = 0;
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        const std::string_view rest = format.substr(i + 1);
        char kind = 0;
        int decimals = 0;
        std::size_t length = 0;  // of the placeholder after the '%'
        // "%%" takes no argument, and the extra step skips its second sign, so "%d%%" with 50
        // reads "50%".
        if (rest.starts_with('%')) {
            out += '%';
            ++i;
            continue;
        }
        if (rest.starts_with('@') || rest.starts_with('d') || rest.starts_with('u')) {
            kind = rest[0];
            length = 1;
        } else if (rest.size() >= 3 && rest[0] == '.' && rest[1] >= '0' && rest[1] <= '2' && rest[2] == 'f') {
            // Only 0 to 2 decimals are recognised; "%.3f" is shown as it stands and takes no
            // argument.
            kind = 'f';
            decimals = rest[1] - '0';
            length = 3;
        } else {
            out += '%';  // a lone percent sign is shown as it stands
            continue;
        }
        const std::string_view placeholder = format.substr(i, length + 1);
        i += length;
        if (next >= args.size()) {
            mismatch = true;
            out += placeholder;
            continue;
        }
        // `next` advances even when the kind does not fit, so one wrong argument does not shift
        // the later ones: "%d %@" with "a" and "b" gives "%d b".
        if (const auto text = fill(kind, decimals, args[next++], language)) {
            out += *text;
        } else {
            mismatch = true;
            out += placeholder;
        }
    }
    if (next < args.size()) mismatch = true;
    return out;
}

std::string_view L10n::t(std::string_view key) {
    const std::string* text = l10n_tables::lookup(current(), key);
    return text == nullptr ? key : std::string_view(*text);
}

std::string L10n::formatArgs(std::string_view key, std::initializer_list<L10nArg> args) {
    // Read once for both the lookup and the numbers, so a language change during the call cannot
    // mix two languages in one text.
    const ResolvedLanguage language = current();
    const std::string* text = l10n_tables::lookup(language, key);
    const std::string_view format = text == nullptr ? key : std::string_view(*text);
    bool mismatch = false;
    std::string out = formatL10nText(format, std::span(args.begin(), args.size()), language, mismatch);
    if (mismatch) {
        QuorviLogger::shared().log(QuorviLogLevel::debug, "l10n",
                                   "arguments do not match the placeholders of \"" + std::string(key) + "\"");
    }
    return out;
}

std::string_view L10n::displayGroupTag(std::string_view tag) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kTags{{
        {"常用", "group.frequent"},
        {"办公", "group.work"},
        {"家里", "group.home"},
        {"服务器", "group.server"},
    }};
    for (const auto& [stored, key] : kTags) {
        if (tag == stored) return t(key);
    }
    // This view is of the caller's own characters, so they must outlive the use of the result.
    return tag;
}

std::string L10n::translateCoreMessage(std::string_view text) { return CoreTextTranslator::translate(text, current()); }

ResolvedLanguage L10n::current() { return L10nLockStore::shared().resolved(); }

}  // namespace quorvi::app
