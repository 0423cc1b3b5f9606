// Temporary folders for the drag-out tests: a root on the disk (a drop folder, the inbox and the
// home with its Downloads) and one on /dev/shm for an inbox on another file system. HOME and
// XDG_CONFIG_HOME point into the root while a test runs.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace quorvi::app::testing {

class DragOutTestFolders {
public:
    DragOutTestFolders() {
        root = makeTemp(std::filesystem::temp_directory_path());
        shm = makeTemp("/dev/shm");
        home = root / "home";
        std::filesystem::create_directories(home);
        std::filesystem::create_directories(root / "config");
        savedHome_ = std::getenv("HOME") != nullptr ? std::getenv("HOME") : "";
        if (const char* config = std::getenv("XDG_CONFIG_HOME")) savedConfig_ = config;
        ::setenv("HOME", home.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    }
    ~DragOutTestFolders() {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
        std::filesystem::remove_all(shm, ignored);
        ::setenv("HOME", savedHome_.c_str(), 1);
        if (savedConfig_) ::setenv("XDG_CONFIG_HOME", savedConfig_->c_str(), 1);
        else ::unsetenv("XDG_CONFIG_HOME");
    }

    // A finished inbox file: <base>/inbox/<blobID>/<name> holding `content`.
    std::filesystem::path inboxFile(const std::string& blobID, const std::string& name, const std::string& content,
                                    bool onShm = false) const {
        const auto folder = (onShm ? shm : root) / "inbox" / blobID;
        std::filesystem::create_directories(folder);
        write(folder / name, content);
        return folder / name;
    }
    std::filesystem::path folder(const std::string& name) const {
        std::filesystem::create_directories(root / name);
        return root / name;
    }
    std::filesystem::path downloads() const { return home / "Downloads"; }

    static void write(const std::filesystem::path& path, const std::string& content) {
        std::ofstream out(path, std::ios::binary);
        out << content;
    }
    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    std::filesystem::path root;
    std::filesystem::path shm;
    std::filesystem::path home;

private:
    static std::filesystem::path makeTemp(const std::filesystem::path& base) {
        std::string pattern = (base / "dragout-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp in " << base;
        return pattern;
    }
    std::string savedHome_;
    std::optional<std::string> savedConfig_;
};

}  // namespace quorvi::app::testing
