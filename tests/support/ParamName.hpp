#pragma once

// Names of parameterised test cases. GoogleTest appends a case's name to its test's name, and
// CTest registers the tests under those names: each must be unique within its suite and made of
// ASCII letters, digits and underscores only. Without a name GoogleTest numbers the cases, and
// CTest names them after the printed parameter (a byte dump for a struct without PrintTo).

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quorvi::test {

// `text` as a case name: ASCII letters and digits kept, each run of anything else one underscore,
// none at either end; "empty" for a text without a letter or digit.
inline std::string param_name(std::string_view text) {
    std::string name;
    bool gap = false;
    for (const char c : text) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!kept) {
            gap = true;
            continue;
        }
        if (gap && !name.empty()) name += '_';
        name += c;
        gap = false;
    }
    return name.empty() ? "empty" : name;
}

// The name generator of a table of cases that have a `name` field:
//   INSTANTIATE_TEST_SUITE_P(Cases, SomeTest, ::testing::ValuesIn(kCases), test::CaseName{});
struct CaseName {
    template <class Case>
    std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
        return param_name(info.param.name);
    }
};

}  // namespace quorvi::test
