// The page's cached scroll bar looks exactly as the style draws a plain one, through a series of
// changes that each need a new look, and draws again only for a change.
#include "app/mainwindow/CachedScrollBar.hpp"

#include <QApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace quorvi::app {
namespace {

struct BarState {
    int minimum;
    int maximum;
    int pageStep;
    int value;
    int height;
};

template <typename Bar>
QImage drawn(Bar& bar, const BarState& state) {
    bar.setRange(state.minimum, state.maximum);
    bar.setPageStep(state.pageStep);
    bar.setValue(state.value);
    bar.resize(14, state.height);
    return bar.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

TEST(CachedScrollBar, LooksAsTheStyleDrawsThroughEachChange) {
    CachedScrollBar cached(Qt::Vertical);
    // Each row changes one thing of the row before, the last goes back to the first.
    const std::vector<BarState> states{
        {0, 400, 900, 0, 900},   {0, 400, 900, 200, 900}, {0, 400, 900, 400, 900}, {0, 1600, 900, 400, 900},
        {0, 1600, 300, 400, 900}, {0, 1600, 300, 400, 600}, {0, 400, 900, 0, 900},
    };
    for (std::size_t i = 0; i < states.size(); ++i) {
        SCOPED_TRACE(i);
        QScrollBar plain(Qt::Vertical);
        const int before = cached.drawn();
        EXPECT_EQ(drawn(cached, states[i]), drawn(plain, states[i]));
        EXPECT_EQ(cached.drawn(), before + 1);
    }
    const int before = cached.drawn();
    (void)cached.grab();
    (void)cached.grab();
    EXPECT_EQ(cached.drawn(), before) << "nothing changed, nothing drawn";
}

TEST(CachedScrollBar, DisabledLooksDisabled) {
    CachedScrollBar cached(Qt::Vertical);
    QScrollBar plain(Qt::Vertical);
    const BarState state{0, 400, 900, 100, 500};
    EXPECT_EQ(drawn(cached, state), drawn(plain, state));
    cached.setEnabled(false);
    plain.setEnabled(false);
    EXPECT_EQ(drawn(cached, state), drawn(plain, state));
}

}  // namespace
}  // namespace quorvi::app
