// The font-zoom book: which applications zoom with Ctrl+= and Ctrl+-, their remembered steps, and
// the text of mobile-zoom.json.
#include "app/capture/VirtualDisplayManagerApi.hpp"

#include "app/support/JsonStrict.hpp"

#include <algorithm>

namespace quorvi::app {
namespace {

// The book is one object of two flat maps: nothing in it nests deeper.
constexpr std::size_t kBookDepth = 2;

bool readSteps(const json::Json& object, std::string_view key, std::map<std::string, std::int32_t>& out) {
    const json::Json* value = json::member(object, key);
    if (value == nullptr || !value->is_object()) return false;
    for (const auto& [bundleID, steps] : value->items()) {
        std::int32_t n = 0;
        if (!json::read(steps, n)) return false;
        out[bundleID] = n;
    }
    return true;
}

}  // namespace

const std::set<std::string>& MobileZoomBook::supportedBundleIDs() {
    static const std::set<std::string> ids{
        // As known on the other desktop the clients also come from.
        "com.mitchellh.ghostty", "com.apple.Terminal", "com.googlecode.iterm2", "com.microsoft.VSCode",
        "com.todesktop.230313mzl4w4u92", "dev.zed.Zed",
        // The desktop ids (or window classes) of terminals and editors here that zoom the same way.
        "org.gnome.Terminal", "org.gnome.Ptyxis", "org.gnome.TextEditor", "code", "Code", "zed",
        "ghostty"};
    return ids;
}

std::int32_t MobileZoomBook::targetSteps(const std::string& bundleID, std::string_view deviceKind) const {
    if (!supportedBundleIDs().contains(bundleID)) return 0;
    const bool tablet = deviceKind == "tablet";
    const auto& remembered = tablet ? tabletSteps : phoneSteps;
    const auto found = remembered.find(bundleID);
    if (found != remembered.end()) return found->second;
    return tablet ? defaultTabletSteps : defaultPhoneSteps;
}

void MobileZoomBook::recordSteps(std::int32_t steps, const std::string& bundleID, std::string_view deviceKind) {
    if (!supportedBundleIDs().contains(bundleID)) return;
    (deviceKind == "tablet" ? tabletSteps : phoneSteps)[bundleID] = std::clamp(steps, kMinSteps, kMaxSteps);
}

std::string MobileZoomBook::encode() const {
    const json::Json book = {{"phoneSteps", phoneSteps},
                             {"tabletSteps", tabletSteps},
                             {"defaultPhoneSteps", defaultPhoneSteps},
                             {"defaultTabletSteps", defaultTabletSteps}};
    return book.dump(2, ' ', false, json::Json::error_handler_t::replace) + "\n";
}

std::optional<MobileZoomBook> MobileZoomBook::decode(std::string_view text) {
    const std::optional<json::Json> parsed = json::parse(text, kBookDepth);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    MobileZoomBook book;
    if (!readSteps(*parsed, "phoneSteps", book.phoneSteps) || !readSteps(*parsed, "tabletSteps", book.tabletSteps) ||
        !json::required(*parsed, "defaultPhoneSteps", book.defaultPhoneSteps) ||
        !json::required(*parsed, "defaultTabletSteps", book.defaultTabletSteps))
        return std::nullopt;
    return book;
}

}  // namespace quorvi::app
