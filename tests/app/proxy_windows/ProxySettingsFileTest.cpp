/*
 * Checks a small settings store against a real file in a temporary directory: choices written
 * through one object are read back through another, content that is not a boolean reads as absent,
 * and two threads writing different keys both keep theirs. The fixture makes a new directory for
 * each test and removes it afterwards, so a test starts with no settings file at all. Several
 * objects on one path stand for several proxies sharing the file.
 */
#include "app/proxy/ProxySettingsFile.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>
#include <vector>

namespace quorvi::app {
namespace {

class ProxySettingsFileTest : public ::testing::Test {
protected:
    ProxySettingsFileTest() {
        // mkdtemp writes the chosen name over the six X characters, so this must be a writable
        // array and not a pointer to a string literal.
        char pattern[] = "/tmp/proxy-settings-XXXXXX";
        dir_ = ::mkdtemp(pattern);
    }
    ~ProxySettingsFileTest() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path file() const { return dir_ / "proxy-settings.json"; }
    // The temporary stream closes at the end of the statement, so the whole text is in the file
    // before the next read.
    void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }

    std::filesystem::path dir_;
};

TEST_F(ProxySettingsFileTest, ChoicesSurviveAndEachKeyKeepsItsOwn) {
    ProxySettingsFile first(file());
    // No file exists yet; an absent choice is distinct from a stored false, which the last check
    // of this test reads back.
    EXPECT_EQ(first.get(ProxySettingsFile::kTitlebarDetached), std::nullopt);
    ASSERT_TRUE(first.set(ProxySettingsFile::kTitlebarDetached, true));
    ASSERT_TRUE(first.set(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts, false));
    ProxySettingsFile second(file());  // another proxy
    EXPECT_EQ(second.get(ProxySettingsFile::kTitlebarDetached), true);
    EXPECT_EQ(second.get(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts), false);
}

TEST_F(ProxySettingsFileTest, AnythingButABooleanReadsAsAbsent) {
    ProxySettingsFile settings(file());
    for (const char* text : {"", "not json", "[true]", R"({"quorvi.proxyTitlebarDetached": "true"})",
                             R"({"quorvi.proxyTitlebarDetached": 1})", R"({"quorvi.proxyTitlebarDetached": null})"}) {
        write(text);
        EXPECT_EQ(settings.get(ProxySettingsFile::kTitlebarDetached), std::nullopt) << text;
    }
    // An oversized file is not read.
    write(R"({"quorvi.proxyTitlebarDetached": true, "pad": ")" + std::string(100000, 'x') + "\"}");
    // The text is valid JSON with a true value, so its length alone makes the key read as absent.
    EXPECT_EQ(settings.get(ProxySettingsFile::kTitlebarDetached), std::nullopt);
    // A write over a malformed file starts afresh.
    write("{{{");
    ASSERT_TRUE(settings.set(ProxySettingsFile::kTitlebarDetached, true));
    EXPECT_EQ(settings.get(ProxySettingsFile::kTitlebarDetached), true);
}

TEST_F(ProxySettingsFileTest, ProxiesWritingAtOnceLoseNoKey) {
    std::vector<std::thread> writers;
    writers.emplace_back([&] {
        ProxySettingsFile own(file());
        // The last pass has i = 49, so this key ends as false and the other thread's key as true.
        // Opposite final values show up a key that was lost or mixed with the other.
        for (int i = 0; i < 50; ++i) own.set(ProxySettingsFile::kTitlebarDetached, i % 2 == 0);
    });
    writers.emplace_back([&] {
        ProxySettingsFile own(file());
        for (int i = 0; i < 50; ++i) own.set(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts, i % 2 == 1);
    });
    for (auto& w : writers) w.join();
    ProxySettingsFile settings(file());
    EXPECT_EQ(settings.get(ProxySettingsFile::kTitlebarDetached), false);
    EXPECT_EQ(settings.get(ProxySettingsFile::kFullDesktopCaptureSystemShortcuts), true);
}

}  // namespace
}  // namespace quorvi::app
