// A scripted desktop for the sharing views: a window list, desktops, a focused window and a process
// table in which this test program is process 10 of user 1000.
#pragma once

#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeWindowControl.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/sharing/SharedWindowViews.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvi::app::sharing::testing_support {

inline constexpr std::int32_t kSelfPID = 10;
inline constexpr std::uint32_t kUser = 1000;
// Path, device and inode. A proxy entry is made by repeating the 8 and 4242 under another path, so
// a change to either number has to be made in those entries too.
inline const platform::ExecutableFile kOurExecutable{"/usr/bin/quorvi", 8, 4242};

inline platform::ProcessEntry process(std::int32_t pid, std::optional<std::uint32_t> uid = kUser,
                                      std::optional<platform::ExecutableFile> exe = std::nullopt) {
    platform::ProcessEntry e;
    e.pid = pid;
    e.parent = 1;
    e.uid = uid;
    // Without an explicit file each pid gets its own: pid 100 gives /usr/bin/app100 on device 8
    // with inode 9100. No positive pid can produce inode 4242, so a default entry is not taken for
    // our executable.
    e.executable = exe ? exe : platform::ExecutableFile{"/usr/bin/app" + std::to_string(pid), 8, 9000u + pid};
    return e;
}

inline platform::WindowInfo win(std::uint32_t id, std::int32_t pid, platform::Rect bounds, std::int32_t layer = 0,
                                std::string title = {}, std::string cls = {}) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.bounds = bounds;
    w.layer = layer;
    w.title = std::move(title);
    w.wmClass = cls.empty() ? "App" + std::to_string(pid) : cls;
    w.wmInstance = w.wmClass;
    w.appId = w.wmClass;
    w.managed = true;
    w.viewable = true;
    w.type = platform::WindowType::normal;
    w.desktop = 0;
    return w;
}

class SharingViewsTest : public ::testing::Test {
protected:
    SharingViewsTest() { server.setDesktops(platform::DesktopState{2, 0}); }

    // Refreshes on every call, so a test arranges the fakes first and asks for the views
    // afterwards.
    SharedWindowViews& views() {
        shared.refresh({}, "en");
        return shared;
    }

    // Members are built in declaration order: owners refers to processes, and shared refers to
    // server, control and owners, so shared has to stay last.
    platform::FakeWindowServer server;
    platform::FakeWindowControl control;
    platform::FakeProcessTable processes{
        {process(kSelfPID, kUser, kOurExecutable), process(100), process(101), process(102)}};
    WindowOwnerFilter owners{processes, kSelfPID};
    SharedWindowViews shared{server, control, owners};
};

}  // namespace quorvi::app::sharing::testing_support
