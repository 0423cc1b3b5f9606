// What the rig's xwin windows show, read back from the X server with `import`: the four quadrants
// stay under a running frame counter.
#include "tests/app/fixtures/xwin/FrameCounterCode.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using Code = quorvi::testing::FrameCounterCode;
using quorvi::nettest::LineProcess;

TEST(XWinPicture, QuadrantsStayUnderTheFrameCounter) {
    // 400 x 400: the counter's row is the top 64 pixels; each quadrant is 200 x 200.
    const std::string points = "100,150 300,150 100,300 300,300";
    const std::string script =
        "exec 3<&0; out=$(mktemp); " QUORVI_XWIN " --geometry 400x400+0+0 --quadrants ff0000,00ff00,0000ff,ffff00 "
        "--counter /dev/null --rate 30 <&3 > $out & pid=$!; "
        "until grep -q mapped $out; do sleep 0.1; done; id=$(awk '/mapped/ {print $2}' $out); sleep 0.5; "
        "for p in " + points + "; do x=${p%,*}; y=${p#*,}; "
        "echo colour $p $(import -window $id -crop 1x1+$x+$y -depth 8 txt:- | tail -n 1 | grep -o '#[0-9A-F]\\{6\\}'); "
        "done; echo end; kill $pid; rm -f $out";
    LineProcess rig({QUORVI_SOURCE_DIR "/tests/app/support/xenv", "--", "sh", "-c", script});
    std::map<std::string, std::string> seen;
    for (auto line = rig.read_line(60s); line && *line != "end"; line = rig.read_line(20s)) {
        std::istringstream in(*line);
        std::string word, point, colour;
        if (in >> word >> point >> colour && word == "colour") seen[point] = colour;
    }
    static_assert(Code::kHeight < 150, "the top points lie below the counter's row");
    const std::map<std::string, std::string> wanted{
        {"100,150", "#FF0000"}, {"300,150", "#00FF00"}, {"100,300", "#0000FF"}, {"300,300", "#FFFF00"}};
    EXPECT_EQ(seen, wanted);
    rig.finish(30s);
}

// The counter's whole row in a window narrower than the largest row (640 pixels wide: blocks of 21),
// read back as grey levels: a value, and a later one above it. A row of the largest blocks would show
// only the counter's top bits here, all black.
TEST(XWinPicture, TheWholeCounterFitsANarrowWindowAndCounts) {
    const int width = 640, block = Code::blockFor(width);
    ASSERT_LT(block, Code::kBlock);
    const std::string grab = "import -window $id -crop " + std::to_string(width) + "x" + std::to_string(block) +
                             "+0+0 -colorspace gray -depth 8 gray:- | od -An -v -tu1 | tr -s ' \\n' '  '; echo; ";
    const std::string script =
        "exec 3<&0; out=$(mktemp); " QUORVI_XWIN " --geometry 640x400+0+0 --quadrants ff0000,00ff00,0000ff,ffff00 "
        "--counter /dev/null --rate 30 <&3 > $out & pid=$!; "
        "until grep -q mapped $out; do sleep 0.1; done; id=$(awk '/mapped/ {print $2}' $out); sleep 0.5; " +
        grab + "sleep 1; " + grab + "echo end; kill $pid; rm -f $out";
    LineProcess rig({QUORVI_SOURCE_DIR "/tests/app/support/xenv", "--", "sh", "-c", script});
    std::vector<std::optional<std::uint32_t>> values;
    for (auto line = rig.read_line(60s); line && *line != "end"; line = rig.read_line(20s)) {
        std::istringstream in(*line);
        std::vector<std::uint8_t> grey;
        for (int level = 0; in >> level;) grey.push_back(static_cast<std::uint8_t>(level));
        if (grey.size() == static_cast<std::size_t>(width * block)) values.push_back(Code::read(grey.data(), width, block));
    }
    ASSERT_EQ(values.size(), 2u);
    ASSERT_TRUE(values[0] && values[1]) << "a counter row that does not read";
    EXPECT_GE(*values[0], 1u);
    EXPECT_GT(*values[1], *values[0]);
    rig.finish(30s);
}

}  // namespace
