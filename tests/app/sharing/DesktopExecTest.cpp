// Exec values split into the program and its arguments, as a start without files would run them.
#include "app/platform/DesktopExec.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorvi::app::platform {
namespace {

using Args = std::vector<std::string>;

struct ExecCase {
    std::string exec;
    std::optional<Args> expected;  // absent: not a command line
};

const DesktopExecContext kContext{"org.example.Icon", "Ex App", "/usr/share/applications/ex.desktop"};

class DesktopExecSplit : public ::testing::TestWithParam<ExecCase> {};

TEST_P(DesktopExecSplit, SplitsAsTheEntryRulesSay) {
    const auto& c = GetParam();
    EXPECT_EQ(splitDesktopExec(c.exec, kContext), c.expected) << c.exec;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DesktopExecSplit,
    ::testing::Values(
        ExecCase{"xwin", Args{"xwin"}},
        ExecCase{"  /usr/bin/app   --one  two ", Args{"/usr/bin/app", "--one", "two"}},
        // Quoting keeps spaces and shell characters as they are; no shell ever sees them.
        ExecCase{R"(app "a b" "c;rm -rf ~" '$x')", Args{"app", "a b", "c;rm -rf ~", "'$x'"}},
        ExecCase{R"(app "q\"uote" "back\\slash" "d\$" "t\`")", Args{"app", "q\"uote", "back\\slash", "d$", "t`"}},
        ExecCase{R"(app "")", Args{"app", ""}},
        ExecCase{R"(app pre"mid"post)", Args{"app", "premidpost"}},
        // An escape quotes does not know stays as written.
        ExecCase{R"(app "a\nb")", Args{"app", "a\\nb"}},
        // File and URL codes go, with their argument when alone in it.
        ExecCase{"app %f %F %u %U", Args{"app"}},
        ExecCase{"app %d %D %n %N %v %m --x", Args{"app", "--x"}},
        ExecCase{"app --file=%f", Args{"app", "--file="}},
        ExecCase{"app %i", Args{"app", "--icon", "org.example.Icon"}},
        ExecCase{"app %c %k", Args{"app", "Ex App", "/usr/share/applications/ex.desktop"}},
        ExecCase{"app --name=%c", Args{"app", "--name=Ex App"}},
        ExecCase{"app 100%% \"50%%\"", Args{"app", "100%", "50%"}},
        // Not command lines.
        ExecCase{"", std::nullopt},
        ExecCase{"   ", std::nullopt},
        ExecCase{"%U", std::nullopt},
        ExecCase{"\"\" arg", std::nullopt},
        ExecCase{R"(app "open)", std::nullopt},
        ExecCase{"app %", std::nullopt},
        ExecCase{"app %x", std::nullopt},
        ExecCase{R"(app "%f")", std::nullopt},
        ExecCase{"app x%i", std::nullopt}));

TEST(DesktopExec, IconCodeWithoutIconGivesNothing) {
    EXPECT_EQ(splitDesktopExec("app %i --go", DesktopExecContext{"", "n", "/p"}), (Args{"app", "--go"}));
}

}  // namespace
}  // namespace quorvi::app::platform
