// The host's handshake permits: a total, and a share per source address.

#include "core/handshake/SourcePermits.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::handshake {
namespace {

using Shortage = SourcePermits::Shortage;

struct Take {
    const char* source;
    Shortage expected;
};

struct Case {
    const char* name;
    std::size_t total;
    std::size_t per_source;
    std::vector<Take> takes;  // each taken permit is kept
};

TEST(SourcePermitsTest, OneSourceGetsItsShareAndOthersTheRestUpToTheTotal) {
    const std::vector<Case> cases{
        {"share of one source", 8, 2, {{"a", Shortage::None}, {"a", Shortage::None}, {"a", Shortage::Source},
                                       {"b", Shortage::None}}},
        {"total over sources", 3, 2, {{"a", Shortage::None}, {"b", Shortage::None}, {"c", Shortage::None},
                                      {"d", Shortage::Total}, {"a", Shortage::Total}}},
        {"share equal to total", 2, 2, {{"a", Shortage::None}, {"a", Shortage::None}, {"b", Shortage::Total}}},
    };
    for (const auto& c : cases) {
        auto pool = SourcePermits::create(c.total, c.per_source);
        std::vector<SourcePermit> kept;
        for (std::size_t i = 0; i < c.takes.size(); ++i) {
            Shortage why = Shortage::None;
            auto permit = pool->try_acquire(c.takes[i].source, &why);
            EXPECT_EQ(why, c.takes[i].expected) << c.name << ", take " << i;
            EXPECT_EQ(permit.has_value(), c.takes[i].expected == Shortage::None) << c.name << ", take " << i;
            if (permit) kept.push_back(*std::move(permit));
        }
        kept.clear();
        EXPECT_EQ(pool->available(), c.total) << c.name;
    }
}

TEST(SourcePermitsTest, AGivenBackPermitReturnsToItsSourceExactlyOnce) {
    auto pool = SourcePermits::create(4, 1);
    auto first = pool->try_acquire("a");
    ASSERT_TRUE(first);
    EXPECT_FALSE(pool->try_acquire("a"));
    SourcePermit moved = std::move(*first);
    first.reset();  // the moved-from permit gives nothing back
    EXPECT_EQ(pool->held_by("a"), 1u);
    moved.release();
    moved.release();
    EXPECT_EQ(pool->held_by("a"), 0u);
    EXPECT_EQ(pool->available(), 4u);
    auto again = pool->try_acquire("a");
    ASSERT_TRUE(again);
    *again = SourcePermit();  // assigning over a held permit gives it back
    EXPECT_EQ(pool->available(), 4u);
    EXPECT_TRUE(pool->try_acquire("a"));
}

}  // namespace
}  // namespace quorvi::handshake
