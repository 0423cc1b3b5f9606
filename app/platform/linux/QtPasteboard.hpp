// The general clipboard through Qt's (the X CLIPBOARD selection, owned by this process).
#pragma once

#include "app/platform/Pasteboard.hpp"

namespace quorvi::app::platform {

class QtPasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override;
};

}  // namespace quorvi::app::platform
