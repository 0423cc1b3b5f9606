/*
 * Checks how the xdg functions choose folders from environment variables and which folder they
 * accept for private temporary files. Each test gets a fresh temporary root, sets variables
 * through ScopedEnv and then asks the xdg functions, whose answers must follow a variable changed
 * later in the same test. TearDown removes the root, and ScopedEnv puts the environment back when
 * the fixture is destroyed. The environment belongs to the whole process, so a test must not run
 * beside another thread that uses it.
 */
#include "app/support/XdgPaths.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace quorvi::app {
namespace {

// Sets environment variables for one test and puts the former values back afterwards.
class ScopedEnv {
public:
    void set(const char* name, std::optional<std::string> value) {
        // Only the first set of a name saves, so a second one cannot replace the former value with
        // the test's own.
        if (!saved_.contains(name)) {
            // Null means unset and is kept as nullopt, apart from an empty string. The text is
            // copied because a later setenv can invalidate the pointer.
            const char* old = std::getenv(name);
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        for (const auto& [name, value] : saved_) {
            if (value) {
                ::setenv(name.c_str(), value->c_str(), 1);
            } else {
                ::unsetenv(name.c_str());
            }
        }
    }

private:
    std::map<std::string, std::optional<std::string>> saved_;
};

class XdgPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorvi-xdg-XXXXXX").string();
        // mkdtemp replaces the X's inside pattern itself, so root is taken from it only after the
        // call.
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(root); }
    std::filesystem::path root;
    ScopedEnv env;
};

TEST_F(XdgPathsTest, FoldersFollowTheVariablesElseTheHome) {
    env.set("HOME", (root / "home").string());
    env.set("XDG_CONFIG_HOME", std::nullopt);
    // A relative path is passed over, so logDir falls back to .local/state under HOME.
    env.set("XDG_STATE_HOME", "relative/ignored");
    env.set("QUORVI_CONFIG_DIR", std::nullopt);
    EXPECT_EQ(xdg::configDir(), root / "home/.config/quorvi");
    EXPECT_EQ(xdg::settingsFile(), root / "home/.config/quorvi/settings.json");
    EXPECT_EQ(xdg::logDir(), root / "home/.local/state/quorvi");
    env.set("XDG_CONFIG_HOME", (root / "cfg").string());
    env.set("XDG_STATE_HOME", (root / "state").string());
    EXPECT_EQ(xdg::settingsFile(), root / "cfg/quorvi/settings.json");
    EXPECT_EQ(xdg::logDir(), root / "state/quorvi");
    // Beside the core's identity.json.
    env.set("QUORVI_CONFIG_DIR", (root / "core-config").string());
    EXPECT_EQ(xdg::settingsFile(), root / "core-config/settings.json");
    // Blanks count as unset: the settings go back to following XDG_CONFIG_HOME.
    env.set("QUORVI_CONFIG_DIR", "  ");
    EXPECT_EQ(xdg::settingsFile(), root / "cfg/quorvi/settings.json");
}

TEST_F(XdgPathsTest, PrivateTempDirIsMadeClosedUnderTheRuntimeDir) {
    env.set("XDG_RUNTIME_DIR", root.string());
    const auto dir = xdg::privateTempDir();
    ASSERT_TRUE(dir.has_value());
    EXPECT_EQ(*dir, root / "quorvi");
    struct stat st {};
    // lstat does not follow links, so a link in the folder's place would be examined itself.
    ASSERT_EQ(::lstat(dir->c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, ::getuid());
}

TEST_F(XdgPathsTest, OpenOrLinkedRuntimeFolderIsRefusedForAPrivateOne) {
    struct Case {
        const char* what;
        std::function<void(const std::filesystem::path&)> plant;
    };
    // chmod repeats the mode because the umask cuts the one given to mkdir. The linked folder is
    // 0700 itself, so its mode gives no ground for refusal; the link does.
    const Case cases[] = {
        {"open to others", [](const std::filesystem::path& p) { ::mkdir(p.c_str(), 0777); ::chmod(p.c_str(), 0777); }},
        {"a link to a folder", [this](const std::filesystem::path& p) {
             std::filesystem::create_directory(root / "elsewhere");
             ::chmod((root / "elsewhere").c_str(), 0700);
             std::filesystem::create_directory_symlink(root / "elsewhere", p);
         }},
        {"a file", [](const std::filesystem::path& p) { std::ofstream(p) << "x"; }},
    };
    std::optional<std::filesystem::path> fallback;
    for (const Case& c : cases) {
        const auto runtime = root / c.what;
        std::filesystem::create_directories(runtime);
        env.set("XDG_RUNTIME_DIR", runtime.string());
        c.plant(runtime / "quorvi");
        const auto dir = xdg::privateTempDir();
        ASSERT_TRUE(dir.has_value()) << c.what;
        EXPECT_NE(*dir, runtime / "quorvi") << c.what;
        EXPECT_TRUE(xdg::isPrivateDir(*dir)) << c.what;
        fallback = dir;
    }
    std::filesystem::remove_all(*fallback);
}

}  // namespace
}  // namespace quorvi::app
