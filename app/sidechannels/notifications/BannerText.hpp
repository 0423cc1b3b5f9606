// The texts of host notifications as the client gets them: which watched application sent a
// notification, its title, subtitle and body, whether a badge grew, and which banners were
// already reported.
#pragma once

#include "app/support/Clock.hpp"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace quorvi::app::notifications {

// Texts longer than this are left out of a banner.
inline constexpr std::size_t kMaxBannerTextChars = 400;
// A banner seen again within this time is not reported again.
inline constexpr Duration kBannerMemory = std::chrono::seconds(30);

struct BannerFields {
    std::string title;
    std::string subtitle;
    std::string body;

    bool operator==(const BannerFields&) const = default;
};

// A badge that appears, or whose number grows ("99+" to "120"); a cleared badge never.
bool badgeIncreased(std::string_view from, std::string_view to);
// "now", "5 min ago", "9:41", "下午 3:05", "3分钟前" and the like: a banner's time, not its text.
bool isTimestampText(std::string_view text);
// Title, subtitle and body of a banner's texts (its time stamps left out).
BannerFields parseBannerFields(const std::string& appName, std::vector<std::string> texts,
                               const std::string& fallbackDescription);

// The application ids watched, each with the names it may appear under (the first is the one shown).
using WatchedApps = std::map<std::string, std::vector<std::string>>;

struct Banner {
    std::string bundleID;
    BannerFields fields;
};

// A desktop notification of a watched application as a banner. The sender is known by its
// `desktopEntry` hint, else by its `appName`; only these are matched against the watched ids and
// names (ignoring case), never the texts, which anyone can write. Markup is taken out of the body;
// an empty summary takes the title and body from the body's lines.
std::optional<Banner> bannerFromNotification(const WatchedApps& watched, const std::string& appName,
                                             const std::string& desktopEntry, const std::string& summary,
                                             const std::string& body);

// Notification body markup (tags and entities) as plain text.
std::string withoutMarkup(const std::string& body);

// Banners reported, by fingerprint: one seen again within 30 s of last being seen is not new.
class BannerMemory {
public:
    // True when the banner is new; in any case it counts as seen at `now`.
    bool noteSeen(const Banner& banner, SteadyTime now);
    void clear() { seen_.clear(); }

private:
    std::unordered_map<std::string, SteadyTime> seen_;
};

}  // namespace quorvi::app::notifications
