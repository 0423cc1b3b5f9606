/*
 * Walks kDiagStages and compares every progress text at once, so adding, dropping, renaming or
 * reordering a stage fails the test.
 */
#include "core/diagnosis/DiagStage.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::diagnosis {
namespace {

TEST(DiagStageTest, StagesInRunOrderWithTheirProgressTexts) {
    std::vector<std::string> texts;
    for (const auto stage : kDiagStages) texts.emplace_back(stage_text(stage));
    EXPECT_EQ(texts, (std::vector<std::string>{"stage:path", "stage:latency", "stage:bandwidth", "stage:summary"}));
}

}  // namespace
}  // namespace quorvi::diagnosis
