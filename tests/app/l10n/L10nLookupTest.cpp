/*
 * Checks how interface texts are found and filled in. The first tests compare lookups with the
 * shipped tables, including the fallback to English and then to the key itself, and try the table
 * reader on good and bad JSON. A probe run in a process of its own has many threads make the first
 * lookups together. The last tests cover placeholders: number style by language, arguments that do
 * not fit, and the log line such a mismatch leaves. Lookups through L10n depend on the current
 * language, so a LanguageScope comes before them.
 */
#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <clocale>
#include <map>
#include <thread>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using l10ntest::LanguageScope;
using l10ntest::shippedTable;

// Every language serves its own file's texts; a key its file lacks falls back to English; a key
// in no table comes back as the key.
TEST(L10nLookup, EveryLanguageServesItsTableWithEnglishAndKeyFallbacks) {
    // English supplies the list of keys to try, because it is the table the others fall back to.
    const auto english = shippedTable("en");
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        const auto table = shippedTable(rawValue(language));
        const LanguageScope scope(language);
        for (const auto& [key, text] : english) {
            const auto own = table.find(key);
            const std::string expected = own != table.end() ? own->second : text;
            // ASSERT ends the test at the first wrong text, so a table that fails to load does not
            // report each of its keys.
            ASSERT_EQ(L10n::t(key), expected) << rawValue(language) << " " << key;
        }
        // An extra language's file also holds keys that English lacks, such as
        // "core.exact.stopped", which the loop over the English keys would miss.
        if (isExtra(language)) {
            for (const auto& [key, text] : table) ASSERT_EQ(L10n::t(key), text) << rawValue(language) << " " << key;
        }
        EXPECT_EQ(L10n::t("no.such_key"), "no.such_key");
        EXPECT_EQ(L10n::t(""), "");
    }
}

// The tables' reader takes one object of texts, in order, and refuses anything else.
TEST(L10nTableReader, AcceptsOneObjectOfTextsOnly) {
    const auto good = readTextTable(R"({"b.x": "2", "a.y": "1 \u00e9", "c": ""})");
    ASSERT_TRUE(good.has_value()) << good.error();
    EXPECT_EQ(*good, (std::vector<std::pair<std::string, std::string>>{{"b.x", "2"}, {"a.y", "1 \u00e9"}, {"c", ""}}));
    EXPECT_TRUE(readTextTable("{}").has_value());
    // Each reason is compared as the start of the error, so the reader may add details behind it.
    // A repeated key is refused even with different values, and the byte \xff is refused because
    // it is not valid UTF-8.
    const std::vector<std::pair<std::string, std::string>> faults{
        {R"({"a": "1", "b": "2", "a": "3"})", "key \"a\" given twice"},
        {R"({"a": 1})", "a value is not a string"},
        {R"({"a": {"b": "c"}})", "a value is not a string"},
        {R"({"a": ["b"]})", "a value is not a string"},
        {R"({"a": null})", "a value is not a string"},
        {R"(["a"])", "not a JSON object"},
        {R"("a")", "a value is not a string"},
        {R"({"a": "1"} {"b": "2"})", "not JSON"},
        {R"({"a": "1")", "not JSON"},
        {"{\"a\": \"\xff\"}", "not JSON"},
        {"", "not JSON"},
    };
    for (const auto& [json, reason] : faults) {
        const auto table = readTextTable(json);
        ASSERT_FALSE(table.has_value()) << json;
        EXPECT_TRUE(table.error().starts_with(reason)) << json << ": " << table.error();
    }
}

// In a fresh process, threads of every language look texts up at once while the tables are
// first built: each gets its own language's texts.
TEST(TablesFirstUseProbe, Run) {
    // In an ordinary run, earlier tests may already have built the tables, and the probe would no
    // longer see a first use.
    if (std::getenv(l10ntest::kSelfRunVariable) == nullptr) GTEST_SKIP() << "run by TablesFirstUse only";
    std::vector<std::map<std::string, std::string>> expected;
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        // The base languages start from the English table and lay their own texts over it, so a
        // key missing from their file expects English. The extra languages expect only the keys of
        // their own file.
        auto table = shippedTable(isExtra(language) ? rawValue(language) : "en");
        if (!isExtra(language)) {
            for (auto& [key, text] : shippedTable(rawValue(language))) table[key] = text;
        }
        // The threads use the language's enum value as index, so this order must agree with those
        // values.
        expected.push_back(std::move(table));
    }
    std::atomic<int> wrong{0};
    // The count must equal the number of threads started below, two per language. With fewer
    // threads the barrier would never open and the join would hang.
    std::barrier start(static_cast<std::ptrdiff_t>(kResolvedLanguageCount * 2));
    std::vector<std::thread> threads;
    for (std::size_t copy = 0; copy < 2; ++copy) {
        for (const ResolvedLanguage language : kAllResolvedLanguages) {
            // The language is copied because the loop variable changes while threads run; what is
            // captured by reference outlives them through the join.
            threads.emplace_back([&, language] {
                start.arrive_and_wait();
                for (const auto& [key, text] : expected[static_cast<std::size_t>(language)]) {
                    const std::string* got = l10n_tables::lookup(language, key);
                    // A missing text, returned as null, counts as wrong just like a different one.
                    if (got == nullptr || *got != text) ++wrong;
                }
            });
        }
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
}

TEST(L10nLookup, ConcurrentFirstUseBuildsEachTableOnce) {
    const std::string output = l10ntest::runSelf("TablesFirstUseProbe.Run", {});
    // A skipped probe would report 0 passed tests, so asking for "1 test" proves that it really
    // ran.
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
}

TEST(L10nLookup, BaseOnlyAndCoreKeysFollowTheirTables) {
    struct Case {
        ResolvedLanguage language;
        std::string key;
        std::string expected;
    };
    const std::string reauth = "status.reauth_pin_needed";
    // Korean lacks the first key and shows the English text. The "core." keys are served to extra
    // languages only: English and both Chinese variants get the key back, German gets "Gestoppt".
    const std::vector<Case> cases{
        {ResolvedLanguage::ko, reauth, shippedTable("en").at(reauth)},
        {ResolvedLanguage::zhHant, reauth, shippedTable("zh-Hant").at(reauth)},
        {ResolvedLanguage::zhHans, reauth, shippedTable("zh-Hans").at(reauth)},
        {ResolvedLanguage::ko, "community.refresh", "Refresh"},
        {ResolvedLanguage::en, "core.exact.stopped", "core.exact.stopped"},
        {ResolvedLanguage::zhHans, "core.exact.stopped", "core.exact.stopped"},
        {ResolvedLanguage::zhHant, "core.frag.device_code", "core.frag.device_code"},
        {ResolvedLanguage::de, "core.exact.stopped", "Gestoppt"},
        {ResolvedLanguage::fr, "core.frag.device_code", "Code de l'appareil"},
    };
    for (const Case& each : cases) {
        const LanguageScope scope(each.language);
        EXPECT_EQ(L10n::t(each.key), each.expected) << rawValue(each.language) << " " << each.key;
    }
}

TEST(L10nLookup, StoredGroupTagsShowInTheLanguageOthersStayAsTheyAre) {
    {
        // Four stored Chinese tags have a translation. Any other tag is the user's own text, so
        // "朋友" stays Chinese even in English.
        const LanguageScope scope(ResolvedLanguage::en);
        EXPECT_EQ(L10n::displayGroupTag("办公"), "Work");
        EXPECT_EQ(L10n::displayGroupTag("常用"), "Frequent");
        EXPECT_EQ(L10n::displayGroupTag("家里"), "Home");
        EXPECT_EQ(L10n::displayGroupTag("服务器"), "Server");
        EXPECT_EQ(L10n::displayGroupTag("朋友"), "朋友");
        EXPECT_EQ(L10n::displayGroupTag("Work"), "Work");
        EXPECT_EQ(L10n::displayGroupTag(""), "");
    }
    // The block above ends the English scope first, so the two scopes do not overlap.
    const LanguageScope scope(ResolvedLanguage::de);
    EXPECT_EQ(L10n::displayGroupTag("办公"), shippedTable("de").at("group.work"));
}

// The C library's locale must not matter: the numbers follow the text's language only.
class L10nFormat : public ::testing::Test {
protected:
    // The locale belongs to the whole process, so it is set once for the suite and put back to "C"
    // for the tests that follow.
    static void SetUpTestSuite() { std::setlocale(LC_ALL, ""); }
    static void TearDownTestSuite() { std::setlocale(LC_ALL, "C"); }
};

TEST_F(L10nFormat, DownloadProgressInEnglish) {
    const LanguageScope scope(ResolvedLanguage::en);
    EXPECT_EQ(L10n::f("upd.sheet.downloading_pct", 12.5, 40.0, 31), "Downloading: 12.5 / 40.0 MB (31%)");
    EXPECT_EQ(L10n::f("home.elapsed_sec", 7), "Elapsed 7s");
    // The coordinates are rounded to whole numbers, 10.4 to 10 and 20.6 to 21, and the window
    // number is passed unsigned.
    EXPECT_EQ(L10n::f("log.input_injected_click", 10.4, 20.6, 7u), "Injected click (10, 21) win=7");
    EXPECT_EQ(L10n::f("invite.template", "123 456 789", std::string("654321")),
              "[Quorvi Remote Access]\nDevice Code: 123 456 789\nAccess Password: 654321");
}

TEST_F(L10nFormat, DecimalSeparatorFollowsTheLanguage) {
    const std::vector<std::pair<ResolvedLanguage, std::string>> cases{
        {ResolvedLanguage::de, "2,5"},   {ResolvedLanguage::fr, "2,5"},     {ResolvedLanguage::es, "2,5"},
        {ResolvedLanguage::ptBR, "2,5"}, {ResolvedLanguage::ru, "2,5"},     {ResolvedLanguage::en, "2.5"},
        {ResolvedLanguage::ja, "2.5"},   {ResolvedLanguage::zhHans, "2.5"}, {ResolvedLanguage::zhHant, "2.5"},
        {ResolvedLanguage::ko, "2.5"},
    };
    for (const auto& [language, expected] : cases) {
        bool mismatch = false;
        // Calls the formatter directly with a bare "%.1f", so the result depends on the language
        // alone and not on a table's wording.
        const std::vector<L10nArg> args{2.5};
        EXPECT_EQ(formatL10nText("%.1f", args, language, mismatch), expected) << rawValue(language);
        EXPECT_FALSE(mismatch);
    }
    const LanguageScope scope(ResolvedLanguage::de);
    // A text that falls back to English still writes its numbers for the language shown.
    ASSERT_EQ(shippedTable("de").count("upd.sheet.downloading_mb"), 0u);
    EXPECT_EQ(L10n::f("upd.sheet.downloading_mb", 2.5), "Downloading: 2,5 MB...");
}

struct FormatCase {
    std::string format;
    std::vector<L10nArg> args;
    std::string expected;
    bool mismatch;
};

// Wrong kinds, missing and surplus arguments: the placeholder stays as it stands, the rest is
// filled, and the mismatch is reported.
TEST_F(L10nFormat, ArgumentsThatDoNotFitLeaveTheirPlaceholders) {
    using namespace std::string_view_literals;
    // An argument that does not fit still uses up its place: "%@ / %d" with 3 and 4 gives "%@ /
    // 4". A whole number may fill "%.2f", but 2.5 may not fill "%d". 18446744073709551615 is the
    // largest unsigned 64-bit value, too large for "%d" but right for "%u". Sequences such as "%x"
    // and "%.3f" are plain text and ask for no argument. As a double, 0.05 lies slightly above its
    // decimal value and rounds up to 0.1, while 1.005 lies slightly below and gives 1.00.
    const std::vector<FormatCase> cases{
        {"%d", {"text"sv}, "%d", true},
        {"%@", {std::int64_t{5}}, "%@", true},
        {"%u", {std::int64_t{-1}}, "%u", true},
        {"%d", {std::uint64_t{18446744073709551615ull}}, "%d", true},
        {"%d", {2.5}, "%d", true},
        {"%d and %d", {std::int64_t{1}}, "1 and %d", true},
        {"%@ / %d", {std::int64_t{3}, std::int64_t{4}}, "%@ / 4", true},
        {"%@", {"a"sv, "b"sv}, "a", true},
        {"%.2f", {std::int64_t{3}}, "3.00", false},
        {"%.0f", {2.5}, "2", false},  // as printf rounds: halves to even
        {"%.1f", {0.05}, "0.1", false},
        {"%.2f", {-1.005}, "-1.00", false},
        {"%u", {std::uint64_t{18446744073709551615ull}}, "18446744073709551615", false},
        {"%d", {std::int64_t{-12345}}, "-12345", false},
        {"%d", {std::int64_t{1234567}}, "1234567", false},
        {"100%% of %@", {"it"sv}, "100% of it", false},
        {"50% off %x %", {}, "50% off %x %", false},
        {"%.3f %.f", {}, "%.3f %.f", false},
        {"", {}, "", false},
        {"%", {"x"sv}, "%", true},
    };
    for (const FormatCase& each : cases) {
        bool mismatch = false;
        EXPECT_EQ(formatL10nText(each.format, each.args, ResolvedLanguage::en, mismatch), each.expected) << each.format;
        EXPECT_EQ(mismatch, each.mismatch) << each.format;
    }
}

TEST_F(L10nFormat, AMismatchWritesOneDebugLineNamingTheKey) {
    const LanguageScope scope(ResolvedLanguage::en);
    // The id of the latest debug entry, or 0 for an empty log; it marks where this test's own
    // lines begin.
    const auto newest = [] {
        const auto last = QuorviLogger::shared().recentEntries(QuorviLogLevel::debug, 1);
        return last.empty() ? std::uint64_t{0} : last.back().id;
    };
    const std::uint64_t before = newest();
    EXPECT_EQ(L10n::f("log.deleted_device", 42), "Removed device: %@");
    EXPECT_EQ(L10n::f("log.deleted_device"), "Removed device: %@");
    EXPECT_EQ(L10n::f("log.deleted_device", "Mac"), "Removed device: Mac");
    std::vector<std::string> lines;
    // Entries written before the mark are left out, so lines from earlier tests do not count.
    for (const auto& entry : QuorviLogger::shared().recentEntries(QuorviLogLevel::debug, 10)) {
        if (entry.id > before) lines.push_back(entry.formatted);
    }
    // The wrong kind and the missing argument write one line each; the call that fits writes none.
    ASSERT_EQ(lines.size(), 2u);
    for (const std::string& line : lines) EXPECT_NE(line.find("\"log.deleted_device\""), std::string::npos) << line;
}

}  // namespace
}  // namespace quorvi::app
