// The general clipboard through Qt's (the X CLIPBOARD selection, owned by this process).
#pragma once

#include "app/platform/Pasteboard.hpp"

#include <QMetaObject>

namespace quorvi::app::platform {

class QtPasteboard final : public Pasteboard {
public:
    // On the GUI thread, with the application object made.
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    void setPlainText(const std::string& text) override;
    // As URLs, and in the form file managers paste as a copy (x-special/gnome-copied-files).
    void setFileURLs(const std::vector<std::string>& paths) override;
    PasteboardContents contents() const override;
    void setContents(const PasteboardContents& contents) override;
    // Our writes count at once; Qt's change signal only while another program owns the
    // clipboard (Qt also signals our own writes, later).
    std::uint64_t changeCount() const override { return changes_; }
    std::vector<std::string> types() const override;
    std::optional<std::string> data(const std::string& type) const override;
    std::optional<std::string> plainText() const override;

private:
    std::uint64_t changes_ = 0;
    QMetaObject::Connection watch_;
};

}  // namespace quorvi::app::platform
