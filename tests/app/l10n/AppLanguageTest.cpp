/*
 * Checks how language tags become one of the supported languages, from exact raw values through
 * ordered preference lists to the environment of a real process. The first tests call the parsing
 * and resolving functions directly. The last one cannot do that, because the system language
 * depends on the environment a process starts with. It runs this test binary again with chosen
 * variables, has SystemLanguageProbe.Print write its result, and cuts the answer out of the
 * output.
 */
#include "app/l10n/AppLanguage.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

TEST(AppLanguage, RawValuesRoundTripExactlyAndNothingElseIsAChoice) {
    // Listed in the order of kAllAppLanguages, since the loop pairs the two by index.
    const std::vector<std::string> raws{"system", "zh-Hans", "zh-Hant", "en", "ja", "ko",
                                        "de",     "es",      "fr",      "pt-BR", "ru"};
    // An ASSERT rather than an EXPECT, so that a length mismatch ends the test before the loop can
    // index past the shorter list.
    ASSERT_EQ(raws.size(), kAllAppLanguages.size());
    for (std::size_t i = 0; i < raws.size(); ++i) {
        EXPECT_EQ(rawValue(kAllAppLanguages[i]), raws[i]);
        EXPECT_EQ(appLanguageFromRaw(raws[i]), kAllAppLanguages[i]);
    }
    // No case folding, trimming or prefix matching is allowed here. Loose tags such as "fr-FR" are
    // handled by resolvePreferredLanguages() instead.
    for (const char* invalid : {"fr-FR", "EN", "zh-hans", "pt", "", "System", "en "}) {
        EXPECT_EQ(appLanguageFromRaw(invalid), std::nullopt) << invalid;
    }
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        // Each resolved language must also be a valid choice with the same raw value, and choosing
        // it must give that language back. The dereference relies on the parse succeeding.
        EXPECT_EQ(resolve(*appLanguageFromRaw(rawValue(language))), language) << rawValue(language);
    }
}

TEST(AppLanguage, DisplayNamesAreInTheLanguageItselfExceptSystem) {
    EXPECT_EQ(displayName(AppLanguage::de), "Deutsch");
    EXPECT_EQ(displayName(AppLanguage::zhHant), "繁體中文");
    EXPECT_EQ(displayName(AppLanguage::ptBR), "Português (Brasil)");
    // Makes German the current language for the rest of the test. The entry for the system choice
    // is translated and follows it, while Russian keeps its own name.
    const l10ntest::LanguageScope german(AppLanguage::de);
    EXPECT_EQ(displayName(AppLanguage::system), l10ntest::shippedTable("de").at("lang.follow_system"));
    EXPECT_EQ(displayName(AppLanguage::ru), "Русский");
}

// The tags are in order of preference, the most wanted first.
struct PreferredCase {
    std::vector<std::string> preferred;
    ResolvedLanguage expected;
};

TEST(AppLanguage, PreferredLanguagesResolveByTheFirstSupportedOne) {
    // Unsupported tags are passed over: {"it-IT", "ja-JP"} skips Italian and gives Japanese. If
    // nothing matches, or the list is empty, the result is English. For Chinese a script subtag
    // settles it, then the region, with HK, MO and TW giving Traditional, and a bare "zh" is
    // Simplified. Underscores and an encoding suffix such as ".UTF-8" are accepted too.
    const std::vector<PreferredCase> cases{
        {{"it-IT", "ja-JP"}, ResolvedLanguage::ja},
        {{"it-IT"}, ResolvedLanguage::en},
        {{}, ResolvedLanguage::en},
        {{"zh-HK"}, ResolvedLanguage::zhHant},
        {{"zh-MO"}, ResolvedLanguage::zhHant},
        {{"zh-TW"}, ResolvedLanguage::zhHant},
        {{"zh-Hant-CN"}, ResolvedLanguage::zhHant},
        {{"zh_Hant_TW"}, ResolvedLanguage::zhHant},
        {{"zh_TW.UTF-8"}, ResolvedLanguage::zhHant},
        {{"zh"}, ResolvedLanguage::zhHans},
        {{"zh-CN"}, ResolvedLanguage::zhHans},
        {{"zh-SG"}, ResolvedLanguage::zhHans},
        {{"zh-Hans-HK"}, ResolvedLanguage::zhHans},  // the script decides before the region
        {{"pt-PT"}, ResolvedLanguage::ptBR},
        {{"pt"}, ResolvedLanguage::ptBR},
        {{"C"}, ResolvedLanguage::en},
        {{"POSIX"}, ResolvedLanguage::en},
        {{"C.UTF-8"}, ResolvedLanguage::en},
        {{"de_DE.UTF-8"}, ResolvedLanguage::de},
        {{"ko-KR"}, ResolvedLanguage::ko},
        {{"es-419"}, ResolvedLanguage::es},
        {{"fr-CA"}, ResolvedLanguage::fr},
        {{"ru"}, ResolvedLanguage::ru},
        {{"nl-NL", "en-GB", "ja"}, ResolvedLanguage::en},
        {{"cs-CZ"}, ResolvedLanguage::en},    // Czech is not C
        {{"japanese", "de"}, ResolvedLanguage::de},  // the primary subtag must match whole
    };
    for (const PreferredCase& each : cases) {
        std::string joined;
        for (const auto& tag : each.preferred) joined += tag + " ";
        EXPECT_EQ(resolvePreferredLanguages(each.preferred), each.expected) << joined;
    }
}

// The system's languages as a fresh process sees them under an environment of the test's choice.
TEST(SystemLanguageProbe, Print) {
    // Skipped in an ordinary run, where the result would depend on the machine's own settings and
    // there is nothing to compare it with.
    if (std::getenv(l10ntest::kSelfRunVariable) == nullptr) GTEST_SKIP() << "run by SystemLanguage tests only";
    std::printf("resolved=%s\n", std::string(rawValue(resolvedFromSystem())).c_str());
}

// Returns the raw language value that the child process printed. If the marker is missing, the
// whole output comes back instead, so the failed comparison shows what the child did say.
std::string systemLanguageUnder(const std::vector<std::string>& environment) {
    const std::string output = l10ntest::runSelf("SystemLanguageProbe.Print", environment);
    const auto at = output.find("resolved=");
    if (at == std::string::npos) return "no answer: " + output;
    // 9 is the length of "resolved=". For "resolved=de" at position 0 the newline is at 11, and 11
    // - 0 - 9 leaves the two characters "de". Test framework output around the line is cut away.
    return output.substr(at + 9, output.find('\n', at) - at - 9);
}

TEST(SystemLanguage, EnvironmentVariablesDecideInTheirOrder) {
    // LANGUAGE wins over LANG and may hold several entries separated by colons: "it:zh_TW" skips
    // Italian and gives zh-Hant even with LANG=C. LC_ALL and LC_MESSAGES each win over LANG as
    // well.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases{
        {{"LANGUAGE=de:en", "LANG=fr_FR.UTF-8"}, "de"},
        {{"LANG=fr_FR.UTF-8"}, "fr"},
        {{"LC_ALL=C"}, "en"},
        {{"LC_ALL=POSIX"}, "en"},
        {{"LC_ALL=ja_JP.UTF-8", "LANG=de_DE.UTF-8"}, "ja"},
        {{"LC_MESSAGES=ko_KR.UTF-8", "LANG=de_DE.UTF-8"}, "ko"},
        {{"LANGUAGE=it:zh_TW", "LANG=C"}, "zh-Hant"},
        {{"LANG=it_IT.UTF-8"}, "en"},
    };
    for (const auto& [environment, expected] : cases) {
        std::string joined;
        for (const auto& assignment : environment) joined += assignment + " ";
        EXPECT_EQ(systemLanguageUnder(environment), expected) << joined;
    }
}

}  // namespace
}  // namespace quorvi::app
