// The font-zoom book: the steps each application gets per kind of device, what it remembers, and
// the strict reading of its file.
#include "app/capture/VirtualDisplayManagerApi.hpp"

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

const std::string kTerminal = "org.gnome.Terminal";
const std::string kEditor = "com.microsoft.VSCode";

// With no entries the built-in defaults answer: two steps on a phone, none on a tablet. An
// unsupported application gets 0 for each kind, so support is decided before the default applies.
TEST(MobileZoomBook, WithoutABookSupportedApplicationsGetTheKindsDefault) {
    const MobileZoomBook book;
    EXPECT_EQ(book.targetSteps(kTerminal, "phone"), 2);
    EXPECT_EQ(book.targetSteps(kTerminal, "tablet"), 0);
    EXPECT_EQ(book.targetSteps("org.gnome.Calculator", "phone"), 0);
    EXPECT_EQ(book.targetSteps("org.gnome.Calculator", "tablet"), 0);
    // Any other kind reads the phone's values.
    EXPECT_EQ(book.targetSteps(kTerminal, "watch"), 2);
    EXPECT_EQ(book.targetSteps("", "phone"), 0);
}

// Recording clamps to the range -4 to 8: 11 is stored as 8 and -9 as -4. The calculator's 3 leaves
// no entry at all, and the step recorded for "watch" lands in the phone map.
TEST(MobileZoomBook, RememberedStepsAreClampedAndOnlyForSupportedApplications) {
    MobileZoomBook book;
    book.recordSteps(11, kTerminal, "phone");
    book.recordSteps(-9, kEditor, "tablet");
    book.recordSteps(3, "org.gnome.Calculator", "phone");
    book.recordSteps(5, kEditor, "watch");
    EXPECT_EQ(book.phoneSteps, (std::map<std::string, std::int32_t>{{kTerminal, 8}, {kEditor, 5}}));
    EXPECT_EQ(book.tabletSteps, (std::map<std::string, std::int32_t>{{kEditor, -4}}));
    EXPECT_EQ(book.targetSteps(kTerminal, "phone"), 8);
    EXPECT_EQ(book.targetSteps(kEditor, "tablet"), -4);
    // The terminal's 8 belongs to the phone, so the tablet still answers with its own default.
    EXPECT_EQ(book.targetSteps(kTerminal, "tablet"), 0);
    // An unsupported id planted in the file still gets nothing.
    book.phoneSteps["org.gnome.Calculator"] = 4;
    // Support is checked on reading as well as on recording, because a map entry can arrive
    // without passing through recordSteps.
    EXPECT_EQ(book.targetSteps("org.gnome.Calculator", "phone"), 0);
}

TEST(MobileZoomBook, TheSupportedSetHoldsTheOtherDesktopsIdsAndTerminalsAndEditorsHere) {
    const auto& ids = MobileZoomBook::supportedBundleIDs();
    for (const char* id : {"com.apple.Terminal", "com.googlecode.iterm2", "com.microsoft.VSCode",
                           "com.todesktop.230313mzl4w4u92", "dev.zed.Zed", "com.mitchellh.ghostty",
                           "org.gnome.Terminal", "code"})
        EXPECT_TRUE(ids.contains(id)) << id;
    EXPECT_FALSE(ids.contains("org.gnome.Nautilus"));
}

TEST(MobileZoomBook, ItsTextReadsBackTheSame) {
    MobileZoomBook book;
    book.recordSteps(3, kTerminal, "phone");
    book.recordSteps(-2, kEditor, "tablet");
    // Both defaults are moved away from their initial 2 and 0. Otherwise a default lost in the
    // text would come back by itself and go unnoticed.
    book.defaultPhoneSteps = 5;
    book.defaultTabletSteps = -1;
    EXPECT_EQ(MobileZoomBook::decode(book.encode()), book);
}

TEST(MobileZoomBook, ATextMissingAKeyOrOfTheWrongTypeIsNoBook) {
    const char* full = R"({"phoneSteps":{"code":1},"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})";
    // The complete text must decode first. If it did not, the refusals below would prove nothing
    // about the one thing each text changes.
    ASSERT_TRUE(MobileZoomBook::decode(full));
    // 4294967296 is 2 to the power of 32, which narrowing to 32 bits would turn into a plausible
    // 0. The last entry is a byte that is not valid UTF-8.
    for (const char* bad : {
             R"({"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})",
             R"({"phoneSteps":{},"tabletSteps":{},"defaultPhoneSteps":2})",
             R"({"phoneSteps":{"code":1.5},"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})",
             R"({"phoneSteps":{"code":"1"},"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})",
             R"({"phoneSteps":[],"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})",
             R"({"phoneSteps":{},"tabletSteps":{},"defaultPhoneSteps":true,"defaultTabletSteps":0})",
             R"({"phoneSteps":{},"tabletSteps":{},"defaultPhoneSteps":4294967296,"defaultTabletSteps":0})",
             R"({"phoneSteps":{"code":{"x":1}},"tabletSteps":{},"defaultPhoneSteps":2,"defaultTabletSteps":0})",
             R"([])", R"(null)", "", "{", "\xff"})
        EXPECT_FALSE(MobileZoomBook::decode(bad)) << bad;
}

TEST(MobileZoomBook, ADeeplyNestedTextIsRejectedWithoutGrowing) {
    // The brackets balance, so this is well-formed JSON and cannot be refused as a syntax error.
    // Code that recursed once per level could run out of stack here and end the whole test
    // program.
    const std::string deep = R"({"phoneSteps":)" + std::string(100000, '[') + std::string(100000, ']') + "}";
    EXPECT_FALSE(MobileZoomBook::decode(deep));
}

}  // namespace
}  // namespace quorvi::app
