// The window class a running application goes by, by the id the host's application list gives it.
#include "app/sidechannels/notifications/RunningWindowClasses.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::notifications {
namespace {

platform::WindowInfo classWindow(std::uint32_t id, std::optional<std::int32_t> pid, std::string appId, std::string wmClass) {
    platform::WindowInfo w;
    w.id = id;
    w.pid = pid;
    w.appId = std::move(appId);
    w.wmInstance = "instance";
    w.wmClass = std::move(wmClass);
    w.layer = 0;
    w.managed = true;
    w.viewable = true;
    return w;
}

TEST(RunningWindowClasses, EachRunningApplicationsFirstClassByItsId) {
    platform::DesktopEntry editor;
    editor.id = "org.example.Editor";
    editor.name = "Editor";
    editor.startupWMClass = "Gedit";
    const std::vector<platform::DesktopEntry> entries{editor};
    const std::map<std::string, std::string> got = runningWindowClasses(
        {
            // Matched to its entry by StartupWMClass: the entry's id names it.
            classWindow(1, 10, "Gedit", "Gedit"),
            // A window without a class leaves the next one of its process to name it.
            classWindow(2, 20, "terminal", ""),
            classWindow(3, 20, "terminal", "Terminal-class"),
            // A second process of the same application: the first one's class stays.
            classWindow(4, 30, "org.example.Editor", "Editor-second"),
            // Of no known process: no application.
            classWindow(5, std::nullopt, "orphan", "Orphan"),
            // Only classless windows: nothing to name it by.
            classWindow(6, 40, "bare", ""),
        },
        entries);
    EXPECT_EQ(got, (std::map<std::string, std::string>{{"org.example.Editor", "Gedit"}, {"terminal", "Terminal-class"}}));
    EXPECT_TRUE(runningWindowClasses({}, entries).empty());
}

}  // namespace
}  // namespace quorvi::app::notifications
