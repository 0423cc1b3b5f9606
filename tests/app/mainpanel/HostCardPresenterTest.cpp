// What the host card shows by the host's state and permissions: the four states' pill, border,
// password, menu, controls and last row; the mask's length; the link badge; the orange warning and
// the guide it opens; the copies held back while the device code is unknown.
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ThisDeviceHostCardPresenter.hpp"
#include "app/store/AppState.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

namespace quorvi::app::testing {
namespace {

// Looks the key up when called, so the text follows the LanguageScope in force at that moment; the
// scope has to exist before this runs.
std::string cardKeyText(std::string_view key) { return std::string(L10n::t(key)); }

// Builds a host card's inputs that differ only in the two flags, leaving each test to change the
// one field it is about. The missing-permission summary is filled in even when permitted is true,
// so a card that shows no warning then must have gone by the flag and not by an empty summary.
HostCardInputs inputs(bool running, bool permitted) {
    return HostCardInputs{
        .isHostRunning = running,
        .hasAllHostPermissions = permitted,
        .hostPIN = "004711",
        .isHostPasswordRevealed = false,
        .myFormattedDeviceCode = "601 550 599",
        .coordStatusText = "Registered with the coordination service",
        .hostLinkBadge = "",
        .missingHostPermissionSummary = cardKeyText("perm.missing_ax"),
    };
}

// Runs the presenter over the four combinations of hosting and permission and checks the whole
// model each time, so a change to one state that leaks into another fails in the row it reached.
TEST(HostCardPresenter, TheFourStates) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    struct Row {
        bool running, permitted;
        const char* pill;
        std::string_view pillTone, border;
        bool menu;
        std::string_view statusSymbol;  // empty: the warning instead
        bool guideStartsHost;
    };
    // Hosting decides the pill, border and menu, and the permission decides what the last row is.
    // For example {false, false} keeps the neutral border and the menu of {false, true}, but has a
    // warning in place of the info.circle status, and that warning leads to a start.
    const Row rows[] = {
        {false, true, "Start Host", "accent", "neutral", true, "info.circle", false},
        {false, false, "Start Host", "accent", "neutral", true, "", true},
        {true, true, "Host Active · Click to Stop", "green", "green", false, "checkmark.shield.fill", false},
        {true, false, "Host Active · Click to Stop", "green", "green", false, "", false},
    };
    for (const Row& row : rows) {
        // The trace names the row as two digits, hosting first: "0/1" is a card that is off with
        // its permissions granted.
        SCOPED_TRACE(std::to_string(row.running) + "/" + std::to_string(row.permitted));
        const HostCardModel model = present(inputs(row.running, row.permitted));
        EXPECT_EQ(model.title, "Allow Remote Control");
        EXPECT_EQ(model.pill.text, row.pill);
        EXPECT_EQ(model.pill.tone, row.pillTone);
        EXPECT_EQ(model.border, row.border);
        EXPECT_EQ(model.changeMenu.has_value(), row.menu);
        // The password can be edited exactly while the host is off.
        EXPECT_EQ(model.password.editable, !row.running);
        EXPECT_EQ(model.running.has_value(), row.running);
        EXPECT_EQ(model.idle.has_value(), !row.running);
        if (row.running) {
            EXPECT_EQ(model.running->copyCodePin, "Copy Code & PIN");
            EXPECT_EQ(model.running->ticket, "Direct Link");
            EXPECT_EQ(model.running->stop, "Stop");
        } else {
            EXPECT_EQ(model.idle->start, "Start Host");
            EXPECT_EQ(model.idle->copyInvite, "Copy Invite");
        }
        // Compares two bools, so it demands exactly one of status and warning. It is an ASSERT
        // because the branches below read through whichever optional the row expects.
        ASSERT_NE(model.status.has_value(), model.warning.has_value());
        if (row.statusSymbol.empty()) {
            EXPECT_EQ(model.warning->text, "Missing Accessibility permission · Click to open System Settings");
            // The guide opened from the warning leads to a start only if the host was off; while
            // hosting there is nothing left to start.
            EXPECT_EQ(model.warning->startHostWhenReady, row.guideStartsHost);
        } else {
            EXPECT_EQ(model.status->symbol, row.statusSymbol);
            EXPECT_EQ(model.status->symbolTone, row.running ? "green" : "secondary");
            // The inputs carry the coordination text in all four rows, yet an idle card must show
            // its own hint instead.
            EXPECT_EQ(model.status->text, row.running ? "Registered with the coordination service"
                                                      : cardKeyText("host.idle_hint"));
        }
    }
}

// The mask has max(6, characters) dots, so a password shorter than six, or an empty one, does not
// give its length away.
TEST(HostCardPresenter, TheMaskShowsSixDotsAtLeastAndOnePerCharacter) {
    const struct {
        std::string pin;
        std::size_t dots;
    } rows[] = {{"", 6}, {"1234", 6}, {"004711", 6}, {"AB12CD34", 8}, {"pässwörter", 10}};
    // The last row tells characters from bytes: its ten characters take twelve bytes in UTF-8, as
    // ä and ö take two each, and ten dots are expected.
    for (const auto& row : rows) {
        std::string expected;
        // The bullet is three bytes long in UTF-8, so the expected text is built by appending
        // whole strings and not by repeating a char.
        for (std::size_t i = 0; i < row.dots; ++i) expected += "\u2022";
        EXPECT_EQ(passwordMask(row.pin), expected) << row.pin;
        // The same password then goes through present(), which ties the card's hidden text to
        // passwordMask().
        HostCardInputs in = inputs(false, true);
        in.hostPIN = row.pin;
        const HostCardModel model = present(in);
        EXPECT_FALSE(model.password.revealed);
        EXPECT_EQ(model.password.text, expected) << row.pin;
        EXPECT_EQ(model.password.toggleSymbol, "eye");
    }
}

// Revealing and editing are separate matters: the password can be read in clear while hosting and
// still not be changed.
TEST(HostCardPresenter, RevealedWhileHostingThePasswordIsReadOnlyWithoutAMenu) {
    HostCardInputs in = inputs(true, true);
    in.isHostPasswordRevealed = true;
    const HostCardModel model = present(in);
    EXPECT_TRUE(model.password.revealed);
    EXPECT_EQ(model.password.text, "004711");
    EXPECT_FALSE(model.password.editable);
    EXPECT_EQ(model.password.toggleSymbol, "eye.slash");
    EXPECT_FALSE(model.changeMenu.has_value());
    // The revealed flag stays set here, so the return of editing and of the menu comes from the
    // host being off alone.
    in.isHostRunning = false;
    EXPECT_TRUE(present(in).password.editable);
    EXPECT_TRUE(present(in).changeMenu.has_value());
}

TEST(HostCardPresenter, TheLinkBadgeFollowsTheStatusOnlyWhenKnown) {
    const l10ntest::LanguageScope english(AppLanguage::en);
    HostCardInputs in = inputs(true, true);
    // An empty badge text means the link is not known yet, and the model then holds no badge at
    // all, not an empty one.
    EXPECT_FALSE(present(in).status->badge.has_value());
    in.hostLinkBadge = cardKeyText("tier.lan") + " · 3ms";
    // The presenter puts "· " in front of the badge, as it follows the status text on the same
    // row: "LAN Direct · 3ms" becomes "· LAN Direct · 3ms".
    EXPECT_EQ(present(in).status->badge, "· LAN Direct · 3ms");
}

TEST(HostCardPresenter, TheCopiesWaitForTheDeviceCode) {
    // Both host states are tried because each has its own copy buttons and one flag,
    // copiesEnabled, covers them.
    for (const bool running : {false, true}) {
        HostCardInputs in = inputs(running, true);
        EXPECT_TRUE(present(in).copiesEnabled);
        // The store's own placeholder is used, so the presenter and the store must agree on what
        // counts as an unknown code.
        in.myFormattedDeviceCode = AppState::kUnformattedDeviceCode;
        const HostCardModel model = present(in);
        EXPECT_FALSE(model.copiesEnabled);
        EXPECT_EQ(model.code, "--- --- ---");
    }
}

TEST(HostCardPresenter, TextsFollowTheLanguage) {
    const l10ntest::LanguageScope german(AppLanguage::de);
    const HostCardModel model = present(inputs(false, false));
    EXPECT_EQ(model.title, cardKeyText("host.card_title"));
    // The line above would also pass if both sides fell back to English; this one rules that out.
    EXPECT_NE(model.title, "Allow Remote Control");
    // The summary inside the banner is translated too, because inputs() runs after the German
    // scope has been set up.
    EXPECT_EQ(model.warning->text, L10n::f("host.missing_perm_banner", cardKeyText("perm.missing_ax")));
}

}  // namespace
}  // namespace quorvi::app::testing
