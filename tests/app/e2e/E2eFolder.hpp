// A temporary folder for one end-to-end test, removed with it.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace quorvi::app::testing {

class E2eFolder {
public:
    E2eFolder() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-app-e2e.XXXXXX").string();
        // mkdtemp() writes the chosen name over the six X's in place, hence the mutable string. If
        // it fails, `path_` stays empty.
        if (::mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~E2eFolder() {
        std::error_code ignored;
        if (!path_.empty()) {
            // The error_code overload reports a failed removal without throwing, which a
            // destructor must not do.
            std::filesystem::remove_all(path_, ignored);
        }
    }
    // A copy would remove the same folder a second time, possibly while the other still uses it.
    E2eFolder(const E2eFolder&) = delete;
    E2eFolder& operator=(const E2eFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace quorvi::app::testing
