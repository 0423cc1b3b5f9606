// A clipboard in memory: what was put on it, and how often.
#pragma once

#include "app/platform/Pasteboard.hpp"

#include <optional>
#include <string>

namespace quorvi::app::platform {

class FakePasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override {
        ++writes;
        this->text = text;
    }

    std::optional<std::string> text;
    int writes = 0;
};

}  // namespace quorvi::app::platform
