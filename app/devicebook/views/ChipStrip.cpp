/*
 * Builds a frameless scroll area holding a horizontal chip row and adds it to the caller's header
 * row, returning both so that the caller can fill in the chips.
 */
#include "app/devicebook/views/ChipStrip.hpp"

#include <QBoxLayout>
#include <QFrame>
#include <QScrollArea>

namespace quorvi::app {

ChipStrip addChipStrip(QWidget* header, QBoxLayout* row) {
    ChipStrip strip;
    strip.area = new QScrollArea(header);
    strip.area->setFrameShape(QFrame::NoFrame);
    strip.area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    strip.area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Lets the chip widget grow to the area's width, which gives the closing stretch room to push
    // the chips left.
    strip.area->setWidgetResizable(true);
    auto* chips = new QWidget(strip.area);
    strip.chips = new QHBoxLayout(chips);
    strip.chips->setContentsMargins(0, 0, 0, 0);
    strip.chips->setSpacing(6);
    strip.chips->addStretch(1);
    strip.area->setWidget(chips);
    row->addWidget(strip.area, 1, Qt::AlignVCenter);
    return strip;
}

}  // namespace quorvi::app
