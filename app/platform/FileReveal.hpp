// Shows a file or a folder in the user's file manager, or opens a document.
#pragma once

#include <filesystem>

namespace quorvi::app::platform {

class FileReveal {
public:
    virtual ~FileReveal() = default;
    // A file manager window with the file selected.
    virtual void showItem(const std::filesystem::path& file) = 0;
    // The folder opened in the file manager.
    virtual void openFolder(const std::filesystem::path& folder) = 0;
    // The file opened in the application the desktop has for its type.
    virtual void openDocument(const std::filesystem::path& file) = 0;
};

}  // namespace quorvi::app::platform
