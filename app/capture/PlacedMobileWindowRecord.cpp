/*
 * Turns placed-window records into JSON text and back, and keeps that text in one ledger file.
 * Saving rewrites the full set of records each time, and saving none deletes the file. Loading
 * checks the file's kind and size before reading it, then decodes all or nothing, so callers get
 * either a complete, non-empty list or no list. The ledger object holds only the path, so nothing
 * is cached between calls.
 */
#include "app/capture/PlacedMobileWindowRecord.hpp"

#include "app/support/AtomicFile.hpp"
#include "app/support/JsonStrict.hpp"

#include <fstream>
#include <sstream>
#include <system_error>

namespace quorvi::app {
namespace {

// An array of flat objects.
constexpr std::size_t kLedgerDepth = 2;
// Far above any number of windows one person has placed; a larger file is not ours.
constexpr std::uintmax_t kMaxLedgerBytes = 4 * 1024 * 1024;

// Fills a local record key by key and stops at the first one that fails, so a half-filled record
// never leaves this function. The key names must match those written by encodePlacedMobileWindows.
std::optional<PlacedMobileWindowRecord> decodeRecord(const json::Json& o) {
    if (!o.is_object()) return std::nullopt;
    PlacedMobileWindowRecord r;
    const bool ok = json::required(o, "windowID", r.windowID) && json::required(o, "pid", r.pid) &&
                    json::required(o, "bundleID", r.bundleID) && json::required(o, "title", r.title) &&
                    json::required(o, "originalX", r.originalX) && json::required(o, "originalY", r.originalY) &&
                    json::required(o, "originalWidth", r.originalWidth) &&
                    json::required(o, "originalHeight", r.originalHeight) &&
                    json::required(o, "wasFullScreen", r.wasFullScreen) &&
                    json::required(o, "wasMinimized", r.wasMinimized) &&
                    json::required(o, "appliedZoomSteps", r.appliedZoomSteps) &&
                    json::required(o, "placedWidth", r.placedWidth) &&
                    json::required(o, "placedHeight", r.placedHeight) &&
                    json::optional(o, "hasPlacedGeometry", r.hasPlacedGeometry) &&
                    json::optional(o, "userOverridden", r.userOverridden) &&
                    json::required(o, "updatedAtEpochSec", r.updatedAtEpochSec);
    if (!ok) return std::nullopt;
    return r;
}

}  // namespace

std::string encodePlacedMobileWindows(const std::vector<PlacedMobileWindowRecord>& records) {
    json::Json array = json::Json::array();
    for (const PlacedMobileWindowRecord& r : records) {
        json::Json o = {{"windowID", r.windowID},
                        {"pid", r.pid},
                        {"bundleID", r.bundleID},
                        {"title", r.title},
                        {"originalX", r.originalX},
                        {"originalY", r.originalY},
                        {"originalWidth", r.originalWidth},
                        {"originalHeight", r.originalHeight},
                        {"wasFullScreen", r.wasFullScreen},
                        {"wasMinimized", r.wasMinimized},
                        {"appliedZoomSteps", r.appliedZoomSteps},
                        {"placedWidth", r.placedWidth},
                        {"placedHeight", r.placedHeight},
                        {"updatedAtEpochSec", r.updatedAtEpochSec}};
        // Written only when set, so that unset and false stay distinct after a round trip.
        if (r.hasPlacedGeometry) o["hasPlacedGeometry"] = *r.hasPlacedGeometry;
        if (r.userOverridden) o["userOverridden"] = *r.userOverridden;
        array.push_back(std::move(o));
    }
    // With the replace handler, a title holding invalid UTF-8 is written with replacement
    // characters; the default handler would throw and the ledger would not be saved.
    return array.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
}

std::optional<std::vector<PlacedMobileWindowRecord>> decodePlacedMobileWindows(std::string_view text) {
    const std::optional<json::Json> parsed = json::parse(text, kLedgerDepth);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<PlacedMobileWindowRecord> records;
    records.reserve(parsed->size());
    for (const json::Json& element : *parsed) {
        std::optional<PlacedMobileWindowRecord> record = decodeRecord(element);
        // Records already decoded are dropped too: two good elements followed by a bad one give no
        // list, not a list of two.
        if (!record) return std::nullopt;
        records.push_back(std::move(*record));
    }
    return records;
}

// Pass every window still placed, not just the changed one, since the previous contents are
// replaced. With no records the result is true even if the deletion failed, because remove()
// swallows the error.
bool PlacedMobileWindowLedger::save(const std::vector<PlacedMobileWindowRecord>& records) const {
    if (records.empty()) {
        remove();
        return true;
    }
    return writeFileAtomically(file_, encodePlacedMobileWindows(records));
}

std::optional<std::vector<PlacedMobileWindowRecord>> PlacedMobileWindowLedger::load() const {
    std::error_code ec;
    // The error_code overloads report a missing or inaccessible file through their result instead
    // of throwing.
    if (!std::filesystem::is_regular_file(file_, ec)) return std::nullopt;
    const std::uintmax_t size = std::filesystem::file_size(file_, ec);
    // Checked before reading, so an oversized file is never pulled into memory.
    if (ec || size > kMaxLedgerBytes) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    std::optional<std::vector<PlacedMobileWindowRecord>> records = decodePlacedMobileWindows(text.str());
    // A valid but empty array counts as no ledger, so a returned list has at least one record.
    if (!records || records->empty()) return std::nullopt;
    return records;
}

// Deleting a file that is already gone is no error, so this can be called repeatedly.
void PlacedMobileWindowLedger::remove() const {
    std::error_code ignored;
    std::filesystem::remove(file_, ignored);
}

}  // namespace quorvi::app
