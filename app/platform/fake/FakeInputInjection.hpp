// InputInjection that records each event ("key ffe3 down", "type 48 fc", "button 1 up",
// "motion 10,20", "warp 10,20") and answers as set.
#pragma once

#include "app/platform/InputInjection.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace quorvi::app::platform {

// Turns each request into a line of text that record appends to events; the answer is the accepts
// flag, so a refused event is logged too.
class FakeInputInjection final : public InputInjection {
public:
    bool key(std::uint32_t keysym, bool down) override {
        return record("key " + hex(keysym) + (down ? " down" : " up"));
    }
    bool type(std::span<const std::uint32_t> keysyms) override {
        std::string line = "type";
        // Keysyms 0x48 and 0xfc give "type 48 fc"; an empty span gives just "type".
        for (const auto k : keysyms) line += " " + hex(k);
        return record(line);
    }
    bool button(std::uint8_t b, bool down) override {
        return record("button " + std::to_string(b) + (down ? " down" : " up"));
    }
    bool motion(const Point& to) override { return record("motion " + point(to)); }
    bool warp(const Point& to) override {
        // Only warp moves the position that pointer reports, even when accepts is false; motion is
        // merely logged.
        at_ = to;
        return record("warp " + point(to));
    }
    std::optional<Point> pointer() override { return at_; }

    std::vector<std::string> events;
    bool accepts = true;

private:
    bool record(std::string line) {
        events.push_back(std::move(line));
        return accepts;
    }
    static std::string hex(std::uint32_t v) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%x", v);
        return buf;
    }
    static std::string point(const Point& p) {
        char buf[64];
        // Whole numbers print without decimals, so 10.0 gives "10"; past six significant digits
        // the text is rounded, so 1234567 becomes "1.23457e+06".
        std::snprintf(buf, sizeof buf, "%g,%g", p.x, p.y);
        return buf;
    }
    Point at_{};
};

}  // namespace quorvi::app::platform
