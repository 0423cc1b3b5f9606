// The table of the core's functions against the C interface's header: one entry for each function
// the header declares, no more, and the stand-in core fills every entry.
#include "app/bridge/CoreApi.hpp"
#include "tests/app/fixtures/stub_core/StubCore.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace quorvi::app {
namespace {

std::set<std::string> tableNames() {
    std::set<std::string> names;
#define QUORVI_CORE_FUNCTION(name) names.insert("quorvi_" #name);
    QUORVI_CORE_FUNCTIONS(QUORVI_CORE_FUNCTION)
#undef QUORVI_CORE_FUNCTION
    return names;
}

std::set<std::string> declaredNames() {
    std::ifstream header(std::string(QUORVI_SOURCE_DIR) + "/core/include/quorvi.h");
    std::stringstream text;
    text << header.rdbuf();
    const std::string source = text.str();
    const std::regex declaration(R"(\b(quorvi_[a-z0-9_]+)\s*\()");
    std::set<std::string> names;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), declaration); it != std::sregex_iterator(); ++it)
        names.insert((*it)[1].str());
    return names;
}

TEST(CoreApiTable, HoldsEveryFunctionOfTheCInterface) {
    const std::set<std::string> declared = declaredNames();
    ASSERT_GE(declared.size(), 40u) << "the header was read";
    EXPECT_EQ(tableNames(), declared);
}

TEST(CoreApiTable, TheStandInFillsEveryEntry) {
    const CoreApi& api = testing::StubCore::api();
#define QUORVI_CORE_FUNCTION(name) EXPECT_NE(api.name, nullptr) << #name;
    QUORVI_CORE_FUNCTIONS(QUORVI_CORE_FUNCTION)
#undef QUORVI_CORE_FUNCTION
}

}  // namespace
}  // namespace quorvi::app
