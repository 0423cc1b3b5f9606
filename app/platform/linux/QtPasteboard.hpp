// The general clipboard through Qt's (the X CLIPBOARD selection, owned by this process).
#pragma once

#include "app/platform/Pasteboard.hpp"

namespace quorvi::app::platform {

class QtPasteboard final : public Pasteboard {
public:
    void setPlainText(const std::string& text) override;
    // As URLs, and in the form file managers paste as a copy (x-special/gnome-copied-files).
    void setFileURLs(const std::vector<std::string>& paths) override;
    PasteboardContents contents() const override;
    void setContents(const PasteboardContents& contents) override;
};

}  // namespace quorvi::app::platform
