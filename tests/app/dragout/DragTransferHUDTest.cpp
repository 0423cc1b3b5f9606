// The transfer panel on Qt's offscreen platform: its rows' texts, bars and buttons, its size and
// place, and cancel.
#include "app/presentation/DragTransferHUDController.hpp"

#include <QGuiApplication>
#include <QScreen>
#include <QToolButton>
#include <QtTest/QTest>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

using transfer_row::formatBytes;

// Feeds made-up rows to the text helpers and to a DragTransferHUDController and compares the
// words, numbers and rectangles that come out. An update replaces the whole list of rows, and the
// tests then look up a row's view by its blob id. A click on a row's button comes back through
// onCancel into cancels. The expected geometry is spelled out in pixels, so a change to the
// panel's layout has to be made here too.
TransferRowData row(std::string id, std::uint64_t received, std::uint64_t total,
                    TransferPhase phase = TransferPhase::transferring, double speed = 0) {
    return {.blobID = id, .filename = id + ".txt", .receivedBytes = received, .totalBytes = total,
            .speedBytesPerSec = speed, .phase = phase};
}

TEST(DragTransferText, ByteCounts) {
    // Units are powers of 1024, and kilobytes are whole with a minimum of 1, so 0 reads as 1 KB.
    // The unit is chosen before rounding: one byte below a megabyte still reads 1024 KB.
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {
        {0, "1 KB"},           {512, "1 KB"},         {430080, "420 KB"},       {1048575, "1024 KB"},
        {1048576, "1.0 MB"},   {1572864, "1.5 MB"},   {1073741823, "1024.0 MB"}, {1073741824, "1.00 GB"},
        {5368709120, "5.00 GB"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(formatBytes(bytes), text) << bytes;
}

TEST(DragTransferText, StatusLines) {
    // 430080 / 1048576 is 0.410, shown as 41%, and 317440 / 1024 gives 310 KB/s.
    EXPECT_EQ(transfer_row::statusLine(row("a", 430080, 1048576, TransferPhase::transferring, 317440)),
              "Transferring 41% (420 KB/1.0 MB) \u00b7 310 KB/s");
    // With an unknown total the line shows a fixed 15%. A speed of exactly 1024 is left out, while
    // the 1025 below is shown.
    EXPECT_EQ(transfer_row::statusLine(row("a", 100, 0, TransferPhase::transferring, 1024)), "Transferring 15% (1 KB/1 KB)");
    TransferRowData receiving = row("a", 1, 2, TransferPhase::transferring, 1025);
    receiving.hasPlaceholder = true;
    EXPECT_EQ(transfer_row::statusLine(receiving), "Receiving 50% (1 KB/1 KB) \u00b7 1 KB/s");
    EXPECT_EQ(transfer_row::statusLine(row("a", 0, 0, TransferPhase::completed)), "\u2713 Transfer complete (1 KB)");
    EXPECT_EQ(transfer_row::statusLine(row("a", 0, 1572864, TransferPhase::completed)), "\u2713 Transfer complete (1.5 MB)");
    EXPECT_EQ(transfer_row::statusLine(row("a", 0, 0, TransferPhase::cancelled)), "Transfer cancelled");
    // Counts and speeds a host can make as large as it likes.
    EXPECT_EQ(transfer_row::statusLine(row("a", UINT64_MAX, UINT64_MAX, TransferPhase::transferring, 1e300)),
              "Transferring 100% (17179869184.00 GB/17179869184.00 GB) \u00b7 16763806343.08 GB/s");
    EXPECT_FALSE(transfer_row::statusLine(row("a", 0, 0, TransferPhase::failed)).empty());
}

TEST(DragTransferText, BarFractions) {
    // An unknown total gives 0.15, and a completed row is full even at 0 of 0. Too many bytes stop
    // at 1, and a failed row keeps the share it had reached.
    EXPECT_DOUBLE_EQ(transfer_row::fraction(row("a", 5, 0)), 0.15);
    EXPECT_DOUBLE_EQ(transfer_row::fraction(row("a", 0, 0, TransferPhase::completed)), 1);
    EXPECT_DOUBLE_EQ(transfer_row::fraction(row("a", 3, 2)), 1);
    EXPECT_DOUBLE_EQ(transfer_row::fraction(row("a", 1, 4, TransferPhase::failed)), 0.25);
}

class DragTransferHUDTest : public ::testing::Test {
protected:
    DragTransferHUDTest() {
        hud.onCancel = [this](const std::string& id) { cancels.push_back(id); };
    }
    // at throws for a blob without a row, so a missing row fails the test instead of handing out a
    // null view.
    TransferRowView* view(const std::string& id) { return hud.rowViews().at(id); }

    DragTransferHUDController hud;
    std::vector<std::string> cancels;
};

TEST_F(DragTransferHUDTest, FourRecordsShowTheLastThreeTopDown) {
    hud.update({row("1", 1, 2), row("2", 1, 2), row("3", 1, 2), row("4", 1, 2)});
    ASSERT_TRUE(hud.panel());
    // The width is 328 + 2 * 8 and the height 3 * 64 + 2 * 8. With one row left the height shrinks
    // to 64 + 16 = 80, and that row moves up to the top.
    EXPECT_EQ(hud.panel()->size(), QSize(344, 208));
    EXPECT_EQ(hud.rowViews().size(), 3u);
    EXPECT_FALSE(hud.rowViews().contains("1"));
    EXPECT_EQ(view("2")->geometry(), QRect(8, 8, 328, 64));
    EXPECT_EQ(view("3")->geometry(), QRect(8, 72, 328, 64));
    EXPECT_EQ(view("4")->geometry(), QRect(8, 136, 328, 64));
    hud.update({row("4", 1, 2)});
    EXPECT_EQ(hud.panel()->height(), 80);
    EXPECT_EQ(hud.rowViews().size(), 1u);
    EXPECT_EQ(view("4")->geometry(), QRect(8, 8, 328, 64));
}

TEST_F(DragTransferHUDTest, RowsShowBarsButtonsAndTexts) {
    hud.update({row("run", 5, 0), row("done", 0, 0, TransferPhase::completed),
                row("bad", 1, 4, TransferPhase::failed)});
    TransferRowView* running = view("run");
    EXPECT_EQ(running->titleText(), "run.txt");
    EXPECT_TRUE(running->detailText().contains("15%"));
    EXPECT_TRUE(running->isCancelShown());
    // Texts and bar start at 50. A running row keeps 34 free on the right for its cancel button,
    // leaving 244; a row without the button keeps 10, so its bar grows to 268.
    EXPECT_EQ(running->trackRect(), QRect(50, 35, 328 - 50 - 34, 5));
    EXPECT_EQ(running->fillRect().width(), qRound(244 * 0.15));
    EXPECT_EQ(running->titleRect(), QRect(50, 6, 244, 17));
    EXPECT_EQ(running->detailRect(), QRect(50, 43, 244, 15));
    EXPECT_EQ(running->iconRect(), QRect(8, 15, 34, 34));
    EXPECT_EQ(running->cancelButton().geometry(), QRect(300, 21, 22, 22));

    TransferRowView* done = view("done");
    EXPECT_FALSE(done->isCancelShown());
    EXPECT_EQ(done->trackRect().width(), 328 - 50 - 10);
    EXPECT_EQ(done->fillRect().width(), done->trackRect().width());
    EXPECT_EQ(done->detailText(), QString::fromUtf8("\u2713 Transfer complete (1 KB)"));
    EXPECT_NE(done->fillColor(), running->fillColor());
    EXPECT_NE(view("bad")->fillColor(), done->fillColor());
    EXPECT_FALSE(view("bad")->isCancelShown());

    // The views of done and bad leave with this update, so their pointers are not used from here
    // on.
    hud.update({row("run", 2, 4, TransferPhase::transferring, 1024)});
    EXPECT_EQ(view("run")->detailText(), "Transferring 50% (1 KB/1 KB)");
}

TEST_F(DragTransferHUDTest, CancelReportsThatRowsBlob) {
    hud.update({row("a", 1, 2), row("b", 1, 2)});
    // The second row is clicked, so a handler that reported the first one would be caught.
    QTest::mouseClick(&view("b")->cancelButton(), Qt::LeftButton);
    EXPECT_EQ(cancels, std::vector<std::string>{"b"});
}

TEST_F(DragTransferHUDTest, AnEmptyListHidesThePanelAndTheNextShowsItTopRight) {
    hud.update({row("a", 1, 2)});
    ASSERT_TRUE(hud.panel()->isVisible());
    // The panel is hidden and not destroyed, as the next line still reads it.
    hud.update({});
    EXPECT_FALSE(hud.panel()->isVisible());
    EXPECT_TRUE(hud.rowViews().empty());
    hud.update({row("b", 1, 2), row("c", 1, 2)});
    EXPECT_TRUE(hud.panel()->isVisible());
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    // QRect::right() is the last pixel inside, hence the + 1. Two rows make 2 * 64 + 16 = 144.
    EXPECT_EQ(hud.panel()->geometry(), QRect(available.right() + 1 - 344 - 18, available.top() + 14, 344, 144));
}

TEST_F(DragTransferHUDTest, ThePanelNeverTakesFocus) {
    hud.update({row("a", 1, 2)});
    // Two settings work together: WindowDoesNotAcceptFocus refuses the focus on a click, and
    // WA_ShowWithoutActivating keeps showing the panel from activating it.
    const Qt::WindowFlags flags = hud.panel()->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::Tool));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(hud.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
}

}  // namespace
}  // namespace quorvi::app
