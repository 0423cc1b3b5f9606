/*
 * Tests an identifier from the narrowest rule to the broadest: exact lookup, known helper names,
 * then dotted prefixes.
 */
#include "app/sidechannels/audio/BundleMatch.hpp"

#include <algorithm>
#include <array>
#include <cctype>

namespace quorvi::app {

bool bundleMatches(std::optional<std::string_view> bundleID, const std::set<std::string>& sharedBundles) {
    if (!bundleID || bundleID->empty()) return false;
    const std::string_view id = *bundleID;
    if (sharedBundles.contains(std::string(id))) return true;
    if (sharedBundles.contains("com.tencent.xinWeChat")) {
        // Helper names match in any letter case; the prefix test after the loop uses the original
        // spelling.
        std::string lower(id);
        std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        static constexpr std::array helpers{"wechatappex", "weixinappex", "wechatplayer", "radiumwmpf"};
        for (const char* helper : helpers) {
            if (lower.find(helper) != std::string::npos) return true;
        }
        if (id.starts_with("com.tencent.weixin")) return true;
    }
    // With "org.app" shared, "org.app.helper" matches but "org.apple" does not, because a dot must
    // follow the prefix.
    return std::ranges::any_of(sharedBundles, [&](const std::string& shared) {
        return !shared.empty() && id.size() > shared.size() && id.starts_with(shared) && id[shared.size()] == '.';
    });
}

}  // namespace quorvi::app
