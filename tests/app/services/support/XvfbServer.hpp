// An Xvfb X server of its own for one test, on a display number it picks itself (-displayfd),
// listening on no TCP port. Ended with the object.
#pragma once

#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace quorvi::app::testing {

class XvfbServer {
public:
    XvfbServer()
        : process_(std::make_unique<nettest::LineProcess>(std::vector<std::string>{
              "Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"})) {
        auto number = process_->read_line(std::chrono::seconds(20));
        if (number && !number->empty()) display_ = ":" + *number;
    }
    // ":N", or empty when the server did not come up (the test then fails saying so).
    const std::string& display() const { return display_; }

private:
    std::unique_ptr<nettest::LineProcess> process_;
    std::string display_;
};

}  // namespace quorvi::app::testing
