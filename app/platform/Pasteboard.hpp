// The system's general clipboard, as the copy actions and the paste of dropped files use it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace quorvi::app::platform {

// Everything the clipboard offers: each format's type and bytes, in the order offered.
struct PasteboardContents {
    std::vector<std::pair<std::string, std::string>> items;

    bool operator==(const PasteboardContents&) const = default;
};

class Pasteboard {
public:
    virtual ~Pasteboard() = default;
    // Clears the clipboard and puts one plain-text string on it.
    virtual void setPlainText(const std::string& text) = 0;
    // Clears the clipboard and puts the files on it as file URLs (absolute paths given).
    virtual void setFileURLs(const std::vector<std::string>& paths) = 0;
    // What the clipboard holds now, to be put back later.
    virtual PasteboardContents contents() const = 0;
    // Clears the clipboard and puts the contents back as they were read.
    virtual void setContents(const PasteboardContents& contents) = 0;
};

}  // namespace quorvi::app::platform
