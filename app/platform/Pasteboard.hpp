// The system's general clipboard, as the copy actions and the paste of dropped files use it.
#pragma once

#include <cstdint>
#include <optional>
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
    // Grows by at least one with every change of the clipboard: ours at once, another
    // program's when it takes the clipboard over.
    virtual std::uint64_t changeCount() const = 0;
    // The MIME types the clipboard offers now.
    virtual std::vector<std::string> types() const = 0;
    // The bytes of one type; nothing when the clipboard does not offer it.
    virtual std::optional<std::string> data(const std::string& type) const = 0;
    // The clipboard's text in UTF-8; nothing when it holds none.
    virtual std::optional<std::string> plainText() const = 0;
};

}  // namespace quorvi::app::platform
