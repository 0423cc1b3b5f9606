/*
 * Scans the screens once and keeps the size with the greatest area.
 */
#include "app/main/LargestScreen.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cstdint>

namespace quorvi::app {

video::PixelSize largestScreen() {
    video::PixelSize largest;
    for (const QScreen* screen : QGuiApplication::screens()) {
        const QSize size = screen->size();
        // Widening before multiplying avoids int overflow; the strict comparison keeps the first
        // of equals.
        if (std::int64_t{size.width()} * size.height() > std::int64_t{largest.width} * largest.height)
            largest = {size.width(), size.height()};
    }
    return largest;
}

}  // namespace quorvi::app
