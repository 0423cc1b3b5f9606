// The ledger of placed windows: its strict text and its file, present exactly while a window is placed.
#include "app/capture/PlacedMobileWindowRecord.hpp"

#include "tests/support/TempDir.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <sys/stat.h>

namespace quorvi::app {
namespace {

namespace fs = std::filesystem;

// Only the id varies between records. The values are picked to strain the text form: a negative
// fractional position, a title with a character beyond ASCII, and negative zoom steps.
// userOverridden stays unset, so tests can see how an absent optional is written.
PlacedMobileWindowRecord record(std::uint32_t id) {
    return PlacedMobileWindowRecord{.windowID = id,
                                    .pid = 4242,
                                    .bundleID = "org.gnome.Terminal",
                                    .title = "shell \xe2\x80\x94 1",
                                    .originalX = -10.5,
                                    .originalY = 100,
                                    .originalWidth = 800,
                                    .originalHeight = 600,
                                    .wasMinimized = true,
                                    .appliedZoomSteps = -2,
                                    .placedWidth = 430,
                                    .placedHeight = 764,
                                    .hasPlacedGeometry = true,
                                    .updatedAtEpochSec = 1'800'000'000};
}

// The temporary stream closes at the end of the statement, so the text is on disk before the
// caller goes on. It does not create folders and reports no error.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class PlacedMobileWindowLedgerTest : public testing::Test {
protected:
    test::TempDir dir;
    // The ledger sits in a subfolder that the fixture does not create, so save has to make it. dir
    // must be declared before ledger, whose path is built from it.
    PlacedMobileWindowLedger ledger{dir / "quorvi" / "placed-mobile-windows.json"};
};

// The two records differ in their optional fields: the first has only hasPlacedGeometry, the
// second only userOverridden. Each key is thus seen both present and absent.
TEST_F(PlacedMobileWindowLedgerTest, RecordsRoundTripThroughAPrivateFile) {
    PlacedMobileWindowRecord overridden = record(7);
    overridden.userOverridden = true;
    overridden.hasPlacedGeometry.reset();
    const std::vector<PlacedMobileWindowRecord> records{record(5), overridden};
    ASSERT_TRUE(ledger.save(records));
    EXPECT_EQ(ledger.load(), records);
    struct stat st{};
    ASSERT_EQ(::stat(ledger.file().c_str(), &st), 0);
    // The mask drops the file type bits, leaving read and write for the owner and nothing for
    // anyone else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // Unset optional keys are left out of the text.
    std::ifstream in(ledger.file());
    // The raw text is parsed here because load alone could not tell a key left out from one
    // written in some other way that decodes to unset.
    const auto saved = nlohmann::json::parse(in);
    EXPECT_FALSE(saved[1].contains("hasPlacedGeometry"));
    EXPECT_TRUE(saved[1]["userOverridden"]);
    EXPECT_FALSE(saved[0].contains("userOverridden"));
}

// Saving an empty list deletes the file and succeeds even when there is none. Loading then gives
// no value, not an empty list, so callers must handle nullopt as the normal idle state.
TEST_F(PlacedMobileWindowLedgerTest, NoRecordsMeansNoFile) {
    ASSERT_TRUE(ledger.save({record(5)}));
    ASSERT_TRUE(fs::exists(ledger.file()));
    EXPECT_TRUE(ledger.save({}));
    EXPECT_FALSE(fs::exists(ledger.file()));
    // Also with no file to delete.
    EXPECT_TRUE(ledger.save({}));
    EXPECT_EQ(ledger.load(), std::nullopt);
}

TEST_F(PlacedMobileWindowLedgerTest, AnUnwritablePlaceFailsTheSave) {
    // The ledger's folder is a plain file.
    write(dir / "quorvi", "not a folder");
    EXPECT_FALSE(ledger.save({record(5)}));
    EXPECT_EQ(ledger.load(), std::nullopt);
}

TEST_F(PlacedMobileWindowLedgerTest, AnElementWithoutTheOptionalKeysDecodes) {
    // userOverridden is already missing from the encoded element because the record never set it,
    // so erasing one key leaves both optionals out.
    auto element = nlohmann::json::parse(encodePlacedMobileWindows({record(5)}))[0];
    element.erase("hasPlacedGeometry");
    const auto decoded = decodePlacedMobileWindows(nlohmann::json::array({element}).dump());
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 1u);
    EXPECT_EQ((*decoded)[0].hasPlacedGeometry, std::nullopt);
    EXPECT_EQ((*decoded)[0].userOverridden, std::nullopt);
    EXPECT_EQ((*decoded)[0].appliedZoomSteps, -2);
}

// Decoding is all or nothing: one bad element discards its good neighbours too. Each required key
// is tried once missing, with the bad element last, and once null, with it first, so the position
// does not matter.
TEST_F(PlacedMobileWindowLedgerTest, OneBadElementAndNothingDecodes) {
    const auto good = nlohmann::json::parse(encodePlacedMobileWindows({record(5)}))[0];
    for (const char* key : {"windowID", "pid", "bundleID", "title", "originalX", "originalY", "originalWidth",
                            "originalHeight", "wasFullScreen", "wasMinimized", "appliedZoomSteps", "placedWidth",
                            "placedHeight", "updatedAtEpochSec"}) {
        auto bad = good;
        bad.erase(key);
        EXPECT_FALSE(decodePlacedMobileWindows(nlohmann::json::array({good, bad}).dump())) << key;
        bad = good;
        bad[key] = nullptr;
        EXPECT_FALSE(decodePlacedMobileWindows(nlohmann::json::array({bad, good}).dump())) << key;
    }
    // The numbers sit just past their limits: 4294967296 is one more than an unsigned 32-bit id
    // holds, and 2147483648 one more than a signed 32-bit pid. The optional keys may be absent,
    // but when present they must be booleans.
    const std::vector<std::pair<const char*, nlohmann::json>> wrongTypes{
        {"windowID", -1},          {"windowID", 4294967296},  {"pid", 2147483648},  {"pid", "12"},
        {"originalX", "1"},        {"wasMinimized", 1},       {"appliedZoomSteps", 1.5},
        {"hasPlacedGeometry", 1},  {"userOverridden", "yes"}, {"updatedAtEpochSec", 1.25}};
    for (const auto& [key, value] : wrongTypes) {
        auto bad = good;
        bad[key] = value;
        EXPECT_FALSE(decodePlacedMobileWindows(nlohmann::json::array({good, bad}).dump())) << key << value;
    }
    for (const char* text : {"{}", "[1]", "[[]]", "null", "", "[", "\xff"})
        EXPECT_FALSE(decodePlacedMobileWindows(text)) << text;
}

// Loading never deletes or repairs what it cannot read. An empty array also loads as nothing,
// which matches save never leaving a file for an empty list.
TEST_F(PlacedMobileWindowLedgerTest, AFileThatIsNoLedgerStaysAndLoadsNothing) {
    // The folder has to exist first, as the write helper cannot create it.
    fs::create_directories(ledger.file().parent_path());
    write(ledger.file(), R"([{"windowID":5}])");
    EXPECT_EQ(ledger.load(), std::nullopt);
    EXPECT_TRUE(fs::exists(ledger.file()));
    write(ledger.file(), "[]");
    EXPECT_EQ(ledger.load(), std::nullopt);
    // Deeply nested: rejected without keeping it.
    write(ledger.file(), std::string(200000, '[') + std::string(200000, ']'));
    EXPECT_EQ(ledger.load(), std::nullopt);
    // A folder in its place.
    fs::remove(ledger.file());
    // On Linux a folder can be opened for reading and fails only at the read, so load has to cope
    // with a failure after a successful open.
    fs::create_directory(ledger.file());
    EXPECT_EQ(ledger.load(), std::nullopt);
}

}  // namespace
}  // namespace quorvi::app
