// A row of chips in a header that never shows a scroll bar: the chips sit left, the rest of the
// row stays empty, and the row scrolls only when the chips are wider than it.
#pragma once

class QBoxLayout;
class QHBoxLayout;
class QScrollArea;
class QWidget;

namespace quorvi::app {

struct ChipStrip {
    QScrollArea* area = nullptr;  // added to `row`, stretching
    QHBoxLayout* chips = nullptr;  // the chips go before its closing stretch
};

ChipStrip addChipStrip(QWidget* header, QBoxLayout* row);

}  // namespace quorvi::app
