// The program takes the C library locale of its environment (LC_ALL), as the application does:
// the texts' own numbers must not follow it. Under a German LC_ALL the locale must really be in
// effect, or the run would prove nothing.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class CLibraryLocale final : public ::testing::Environment {
public:
    void SetUp() override { std::setlocale(LC_ALL, ""); }
    void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new CLibraryLocale);

TEST(CLibraryLocaleTest, AGermanEnvironmentIsInEffect) {
    const char* all = std::getenv("LC_ALL");
    if (all == nullptr || std::string(all).rfind("de_DE", 0) != 0) GTEST_SKIP() << "LC_ALL is not German";
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 2.5);
    EXPECT_STREQ(text, "2,5") << "the de_DE.UTF-8 locale is missing (scripts/install-deps.sh makes it)";
}

}  // namespace
