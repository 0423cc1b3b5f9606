// The host's control events as a session handles them: drag-out transfers and the file they bring,
// the host's operating system and screen power, application lists.
#include "tests/app/services/session/SessionRig.hpp"

#include <gmock/gmock.h>

#include <fstream>

namespace quorvi::app::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A drag-out event names no proxy: its window id is the marker kDragOutWindowID. The session
// therefore sends it to the proxy whose window had the last mouse down. Here win-7 is pressed
// first and win-9 second, so win-9 alone may hear of it.
TEST(SessionDragOutTest, TransferStatesGoToTheProxyOfTheLastMouseDown) {
    struct Case {
        std::uint32_t state;
        std::vector<std::string> kinds;
    };
    // States 1, 2 and 3 have a message of their own. 0 and 4 lie just outside that range and must
    // send nothing.
    const std::vector<Case> cases = {{1, {"dragOutStarted"}}, {2, {"dragOutProgress"}}, {3, {"dragOutFailed"}},
                                     {0, {}},                  {4, {}}};
    for (const Case& c : cases) {
        SessionRig rig;
        rig.connected();
        rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A"), SessionRig::window(9, 0, 800, 600, "B")}));
        auto first = rig.attach("win-7");
        auto second = rig.attach("win-9");
        rig.session->handleProxyControlMessage(
            "S::win-7", {.kind = ProxyToParentControl::Kind::mouse, .windowID = 7, .mouseType = 1});
        rig.session->handleProxyControlMessage(
            "S::win-9", {.kind = ProxyToParentControl::Kind::mouse, .windowID = 9, .mouseType = 1});
        // Attaching and the topology may already have sent controls, so the counts are taken here
        // and only what comes later is judged.
        const auto firstBefore = controlsOf(*first).size();
        const auto secondBefore = controlsOf(*second).size();
        rig.control({{"type", "file_transfer_progress"}, {"window_id", kDragOutWindowID}, {"blob_id", "B1"},
                     {"filename", "a.txt"}, {"received_bytes", 5}, {"total_bytes", 10}, {"transfer_state", c.state}});
        EXPECT_EQ(controlsOf(*first).size(), firstBefore) << c.state;
        std::vector<std::string> kinds = kindsOf(*second);
        // Drops the controls that were there before the event. If win-9 had 4 and now has 5, one
        // kind is left to compare with the case.
        kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(secondBefore));
        EXPECT_EQ(kinds, c.kinds) << c.state;
        if (c.state == 2) {
            const auto sent = controlsOf(*second).back();
            EXPECT_EQ(sent.blobID, "B1");
            EXPECT_EQ(sent.filename, "a.txt");
            EXPECT_EQ(sent.receivedBytes, 5u);
            EXPECT_EQ(sent.totalBytes, 10u);
        }
    }
}

TEST(SessionDragOutTest, OtherWindowsAndEmptyBlobsAreNotDragOuts) {
    SessionRig rig;
    rig.connected();
    rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A")}));
    auto proxy = rig.attach("win-7");
    const auto before = controlsOf(*proxy).size();
    // Each of the two events breaks one condition: the first names an ordinary window, the second
    // has the marker window but an empty blob id.
    rig.control({{"type", "file_transfer_progress"}, {"window_id", 7}, {"blob_id", "B1"}, {"transfer_state", 1}});
    rig.control({{"type", "file_transfer_progress"}, {"window_id", kDragOutWindowID}, {"blob_id", ""}, {"transfer_state", 1}});
    EXPECT_EQ(controlsOf(*proxy).size(), before);
}

// A drag-out file nobody takes: only the received blob's own folder in the inbox may go, since
// the path is built from the peer's blob name.
TEST(SessionDragOutTest, AnUnclaimedDropRemovesOnlyItsOwnInboxFolder) {
    struct Case {
        const char* name;
        // Whether the folder that holds the dropped file is expected to be gone afterwards.
        bool removed;
    };
    const std::vector<Case> cases = {{"blob folder in the inbox", true},
                                     {"a file directly in the inbox", false},
                                     {"a path outside the inbox", false},
                                     {"a dot-dot path out of the inbox", false},
                                     {"a symlinked folder in the inbox", false},
                                     {"a nested folder", false}};
    for (const Case& c : cases) {
        // A new rig for each case, so folders and links made for one case are not there for the
        // next.
        SessionRig rig;
        rig.connected();
        const auto inbox = rig.inbox();
        const auto outside = rig.dir.path() / "precious";
        std::filesystem::create_directories(outside);
        std::ofstream(outside / "keep.txt") << "keep";
        // `dropped` is the path the event reports as the received file; `mustStay` is what has to
        // exist after the session has dealt with it.
        std::filesystem::path dropped;
        std::filesystem::path mustStay;
        const std::string name = c.name;
        if (name == "blob folder in the inbox") {
            std::filesystem::create_directories(inbox / "blob-1");
            std::ofstream(inbox / "blob-1" / "f.txt") << "x";
            dropped = inbox / "blob-1" / "f.txt";
            // The folder blob-1 goes together with its file, but the clean-up must stop there and
            // leave the inbox for later transfers.
            mustStay = inbox;
        } else if (name == "a file directly in the inbox") {
            std::ofstream(inbox / "f.txt") << "x";
            // The parent of this file is the inbox itself, so removing the parent without a check
            // would take every received file with it.
            dropped = inbox / "f.txt";
            mustStay = inbox / "f.txt";
        } else if (name == "a path outside the inbox") {
            dropped = outside / "keep.txt";
            mustStay = outside / "keep.txt";
        } else if (name == "a dot-dot path out of the inbox") {
            std::filesystem::create_directories(inbox / "blob-2");
            // Read as plain text this path begins inside the inbox. Resolved, it climbs from
            // blob-2 to the rig's directory and ends in precious, which lies beside the inbox, so
            // a comparison of prefixes alone would let the wrong folder go.
            dropped = inbox / "blob-2" / ".." / ".." / "precious" / "keep.txt";
            mustStay = outside / "keep.txt";
        } else if (name == "a symlinked folder in the inbox") {
            // By name the link is a direct child of the inbox, just like a blob folder, but its
            // contents are those of the outside folder. Only a look at what it really is tells the
            // two apart.
            std::filesystem::create_directory_symlink(outside, inbox / "link");
            dropped = inbox / "link" / "keep.txt";
            mustStay = outside / "keep.txt";
        } else {
            std::filesystem::create_directories(inbox / "a" / "b");
            std::ofstream(inbox / "a" / "b" / "f.txt") << "x";
            // The file's folder is two levels below the inbox, while a blob folder is one level
            // below. Neither b nor a may be removed.
            dropped = inbox / "a" / "b" / "f.txt";
            mustStay = inbox / "a";
        }
        // No proxy is attached in this rig, so nobody can take the file and the session has to
        // decide what to clean up.
        rig.control({{"type", "file_drop"}, {"window_id", kDragOutWindowID}, {"blob_id", "B"},
                     {"local_path", dropped.string()}, {"total_bytes", 1}});
        EXPECT_TRUE(std::filesystem::exists(mustStay)) << c.name;
        EXPECT_TRUE(std::filesystem::exists(outside / "keep.txt")) << c.name;
        // In the dot-dot case the parent path resolves only while blob-2 exists, so this line also
        // checks that blob-2 was left alone.
        EXPECT_EQ(std::filesystem::exists(dropped.parent_path()), !c.removed) << c.name;
    }
}

TEST(SessionDragOutTest, AClaimedDropGoesToTheProxyAndOtherFilesToTheClipboard) {
    SessionRig rig;
    rig.connected();
    rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A")}));
    auto proxy = rig.attach("win-7");
    // No mouse event came before this one. With a single proxy attached, the drop still finds its
    // way to it.
    rig.control({{"type", "file_drop"}, {"window_id", kDragOutWindowID}, {"blob_id", "B"}, {"local_path", "/x/f"},
                 {"total_bytes", 3}});
    EXPECT_EQ(kindsOf(*proxy).back(), "dragOutCompleted");
    EXPECT_EQ(controlsOf(*proxy).back().filePath, "/x/f");
    rig.control({{"type", "file_drop"}, {"window_id", 7}, {"local_path", "/x/g"}});
    const auto calls = StubCore::instance().calls();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), "onRemoteClipboardFile /x/g"), 1);
}

TEST(SessionControlEventTest, HostStateIsBroadcastOnlyWhenItChanges) {
    SessionRig rig;
    rig.connected();
    rig.topology(nlohmann::json::array({SessionRig::window(7, 0, 800, 600, "A")}));
    auto proxy = rig.attach("win-7");
    const auto before = controlsOf(*proxy).size();
    rig.control({{"type", "link_quality"}, {"link_mode", "wan_relay"}, {"peer_os", "  MacOS \n"}});
    // Trimmed and in lower case, the first host system was already "macos", and the link mode is
    // the same, so this event sends nothing.
    rig.control({{"type", "link_quality"}, {"link_mode", "wan_relay"}, {"peer_os", "macos"}});
    // Without a link_mode the relay mode no longer holds, which accounts for the second
    // setWanJitterMode in the expected list. A blank peer_os is no news and leaves the known
    // system as it was.
    rig.control({{"type", "link_quality"}, {"peer_os", "  "}});
    rig.control({{"type", "host_screen_power_state"}, {"supported", true}});
    rig.control({{"type", "host_screen_power_state"}, {"supported", true}});
    // This event has no kind and the next an empty one. The two together may give a single
    // cursorUpdate.
    rig.control({{"type", "cursor"}});
    rig.control({{"type", "cursor"}, {"kind", ""}});
    std::vector<std::string> kinds = kindsOf(*proxy);
    kinds.erase(kinds.begin(), kinds.begin() + static_cast<std::ptrdiff_t>(before));
    EXPECT_THAT(kinds, ElementsAre("setWanJitterMode", "setRemoteHostOS", "setWanJitterMode", "setHostScreenPower",
                                   "cursorUpdate"));
}

TEST(SessionControlEventTest, AnIconThatIsNotBase64StillGetsABadgedPlaceholder) {
    SessionRig rig;
    rig.connected();
    // The exclamation mark in icon_png_b64 is not in the Base64 alphabet, so no picture can come
    // out of it. The other fields are well formed, and the application must still be listed.
    rig.control({{"type", "list_apps_resp"},
                 {"apps", nlohmann::json::array({{{"bundle_id", "com.x.a"}, {"name", "A"}, {"pid", 1},
                                                  {"window_count", 0}, {"icon_png_b64", "not base64!"},
                                                  {"is_installed_only", false}, {"mru_rank", 0},
                                                  {"windows", nlohmann::json::array()}}})}});
    // An assertion that ends the test, because the next line reads element 0.
    ASSERT_EQ(rig.session->remoteApps().size(), 1u);
    rig.session->openApp(rig.session->remoteApps()[0], false);
    // The key joins the session's id and the bundle id. The size in the record shows that an image
    // of 512 by 512 was handed over although the host's icon could not be read.
    EXPECT_THAT(rig.log.texts(), ::testing::Contains("DockProxyManager.ensureDockIcon(S::com.x.a,A,512x512)"));
}

}  // namespace
}  // namespace quorvi::app::testing
