/*
 * Decides how windows relate to shared applications, using only the arguments and constant tables,
 * with no state kept between calls. A window's owner is first mapped to a shared bundle id, by the
 * id itself or by its process. Separate tests then judge whether the window is a normal one and
 * which candidate represents the application. Titles are trimmed before they are compared, and
 * generic ones give way to better sources.
 */
#include "app/sharing/WindowClassification.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>

namespace quorvi::app::sharing {
namespace {

// An outside messaging application whose windows come from several helper processes.
const std::string kMessagingBundle = "com.tencent.xinWeChat";
// Matched against a lowered id, so entries here and in the prefix below must be lower case.
constexpr std::array<std::string_view, 4> kMessagingHelperMarks = {"wechatappex", "weixinappex", "wechatplayer",
                                                                  "radiumwmpf"};
constexpr std::string_view kMessagingHelperPrefix = "com.tencent.weixin";
constexpr std::array<std::string_view, 4> kPreviewTitles = {"微信", "预览", "图片查看", "图片查看器"};
// Compared with a trimmed, lowered title. The empty entry makes a missing title generic, so
// callers need no separate test.
constexpr std::array<std::string_view, 3> kGenericTitles = {"", "wechatappex", "wechatappex helper"};

constexpr double kNormalMinWidth = 200, kNormalMinHeight = 180;
constexpr double kOffSpaceMinWidth = 260, kOffSpaceMinHeight = 200;
constexpr double kLargeMinWidth = 520, kLargeMinHeight = 480;
// Shared by the normal-window test and the z-order ranks, so both agree on which layers count.
constexpr std::int32_t kTopNormalLayer = 25;

std::string lowered(std::string_view s) {
    std::string out(s);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // the bytes of UTF-8 titles can be where char is signed.
    std::ranges::transform(out, out.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Only `text` is lowered; a needle containing capitals would never match.
bool containsNoCase(std::string_view text, std::string_view lowerNeedle) {
    return lowered(text).find(lowerNeedle) != std::string::npos;
}

bool isGeneric(std::string_view trimmed) { return std::ranges::find(kGenericTitles, lowered(trimmed)) != kGenericTitles.end(); }

double area(const ShareableWindow& w) { return w.frame().width * w.frame().height; }

// -1: a preferred, 1: b preferred, 0: tie on this criterion.
int compareBool(bool a, bool b) { return a == b ? 0 : (a ? -1 : 1); }

}  // namespace

std::string trimmedTitle(std::string_view text) {
    constexpr std::string_view kSpace = " \t\n\r\v\f";
    const auto first = text.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(kSpace);
    // Both ends are inclusive, hence the + 1: for "  Chat " first is 2 and last is 5, giving 4
    // characters.
    return std::string(text.substr(first, last - first + 1));
}

std::optional<std::string> canonicalSharedBundleID(const std::optional<std::string>& bundleID,
                                                   const std::set<std::string>& sharedBundleIDs) {
    if (!bundleID || bundleID->empty()) return std::nullopt;
    const std::string& id = *bundleID;
    // Comes before the exact match, so an input method's id yields nothing here even if it is in
    // the shared set.
    if (containsNoCase(id, ".inputmethod.")) return std::nullopt;
    if (sharedBundleIDs.contains(id)) return id;
    if (sharedBundleIDs.contains(kMessagingBundle)) {
        const std::string lower = lowered(id);
        const bool helper = std::ranges::any_of(kMessagingHelperMarks, [&](std::string_view m) {
            return lower.find(m) != std::string::npos;
        }) || lower.starts_with(kMessagingHelperPrefix);
        if (helper) return kMessagingBundle;
    }
    // The dot check stops a mere common beginning from matching: with "org.app" shared,
    // "org.app.helper" belongs to it but "org.apple" does not. The set is sorted, so when several
    // shared ids are prefixes, the shortest is returned.
    for (const auto& shared : sharedBundleIDs)
        if (!shared.empty() && id.size() > shared.size() && id.starts_with(shared) && id[shared.size()] == '.')
            return shared;
    return std::nullopt;
}

std::optional<std::string> resolvedSharedBundleID(const ShareableWindow& window, const PidBundleMap& pidToSharedBundle,
                                                  const std::set<std::string>& sharedBundleIDs) {
    if (!window.owner) return std::nullopt;
    // The bundle id takes precedence; the process map is consulted only when the id leads to no
    // shared application.
    if (auto canonical = canonicalSharedBundleID(window.owner->bundleIdentifier, sharedBundleIDs)) return canonical;
    if (const auto it = pidToSharedBundle.find(window.owner->pid); it != pidToSharedBundle.end()) return it->second;
    return std::nullopt;
}

bool isNormalAppWindow(const ShareableWindow& window, const WindowIDSet& standardIDs, const WindowIDSet& offSpaceIDs) {
    const auto& f = window.frame();
    // Written so that a NaN size fails the test.
    if (!(f.width >= kNormalMinWidth) || !(f.height >= kNormalMinHeight)) return false;
    const std::int32_t layer = window.layer();
    // Layer 0 needs no further evidence. Above it, a 300 x 220 window on layer 3 passes if listed
    // as standard or off-Space, but otherwise fails the 520 x 480 test.
    if (layer == 0) return true;
    if (layer < 1 || layer > kTopNormalLayer) return false;
    if (standardIDs.contains(window.windowID())) return true;
    if (offSpaceIDs.contains(window.windowID()) && f.width >= kOffSpaceMinWidth && f.height >= kOffSpaceMinHeight)
        return true;
    return f.width >= kLargeMinWidth && f.height >= kLargeMinHeight;
}

bool isMainBundleProcessWindow(const ShareableWindow& window, std::string_view canonicalBundleID) {
    if (!window.owner) return false;
    const std::string& id = window.owner->bundleIdentifier;
    // The comparison with the canonical id is exact and case-sensitive, so a helper that merely
    // maps to the application does not count as its main process.
    return !id.empty() && !containsNoCase(id, "appex") && id == canonicalBundleID;
}

bool isUntitledOrPreviewSingletonTitle(std::string_view title, std::string_view appName) {
    const std::string t = trimmedTitle(title);
    if (t.empty()) return true;
    // `appName` is compared as given, without trimming or case folding; only the title has been
    // trimmed.
    if (!appName.empty() && appName == t) return true;
    if (lowered(t) == "wechat") return true;
    return std::ranges::find(kPreviewTitles, t) != kPreviewTitles.end();
}

std::optional<ShareableWindow> pickPreferredPrimaryWindow(const std::vector<ShareableWindow>& candidates,
                                                          std::string_view canonicalBundleID,
                                                          std::string_view appName) {
    if (candidates.empty()) return std::nullopt;
    // Negative: a is preferred to b; positive: b to a.
    const auto compare = [&](const ShareableWindow& a, const ShareableWindow& b) {
        // Each criterion decides only when the earlier ones tie, so a small main-process window
        // beats a larger helper window.
        if (int c = compareBool(isMainBundleProcessWindow(a, canonicalBundleID),
                                isMainBundleProcessWindow(b, canonicalBundleID)))
            return c;
        // Without this guard an empty name would equal an empty title and put untitled windows
        // ahead of larger titled ones.
        if (!appName.empty()) {
            const std::string ta = trimmedTitle(a.title()), tb = trimmedTitle(b.title());
            if (int c = compareBool(ta == appName, tb == appName)) return c;
            if (int c = compareBool(ta.starts_with(appName), tb.starts_with(appName))) return c;
        }
        // Size is the last resort: with the name "Notes", a 400 x 300 window titled "Notes -
        // Draft" beats an untitled 1000 x 800 one from the same process.
        const double aa = area(a), ab = area(b);
        if (aa > ab) return -1;
        if (ab > aa) return 1;
        return 0;
    };
    const ShareableWindow* best = &candidates.front();
    for (const auto& c : candidates)
        if (compare(*best, c) > 0) best = &c;
    return *best;
}

std::map<std::uint32_t, int> currentNormalWindowZOrder(const std::vector<platform::WindowInfo>& onScreenFrontToBack) {
    std::map<std::uint32_t, int> ranks;
    int position = 0;
    for (const auto& w : onScreenFrontToBack) {
        if (w.layer >= 0 && w.layer <= kTopNormalLayer && w.id != 0) ranks[w.id] = position;
        // Advances for skipped entries as well, so ranks can have gaps: layers 0, 30, 5 give the
        // first window 0 and the third 2. Ranks are for comparing, not for indexing.
        ++position;
    }
    return ranks;
}

std::string resolveOriginalTitle(const ShareableWindow& window, std::string_view appName,
                                 const std::optional<std::string>& dockTitle,
                                 const std::optional<std::string>& accessibilityTitle,
                                 std::string_view remoteWindowText) {
    const std::string own = trimmedTitle(window.title());
    // A specific title of the window's own ends the search; the other sources are consulted only
    // for an empty or generic one.
    if (!isGeneric(own)) return own;
    if (dockTitle)
        if (std::string t = trimmedTitle(*dockTitle); !isGeneric(t)) return t;
    // The accessibility title counts only when the window has an owner; without one, both sources
    // in this block are passed over.
    if (window.owner) {
        if (accessibilityTitle)
            if (std::string t = trimmedTitle(*accessibilityTitle); !isGeneric(t)) return t;
        if (std::string t = trimmedTitle(window.owner->applicationName); !isGeneric(t)) return t;
    }
    // No source gave a specific title, so a generic but non-empty one is still preferred to the
    // application name. The remote text is reached only when both are empty.
    if (!own.empty()) return own;
    if (!appName.empty()) return std::string(appName);
    return std::string(remoteWindowText);
}

}  // namespace quorvi::app::sharing
