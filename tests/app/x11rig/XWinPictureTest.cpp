// What the rig's xwin windows show, read back from the X server with `import`: the four quadrants
// stay under a running frame counter.
#include "tests/app/fixtures/xwin/FrameCounterCode.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <string>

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

}  // namespace
