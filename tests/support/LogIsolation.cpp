// The program's shared logger (which L10n::f writes its debug lines to) writes into a folder of the
// program's own, never the user's: set while the program loads, before any logger exists.
#include <cstdlib>
#include <system_error>
#include <filesystem>
#include <string>

namespace {

std::string stateFolder;

const bool isolated = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-test-state-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    ::setenv("XDG_STATE_HOME", pattern.c_str(), 1);
    stateFolder = pattern;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(stateFolder, ignored);
    });
    return true;
}();

}  // namespace
