// The device-code formatter: one table of rows for its four functions, then properties over a
// generated corpus of targets mixing digits, blanks of every kind, hyphens, letters, combining
// marks, characters beyond the Basic Multilingual Plane and clusters of several code points.
#include "app/devicebook/DeviceCodeFormatter.hpp"

#include <gtest/gtest.h>

#include <QString>

#include <array>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

namespace fmt = quorvi::app::DeviceCodeFormatter;

// Decodes the row's UTF-8 text explicitly, since the tables hold characters outside ASCII.
QString q(const char* utf8) { return QString::fromUtf8(utf8); }

// A text is code-like when it holds at least one digit from 0 to 9 and otherwise only blanks. The
// length does not matter, so "12" and twelve digits both pass, while a hyphen or a digit from
// another script fails.
struct CodeLike {
    const char* text;
    bool expected;
};
// Blanks of every kind are dropped. Hyphens go only when nothing but digits, or nothing at all,
// remains beside them: "601-550-599" loses them, "Host-A.Example" keeps its own.
struct Sanitized {
    const char* text;
    const char* expected;
};
// Has the same fields as Sanitized but is a separate type, because the type held by the variant
// decides which function the row runs. Code-like text is grouped in threes, while a hyphenated
// code is shown as typed.
struct Formatted {
    const char* text;
    const char* expected;
};
// One edit of an input field. When only a separator was deleted, the digit before it goes too, or
// regrouping would put the blank straight back. From "601 550" to "601550" with the caret at 3,
// the 1 is removed: "60550" is shown as "605 50" with the caret at 2.
struct WithCursor {
    // Absent and empty are different inputs: a row may pass an empty field as the previous text.
    std::optional<const char*> previous;
    const char* raw;
    // Counted in UTF-16 units of the raw text and allowed to lie outside it: -3 is taken as the
    // start and 99 as the end.
    qsizetype cursor;
    const char* expectedText;
    // Counted in the formatted text. In "601 9550" a caret at 5 has four digits before it, and in
    // "601 955 0" it again stands after the fourth digit, at 5. A caret between a letter and its
    // combining mark moves behind the mark.
    qsizetype expectedCursor;
};
using Row = std::variant<CodeLike, Sanitized, Formatted, WithCursor>;

// The name becomes part of the test's name, so it must be unique and made of letters, digits and
// underscores.
struct Case {
    const char* name;
    Row row;
};

// U+3000 ideographic space, U+00A0 no-break space, U+2028 line separator; 𝔥 and 𝔬 are two UTF-16
// units each; e + U+0301 is one character of two units.
const std::vector<Case> kCases = {
    {"code_like_blank", CodeLike{"  ", false}},
    {"code_like_empty", CodeLike{"", false}},
    {"code_like_two_digits", CodeLike{"12", true}},
    {"code_like_hyphenated", CodeLike{"601-550-599", false}},
    {"code_like_grouped", CodeLike{"601 550 599", true}},
    {"code_like_twelve_digits", CodeLike{"601550599123", true}},
    {"code_like_ideographic_space", CodeLike{"601\u3000550\u3000599", true}},
    {"code_like_line_breaks_around", CodeLike{"\n\t601 550\r\n", true}},
    {"code_like_fullwidth_digits", CodeLike{"\uFF16\uFF10\uFF11", false}},
    {"code_like_arabic_indic_digit", CodeLike{"60\u0661", false}},
    {"code_like_digit_with_combining_mark", CodeLike{"601\u0301", false}},
    {"code_like_letter", CodeLike{"601a", false}},

    {"sanitize_grouped_with_blanks_around", Sanitized{" 601 550 599 ", "601550599"}},
    {"sanitize_hyphenated", Sanitized{"601-550-599", "601550599"}},
    {"sanitize_connection_string", Sanitized{"quorvi://ab cd", "quorvi://abcd"}},
    {"sanitize_name", Sanitized{"Office Mac", "OfficeMac"}},
    {"sanitize_hyphens_and_blanks", Sanitized{"- -", ""}},
    {"sanitize_empty", Sanitized{"", ""}},
    {"sanitize_line_breaks_only", Sanitized{"\r\n\t", ""}},
    {"sanitize_ideographic_spaces", Sanitized{"\u3000601\u3000550-599\u3000", "601550599"}},
    {"sanitize_no_break_space_in_host", Sanitized{"mac\u00A0mini.local", "macmini.local"}},
    {"sanitize_keeps_case_and_punctuation", Sanitized{" Host-A.Example:39481 ", "Host-A.Example:39481"}},
    {"sanitize_non_bmp_host", Sanitized{"\U0001D525\U0001D52C st .local", "\U0001D525\U0001D52Cst.local"}},
    {"sanitize_fullwidth_digits_are_not_a_code", Sanitized{"\uFF16 \uFF10", "\uFF16\uFF10"}},

    {"format_ten_digits", Formatted{"6015505991", "601 550 599 1"}},
    {"format_nine_digits", Formatted{"601550599", "601 550 599"}},
    {"format_five_digits", Formatted{"60155", "601 55"}},
    {"format_regroups", Formatted{" 60 1550 59\t9 ", "601 550 599"}},
    {"format_ideographic_space", Formatted{"601\u3000550\u3000599", "601 550 599"}},
    {"format_hyphenated_stays", Formatted{"601-550-599", "601-550-599"}},
    {"format_letters", Formatted{"a b", "ab"}},
    {"format_blank", Formatted{"   ", ""}},
    {"format_empty", Formatted{"", ""}},
    {"format_address", Formatted{" 192.168.1.20 ", "192.168.1.20"}},
    {"format_connection_string", Formatted{"quorvi://ab\u2028cd\n", "quorvi://abcd"}},
    {"format_combining_mark_kept", Formatted{"cafe\u0301 .local", "cafe\u0301.local"}},

    // The five worked examples of a field's formatting pass.
    {"cursor_typing_fourth_digit", WithCursor{"601", "6015", 4, "601 5", 5}},
    {"cursor_backspace_over_separator", WithCursor{"601 550", "601550", 3, "605 50", 2}},
    {"cursor_typing_inside_a_group", WithCursor{"601 550", "601 9550", 5, "601 955 0", 5}},
    {"cursor_letter_ends_grouping", WithCursor{"601 5", "601 5a", 6, "6015a", 5}},
    {"cursor_pasted_address", WithCursor{std::nullopt, " 192.168.1.20 ", 14, "192.168.1.20", 12}},
    // Without the previous text a missing separator is only regrouped.
    {"cursor_no_previous_no_separator_rule", WithCursor{std::nullopt, "601550", 3, "601 550", 3}},
    // The previous text had a blank at the caret, but a digit went: nothing else is removed.
    {"cursor_digit_deleted_removes_nothing_more", WithCursor{"601 550", "601 55", 3, "601 55", 3}},
    // A hyphenated previous text is no code: no separator rule.
    {"cursor_hyphenated_previous", WithCursor{"60-1 550", "60-1550", 4, "60-1550", 4}},
    {"cursor_negative", WithCursor{"601", "6015", -3, "601 5", 0}},
    {"cursor_past_the_end", WithCursor{"601", "6015", 99, "601 5", 5}},
    {"cursor_swallowed_blank", WithCursor{"601 5", "601 5 ", 6, "601 5", 5}},
    {"cursor_at_start", WithCursor{"601 550", "9601 550", 1, "960 155 0", 1}},
    {"cursor_blank_only", WithCursor{"", "  ", 2, "", 0}},
    {"cursor_ideographic_space_in_code", WithCursor{"601", "601\u30005", 5, "601 5", 5}},
    {"cursor_ideographic_space_in_host", WithCursor{"mymac", "my\u3000mac", 3, "mymac", 2}},
    {"cursor_non_bmp_host_after_blank", WithCursor{"\U0001D525\U0001D52Cst", "\U0001D525\U0001D52Cst .local", 7,
                                                   "\U0001D525\U0001D52Cst.local", 6}},
    {"cursor_non_bmp_host_inside", WithCursor{std::nullopt, "a \U0001D525 \U0001D52C", 4, "a\U0001D525\U0001D52C", 3}},
    {"cursor_combining_mark_after_blank", WithCursor{std::nullopt, "cafe\u0301 x", 6, "cafe\u0301x", 5}},
    {"cursor_inside_a_cluster", WithCursor{std::nullopt, "cafe\u0301", 4, "cafe\u0301", 5}},
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
// Without it a failing row would be printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class DeviceCodeFormatterTable : public ::testing::TestWithParam<Case> {};

// The row's type selects the function under test at compile time. The last branch takes whatever
// is left, so a new row type needs its own branch before it.
TEST_P(DeviceCodeFormatterTable, Row) {
    std::visit(
        [](const auto& row) {
            using T = std::decay_t<decltype(row)>;
            if constexpr (std::is_same_v<T, CodeLike>) {
                // Each row runs through both the QString function and its UTF-8 counterpart, which
                // must agree. The cursor rows have only the QString form.
                EXPECT_EQ(fmt::isDeviceCodeLike(q(row.text)), row.expected);
                EXPECT_EQ(quorvi::app::isDeviceCodeLike(std::string(row.text)), row.expected);
            } else if constexpr (std::is_same_v<T, Sanitized>) {
                EXPECT_EQ(fmt::sanitizeForUse(q(row.text)), q(row.expected));
                EXPECT_EQ(quorvi::app::sanitizeForUse(std::string(row.text)), row.expected);
            } else if constexpr (std::is_same_v<T, Formatted>) {
                EXPECT_EQ(fmt::formatInput(q(row.text)), q(row.expected));
                EXPECT_EQ(quorvi::app::formatInput(std::string(row.text)), row.expected);
            } else {
                // Converted by hand so that an absent previous text stays absent and does not turn
                // into an empty string, which the formatter could treat differently.
                const std::optional<QString> previous =
                    row.previous ? std::optional<QString>(q(*row.previous)) : std::nullopt;
                const fmt::FormattedInput got = fmt::formatInputWithCursor(q(row.raw), row.cursor, previous);
                EXPECT_EQ(got.text, q(row.expectedText));
                EXPECT_EQ(got.cursor, row.expectedCursor);
            }
        },
        GetParam().row);
}

INSTANTIATE_TEST_SUITE_P(Rows, DeviceCodeFormatterTable, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DeviceCodeFormatterUtf8, IllFormedBytesReadAsReplacementCharacters) {
    // The byte 0xff cannot occur in UTF-8, so it is read as U+FFFD, whose encoding is ef bf bd.
    // The expected literal is split because the letters c and d are hex digits and would otherwise
    // be read as part of the last escape.
    EXPECT_EQ(quorvi::app::sanitizeForUse(std::string("ab \xff cd")), "ab\xef\xbf\xbd" "cd");
    EXPECT_FALSE(quorvi::app::isDeviceCodeLike(std::string("601\xff")));
}

// What a generated target is made of: one or more code points each, and lone surrogates (a
// pasted or stored text need not be well-formed UTF-16).
const std::array<const char*, 30> kFragments = {
    "0", "1", "5", "9", " ", " ", "\t", "\n", "\r", "\r\n", "\u00A0", "\u3000", "\u2028", "-", "-", "a", "Z", ".",
    ":", "/", "\u0301", "\u0600", "\U0001F1FA", "\U0001F1F8", "\U0001D525", "\uFF11", "\u0661", "\u200D",
    "\U0001F44D\U0001F3FD", "\u1100\u1161",
};

std::vector<QString> generatedCorpus() {
    // The fixed seed gives the same corpus on each run with the same standard library, so a
    // failing text can be reproduced and both corpus tests see identical input.
    std::mt19937 random(20261219);
    // A length of 0 is included, so empty texts occur too.
    std::uniform_int_distribution<int> length(0, 14);
    // The range runs two past the last fragment index. With 30 fragments, 30 and 31 stand for the
    // two lone surrogates, which cannot be written as UTF-8 fragments. When the high one happens
    // to come right before the low one, they form 𝔥.
    std::uniform_int_distribution<std::size_t> fragment(0, kFragments.size() + 1);
    std::vector<QString> corpus;
    for (int i = 0; i < 20000; ++i) {
        QString text;
        for (int n = length(random); n > 0; --n) {
            const std::size_t which = fragment(random);
            if (which < kFragments.size())
                text += QString::fromUtf8(kFragments[which]);
            else
                text += QChar(which == kFragments.size() ? 0xD835 : 0xDD25);
        }
        corpus.push_back(text);
    }
    return corpus;
}

// Counts only 0 to 9, the digits that make a text code-like. Full-width and Arabic-Indic digits
// are left out on purpose, as the formatter does not group them.
qsizetype asciiDigits(QStringView text) {
    return std::count_if(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
}

TEST(DeviceCodeFormatterCorpus, ShownFormIsStableAndStoresAsTheTyped) {
    for (const QString& text : generatedCorpus()) {
        // Formatting runs again on its own output as the user types, so a second pass must change
        // nothing. The shown text must also sanitize to the same target as the typed one, or
        // saving a formatted field would store something else.
        const QString shown = fmt::formatInput(text);
        ASSERT_EQ(fmt::formatInput(shown), shown) << text.toStdString();
        ASSERT_EQ(fmt::sanitizeForUse(shown), fmt::sanitizeForUse(text)) << text.toStdString();
        ASSERT_EQ(fmt::sanitizeForUse(fmt::sanitizeForUse(text)), fmt::sanitizeForUse(text)) << text.toStdString();
    }
}

TEST(DeviceCodeFormatterCorpus, CaretStaysInTheTextAndOnTheSameDigit) {
    std::mt19937 random(7);
    for (const QString& text : generatedCorpus()) {
        // The range depends on the length of the text, so the distribution is built anew for each
        // one. It reaches two places past both ends to cover carets that must be clamped.
        const qsizetype cursor = std::uniform_int_distribution<qsizetype>(-2, text.size() + 2)(random);
        const fmt::FormattedInput got = fmt::formatInputWithCursor(text, cursor, std::nullopt);
        // Without a previous text the caret must not influence the result, so the text has to
        // equal that of plain formatting.
        ASSERT_EQ(got.text, fmt::formatInput(text)) << text.toStdString();
        ASSERT_GE(got.cursor, 0) << text.toStdString();
        ASSERT_LE(got.cursor, got.text.size()) << text.toStdString();
        // Grouping moves the blanks, so positions cannot be compared directly; the number of
        // digits before the caret can. For "6015" with the caret at 4 the result is "601 5" with
        // the caret at 5, four digits in both.
        if (fmt::isDeviceCodeLike(got.text)) {
            // The caret may lie outside the text, and first() requires a length within it, so it
            // is clamped here the way the formatter is expected to do it.
            const qsizetype before = asciiDigits(QStringView(text).first(std::clamp<qsizetype>(cursor, 0, text.size())));
            ASSERT_EQ(asciiDigits(QStringView(got.text).first(got.cursor)), before) << text.toStdString();
        }
    }
}

// A stored or pasted target of any size: every function stays linear and exact.
TEST(DeviceCodeFormatterLarge, MegabyteTargets) {
    const QString digits(1'000'000, u'7');
    const QString grouped = fmt::formatInput(digits);
    // One million is 333,333 groups of three and one digit more. That last digit follows the final
    // separator, so there are as many separators as full groups.
    EXPECT_EQ(grouped.size(), 1'000'000 + 333'333);
    EXPECT_EQ(fmt::sanitizeForUse(grouped), digits);
    // The caret has 500,000 digits before it, which are 166,666 full groups and two more digits,
    // so it moves on by 166,666 separators. The previous text differs by far more than one
    // separator, so no digit is removed.
    const fmt::FormattedInput typed = fmt::formatInputWithCursor(digits, 500'000, grouped);
    EXPECT_EQ(typed.cursor, 500'000 + 500'000 / 3);

    QString host;
    // Each round adds five units: the e, its mark, a blank and the surrogate pair of 𝔥. Formatting
    // drops the blank and leaves four.
    for (int i = 0; i < 200'000; ++i) host += QString::fromUtf8("e\u0301 \U0001D525");
    const QString shown = fmt::formatInput(host);
    EXPECT_EQ(shown.size(), 200'000 * 4);
    // One unit before the end falls between the two surrogates of the final character, so 999,999
    // in the raw text must become 800,000 in the shown one.
    const fmt::FormattedInput caret = fmt::formatInputWithCursor(host, host.size() - 1, std::nullopt);
    EXPECT_EQ(caret.cursor, shown.size());  // a caret inside the last 𝔥 counts it
}

}  // namespace
