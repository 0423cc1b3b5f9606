// Window icons as the desktop shows them: the window's own icon scaled to a 128-pixel PNG, the
// owner's icon when the window's is missing or fully transparent, the matched entry's name.
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/sharing/LiveDockIconExtractor.hpp"

#include <QByteArray>
#include <QImage>

#include <gtest/gtest.h>

namespace quorvi::app::sharing {
namespace {

// Feeds captureBatch with icon and name lookups that are backed by plain maps, then inspects the
// result it returns per window id. A fixture test fills the maps, passes sources() together with a
// list of requests, and decodes the base64 PNG to check its size and a pixel. The last test leaves
// the maps aside and builds the name lookup from a fake window server and a stub workspace.
QImage square(int side, QRgb colour) {
    QImage image(side, side, QImage::Format_ARGB32);
    image.fill(colour);
    return image;
}

// Data that cannot be decoded gives a null image of size 0 by 0, so the size checks in the callers
// also catch a bad encoding.
QImage decoded(const std::string& base64) {
    return QImage::fromData(QByteArray::fromBase64(QByteArray::fromStdString(base64)), "PNG");
}

HelperIconRequest request(std::uint32_t window, std::int32_t pid) {
    HelperIconRequest r;
    r.windowID = window;
    r.pid = pid;
    return r;
}

class LiveIcons : public ::testing::Test {
protected:
    // The lambdas capture the fixture and read its maps when called, so a test may fill the maps
    // before or after this call, but the returned Sources must not outlive the fixture.
    LiveDockIconExtractor::Sources sources() {
        return {.windowIcon =
                    [this](std::uint32_t w) -> std::optional<QImage> {
                        const auto it = windowIcons.find(w);
                        // Wrapping the found value in std::optional gives the conditional a type
                        // that std::nullopt converts to. A missing key thus reads as "no icon",
                        // not as a null image.
                        return it == windowIcons.end() ? std::nullopt : std::optional(it->second);
                    },
                .ownerIcon =
                    [this](std::int32_t pid) -> std::optional<QImage> {
                        const auto it = ownerIcons.find(pid);
                        return it == ownerIcons.end() ? std::nullopt : std::optional(it->second);
                    },
                .entryName =
                    [this](std::uint32_t w) -> std::optional<std::string> {
                        const auto it = names.find(w);
                        return it == names.end() ? std::nullopt : std::optional(it->second);
                    }};
    }

    std::map<std::uint32_t, QImage> windowIcons;
    std::map<std::int32_t, QImage> ownerIcons;
    std::map<std::uint32_t, std::string> names;
};

TEST_F(LiveIcons, TheWindowsOwnIconBecomesA128PixelPNGWithTheEntrysName) {
    // 256 pixels must shrink to 128, and the even fill means scaling cannot change the red value
    // read at the centre.
    windowIcons[7] = square(256, qRgba(200, 30, 30, 255));
    names[7] = "  Composer \n";
    const auto results = LiveDockIconExtractor::captureBatch({request(7, 70)}, sources());
    // The ASSERT comes first because at() throws when the window has no entry.
    ASSERT_TRUE(results.contains(7));
    ASSERT_TRUE(results.at(7).iconB64);
    const QImage png = decoded(*results.at(7).iconB64);
    EXPECT_EQ(png.size(), QSize(128, 128));
    EXPECT_EQ(qRed(png.pixel(64, 64)), 200);
    // The blanks before the name and the space and newline after it are gone.
    EXPECT_EQ(results.at(7).dockTitle, "Composer");
}

TEST_F(LiveIcons, AFullyTransparentIconGivesWayToTheOwnersIcon) {
    windowIcons[7] = square(64, qRgba(0, 0, 0, 0));
    // Keyed by the request's pid 70, not by window 7. At 48 pixels it also has to be enlarged to
    // reach 128.
    ownerIcons[70] = square(48, qRgba(20, 40, 220, 255));
    const auto results = LiveDockIconExtractor::captureBatch({request(7, 70)}, sources());
    ASSERT_TRUE(results.contains(7) && results.at(7).iconB64);
    const QImage png = decoded(*results.at(7).iconB64);
    EXPECT_EQ(png.size(), QSize(128, 128));
    EXPECT_EQ(qBlue(png.pixel(64, 64)), 220);
    // No name was stored for window 7, so the title stays unset while the icon is present.
    EXPECT_FALSE(results.at(7).dockTitle);
}

TEST_F(LiveIcons, AnIconWithOneVisiblePixelIsKept) {
    QImage icon = square(32, qRgba(0, 0, 0, 0));
    // Alpha 1 of 255 is enough to count as visible, and the last pixel of the last row is found
    // only by a scan that covers the whole image.
    icon.setPixel(31, 31, qRgba(255, 255, 255, 1));
    EXPECT_FALSE(LiveDockIconExtractor::fullyTransparent(icon));
    // Only alpha decides: a fill with colour 9, 9, 9 and alpha 0 is still transparent, and so is a
    // null image.
    EXPECT_TRUE(LiveDockIconExtractor::fullyTransparent(square(32, qRgba(9, 9, 9, 0))));
    EXPECT_TRUE(LiveDockIconExtractor::fullyTransparent(QImage()));
}

TEST_F(LiveIcons, AWindowWithNeitherIconNorNameHasNoEntry) {
    // Window 8 has a name but no icon, which is enough for an entry. Window 7 has neither and is
    // left out altogether.
    names[8] = "Named";
    const auto results = LiveDockIconExtractor::captureBatch({request(7, 70), request(8, 80)}, sources());
    EXPECT_FALSE(results.contains(7));
    ASSERT_TRUE(results.contains(8));
    EXPECT_FALSE(results.at(8).iconB64);
    EXPECT_EQ(results.at(8).dockTitle, "Named");
}

TEST_F(LiveIcons, ALaterRequestForTheSameWindowReplacesTheEarlierEntry) {
    ownerIcons[70] = square(16, qRgba(1, 2, 3, 255));
    // The request with pid 70 alone would give an icon. The one with pid 71 finds nothing, and
    // that empty outcome removes the entry instead of leaving the older icon in place.
    const auto results = LiveDockIconExtractor::captureBatch({request(7, 70), request(7, 71)}, sources());
    EXPECT_FALSE(results.contains(7)) << "process 71 has no icon";
}

// Only the entry list matters to the name lookup, so the other overrides return a default state
// and a failed launch.
class Entries final : public platform::Workspace {
public:
    std::vector<platform::DesktopEntry> desktopEntries() override { return entries; }
    platform::WorkspaceState state(std::string_view) override { return {}; }
    bool launch(const platform::DesktopEntry&, const std::string&) override { return false; }
    std::vector<platform::DesktopEntry> entries;
};

TEST(LiveIconNames, AWindowIsNamedByTheEntryItMatchesInTheLocale) {
    platform::FakeWindowServer server;
    platform::WindowInfo composer;
    composer.id = 9;
    composer.wmInstance = "compose";
    composer.wmClass = "Compose";
    // Copied so that the two windows differ just in their id and in the class names that are
    // matched.
    platform::WindowInfo stranger = composer;
    stranger.id = 10;
    stranger.wmInstance = stranger.wmClass = "unknown";
    server.setWindows({composer, stranger});
    Entries workspace;
    platform::DesktopEntry entry;
    entry.id = "org.example.Compose";
    entry.name = "Composer";
    // The key is the bare language, so "de_AT" has to fall back to "de". For "fr" there is no
    // translation and the plain name is used.
    entry.localisedNames = {{"de", "Verfasser"}};
    entry.startupWMClass = "Compose";
    workspace.entries = {entry};
    EXPECT_EQ(LiveDockIconExtractor::entryNames(server, workspace, "de_AT")(9), "Verfasser");
    EXPECT_EQ(LiveDockIconExtractor::entryNames(server, workspace, "fr")(9), "Composer");
    EXPECT_FALSE(LiveDockIconExtractor::entryNames(server, workspace, "fr")(10));
    EXPECT_FALSE(LiveDockIconExtractor::entryNames(server, workspace, "fr")(11)) << "a window that is gone";
}

}  // namespace
}  // namespace quorvi::app::sharing
