// The desktop's file manager through org.freedesktop.FileManager1 on the session bus; where no
// file manager answers there, `xdg-open` of the folder. Documents open through `xdg-open`.
#pragma once

#include "app/platform/FileReveal.hpp"

#include <string>

namespace quorvi::app::platform {

class DBusFileReveal final : public FileReveal {
public:
    // `xdgOpen`: the program that opens a folder or a document (the tests point it elsewhere).
    explicit DBusFileReveal(std::string xdgOpen = "xdg-open");
    void showItem(const std::filesystem::path& file) override;
    void openFolder(const std::filesystem::path& folder) override;
    void openDocument(const std::filesystem::path& file) override;

private:
    std::string xdgOpen_;
};

}  // namespace quorvi::app::platform
