// Helpers of the localisation tests: a language set for one test, the shipped text tables read
// from the source tree (the oracle for what the embedded tables serve), and a log folder of the
// program's own.
#pragma once

#include "app/l10n/AppLanguage.hpp"
#include "app/l10n/L10nLockStore.hpp"
#include "app/l10n/L10nTables.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include <unistd.h>

namespace quorvi::app::l10ntest {

// Sets the process's language for the scope and puts the previous choice back.
class LanguageScope {
public:
    explicit LanguageScope(AppLanguage language) : previous_(L10nLockStore::shared().selection()) {
        L10nLockStore::shared().setSelection(language);
    }
    explicit LanguageScope(ResolvedLanguage language)
        : LanguageScope(static_cast<AppLanguage>(static_cast<int>(language) + 1)) {}
    ~LanguageScope() { L10nLockStore::shared().setSelection(previous_); }
    LanguageScope(const LanguageScope&) = delete;
    LanguageScope& operator=(const LanguageScope&) = delete;

private:
    AppLanguage previous_;
};

inline std::filesystem::path sourceDir() { return QUORVI_SOURCE_DIR; }

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// One shipped table ("en", "ja", ...) from app/resources/l10n, as a map.
inline std::map<std::string, std::string> shippedTable(std::string_view code) {
    const auto pairs = readTextTable(readFile(sourceDir() / "app/resources/l10n" / (std::string(code) + ".json")));
    EXPECT_TRUE(pairs.has_value()) << code;
    if (!pairs) return {};
    return {pairs->begin(), pairs->end()};
}

// True when the UTF-8 text holds a CJK ideograph or a full-width form.
inline bool hasCjk(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        char32_t cp = byte;
        std::size_t length = 1;
        if (byte >= 0xF0) {
            length = 4;
            cp = byte & 0x07;
        } else if (byte >= 0xE0) {
            length = 3;
            cp = byte & 0x0F;
        } else if (byte >= 0xC0) {
            length = 2;
            cp = byte & 0x1F;
        }
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        }
        if ((cp >= 0x3000 && cp <= 0x9FFF) || (cp >= 0xFF00 && cp <= 0xFFEF) || (cp >= 0x20000 && cp <= 0x2FFFF)) {
            return true;
        }
        i += length;
    }
    return false;
}

// Some checks need a fresh process (Qt reads the environment once; the tables are built once):
// this program run again with a clean environment plus `environment` and only the tests of
// `filter`, which run when kSelfRunVariable is set. Its output, or what went wrong.
inline constexpr const char* kSelfRunVariable = "QUORVI_L10N_SELF_RUN";

inline std::string runSelf(const std::string& filter, const std::vector<std::string>& environment) {
    std::array<char, 4096> self{};
    const ssize_t length = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
    if (length <= 0) return "no /proc/self/exe";
    std::string command = "env -i " + std::string(kSelfRunVariable) + "=1";
    for (const char* keep : {"PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "XDG_STATE_HOME"}) {
        if (const char* value = std::getenv(keep)) command += " " + std::string(keep) + "='" + value + "'";
    }
    for (const auto& assignment : environment) command += " " + assignment;
    command += " '" + std::string(self.data(), static_cast<std::size_t>(length)) + "' --gtest_filter=" + filter + " 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe) return "popen failed";
    std::string output;
    std::array<char, 512> buffer{};
    while (std::fgets(buffer.data(), buffer.size(), pipe.get()) != nullptr) output += buffer.data();
    return output;
}

}  // namespace quorvi::app::l10ntest
