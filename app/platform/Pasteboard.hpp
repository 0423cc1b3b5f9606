// The system's general clipboard, as the copy actions use it.
#pragma once

#include <string>

namespace quorvi::app::platform {

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and puts one plain-text string on it.
    virtual void setPlainText(const std::string& text) = 0;
};

}  // namespace quorvi::app::platform
