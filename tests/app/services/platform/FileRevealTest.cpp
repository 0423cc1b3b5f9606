// Showing the log file: org.freedesktop.FileManager1.ShowItems on the session bus (a
// python3-dbusmock file manager), else the folder handed to the opener program; documents go to
// the opener.
#include "app/platform/linux/DBusFileReveal.hpp"

#include "tests/app/services/support/DBusMock.hpp"
#include "tests/app/services/support/TempDir.hpp"

#include <gmock/gmock.h>

#include <sys/stat.h>

#include <chrono>
#include <thread>

namespace quorvi::app {
namespace {

using testing::readFile;
using testing::writeFile;

class FileRevealTest : public ::testing::Test {
protected:
    void SetUp() override {
        file_ = dir_ / "logs dir" / "quorvi.log";
        std::filesystem::create_directories(file_.parent_path());
        writeFile(file_, "a line\n");
        // The opener: writes its one argument to a file.
        opener_ = dir_ / "opener.sh";
        writeFile(opener_, "#!/bin/sh\nprintf '%s' \"$1\" > \"" + (dir_ / "opened").string() + ".tmp\" && mv \"" +
                               (dir_ / "opened").string() + ".tmp\" \"" + (dir_ / "opened").string() + "\"\n");
        ::chmod(opener_.c_str(), 0700);
    }

    // What the opener was given, once it ran (at most 20 s); empty when it never did.
    std::string opened() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!std::filesystem::exists(dir_ / "opened")) {
            if (std::chrono::steady_clock::now() > deadline) return {};
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return readFile(dir_ / "opened");
    }

    testing::TempDir dir_;
    std::filesystem::path file_;
    std::filesystem::path opener_;
};

TEST_F(FileRevealTest, TheFileManagerShowsTheFileSelected) {
    testing::DBusMock fileManager(dir_ / "filemanager.log", "org.freedesktop.FileManager1",
                                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    ASSERT_TRUE(fileManager.start({{"ShowItems", "ass", "", ""}}));
    platform::DBusFileReveal reveal(opener_.string());
    reveal.showItem(file_);
    const auto calls = fileManager.calls({"ShowItems"});
    ASSERT_EQ(calls.size(), 1u);
    // The path as a file URI, its blank escaped.
    EXPECT_THAT(calls[0], ::testing::HasSubstr("file://" + (dir_ / "logs%20dir" / "quorvi.log").string()));
    EXPECT_FALSE(std::filesystem::exists(dir_ / "opened")) << "the opener is not asked as well";
}

TEST_F(FileRevealTest, WithoutAFileManagerTheFolderIsOpened) {
    platform::DBusFileReveal reveal(opener_.string());
    reveal.showItem(file_);
    EXPECT_EQ(opened(), file_.parent_path().string());
}

TEST_F(FileRevealTest, AFolderGoesToTheOpener) {
    platform::DBusFileReveal reveal(opener_.string());
    reveal.openFolder(file_.parent_path());
    EXPECT_EQ(opened(), file_.parent_path().string());
}

// A document goes to the opener as it is, not through the file manager.
TEST_F(FileRevealTest, ADocumentGoesToTheOpener) {
    testing::DBusMock fileManager(dir_ / "filemanager.log", "org.freedesktop.FileManager1",
                                  "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1");
    ASSERT_TRUE(fileManager.start({{"ShowItems", "ass", "", ""}}));
    platform::DBusFileReveal reveal(opener_.string());
    reveal.openDocument(file_);
    EXPECT_EQ(opened(), file_.string());
    EXPECT_TRUE(fileManager.calls({"ShowItems"}).empty());
}

}  // namespace
}  // namespace quorvi::app
