// Which owners' windows may be shared: never this process, a process running our executable (a
// proxy, under any path), another user's process, or one the table does not know.
#include "app/sharing/WindowOwnerFilter.hpp"

#include "SharingFixture.hpp"

namespace quorvi::app::sharing {
namespace {

using namespace testing_support;

struct OwnerCase {
    std::string name;
    std::optional<std::int32_t> pid;
    bool expected;
};

class WindowOwners : public ::testing::TestWithParam<OwnerCase> {};

TEST_P(WindowOwners, Admits) {
    platform::FakeProcessTable table({process(kSelfPID, kUser, kOurExecutable), process(100),
                                      // A proxy: our executable (same device and inode) under another path.
                                      process(200, kUser, platform::ExecutableFile{"/tmp/x/Proxy", 8, 4242}),
                                      // Same inode number on another device: another file.
                                      process(201, kUser, platform::ExecutableFile{"/usr/bin/quorvi", 9, 4242}),
                                      process(300, 65534u), process(301, std::nullopt),
                                      // Ours, executable unreadable.
                                      [] {
                                          auto e = process(302);
                                          e.executable.reset();
                                          return e;
                                      }()});
    WindowOwnerFilter filter(table, kSelfPID);
    EXPECT_EQ(filter.admits(GetParam().pid), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Table, WindowOwners,
                         ::testing::Values(OwnerCase{"OtherApplication", 100, true},
                                           OwnerCase{"ThisProcess", kSelfPID, false},
                                           OwnerCase{"ProxyRunningOurExecutable", 200, false},
                                           OwnerCase{"SameInodeOtherDevice", 201, true},
                                           OwnerCase{"OtherUser", 300, false},
                                           OwnerCase{"UserUnknown", 301, false},
                                           OwnerCase{"ExecutableUnreadable", 302, false},
                                           OwnerCase{"NotInTable", 999, false},
                                           OwnerCase{"NoOwner", std::nullopt, false},
                                           OwnerCase{"Init", 1, false}, OwnerCase{"Zero", 0, false}),
                         [](const auto& info) { return info.param.name; });

TEST(WindowOwnersWithoutSelf, AdmitNothingWhenOurOwnUserIsUnknown) {
    platform::FakeProcessTable table({process(100)});
    WindowOwnerFilter filter(table, kSelfPID);
    EXPECT_FALSE(filter.admits(100));
}

TEST(WindowOwnersAnswers, FollowTheProcessAnIdNamesFromListToList) {
    platform::FakeProcessTable table({process(kSelfPID, kUser, kOurExecutable), process(100)});
    WindowOwnerFilter filter(table, kSelfPID);
    EXPECT_TRUE(filter.admits(100));
    // Process 100 ends and its id goes to another user's process (a later start).
    auto reused = process(100, 65534u);
    reused.startTicks = 77;
    table.setEntries({process(kSelfPID, kUser, kOurExecutable), reused});
    // Within one window list the answer stands.
    EXPECT_TRUE(filter.admits(100));
    filter.forget();
    EXPECT_FALSE(filter.admits(100));
    // The same process in the next list: the kept answer, though the table would now say otherwise.
    auto same = reused;
    same.uid = kUser;
    table.setEntries({process(kSelfPID, kUser, kOurExecutable), same});
    filter.forget();
    EXPECT_FALSE(filter.admits(100));
    // Gone from the table: refused, and nothing kept of it.
    table.setEntries({process(kSelfPID, kUser, kOurExecutable)});
    filter.forget();
    EXPECT_FALSE(filter.admits(100));
    table.setEntries({process(kSelfPID, kUser, kOurExecutable), process(100)});
    filter.forget();
    EXPECT_TRUE(filter.admits(100));
}

TEST(WindowOwnersAnswers, OfProcessesNoLongerListedAreDropped) {
    platform::FakeProcessTable table({process(kSelfPID, kUser, kOurExecutable), process(100)});
    WindowOwnerFilter filter(table, kSelfPID);
    EXPECT_TRUE(filter.admits(100));
    filter.forget();  // a list without process 100
    filter.forget();  // 100's answer, unused in it, is gone: the next list looks at it anew
    auto other = process(100, 65534u);  // same start time: only a fresh look tells
    table.setEntries({process(kSelfPID, kUser, kOurExecutable), other});
    EXPECT_FALSE(filter.admits(100));
}

}  // namespace
}  // namespace quorvi::app::sharing
