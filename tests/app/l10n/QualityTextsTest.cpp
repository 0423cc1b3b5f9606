// The quality modes' titles and detail texts come from every language's own table.
#include "app/capture/StreamQualityMode.hpp"
#include "app/l10n/L10n.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quorvi::app {
namespace {

// Takes the expected texts from the table file in the source tree and compares them with what
// L10n::t serves while a LanguageScope holds that language, which puts the earlier choice back
// after each round.
TEST(QualityTexts, EveryModeHasTitleAndDetailInEveryLanguage) {
    for (const ResolvedLanguage language : kAllResolvedLanguages) {
        const auto table = l10ntest::shippedTable(rawValue(language));
        const l10ntest::LanguageScope scope(language);
        for (const StreamQualityMode mode : allStreamQualityModes) {
            for (const std::string_view key : {streamQualityModeTitleKey(mode), streamQualityModeDetailKey(mode)}) {
                const auto own = table.find(std::string(key));
                // Stops the test here, because own is dereferenced just below and a missing key
                // leaves it at the end iterator.
                ASSERT_NE(own, table.end()) << rawValue(language) << " lacks " << key;
                EXPECT_FALSE(own->second.empty()) << rawValue(language) << " " << key;
                EXPECT_EQ(L10n::t(key), own->second) << rawValue(language) << " " << key;
            }
        }
    }
}

}  // namespace
}  // namespace quorvi::app
