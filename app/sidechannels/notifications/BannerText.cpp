/*
 * Turns the raw strings of a desktop notification into a banner for one watched application, and
 * compares badge texts. The sender is matched first, then the body is stripped of markup and split
 * into lines, and the fields come either from the summary or, without one, from the lines'
 * positions. The banner memory then tells a repeat by all of its fields, so it has to be asked
 * once for each arrival, as asking also records the sighting.
 */
#include "app/sidechannels/notifications/BannerText.hpp"

#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <QTextDocumentFragment>

#include <algorithm>

namespace quorvi::app::notifications {
namespace {

QString trimmed(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).trimmed();
}

// Joins the digits and skips everything else, so "1,204" gives 1204. Text without digits counts as
// 0, and so does one with more than 18 digits, which keeps std::stoll within range.
long long digitsValue(std::string_view text) {
    std::string digits;
    for (const QChar c : trimmed(text))
        if (c.isDigit()) digits += static_cast<char>('0' + c.digitValue());
    if (digits.empty() || digits.size() > 18) return 0;
    return std::stoll(digits);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) == 0;
}

std::string joined(const std::vector<std::string>& texts, std::size_t from) {
    std::string out;
    for (std::size_t i = from; i < texts.size(); ++i) {
        if (!out.empty()) out += ' ';
        out += texts[i];
    }
    return out;
}

// Counts UTF-16 units, not the UTF-8 bytes of the std::string, so a Chinese text is not cut off at
// a third of the limit.
bool fits(const std::string& text) {
    return static_cast<std::size_t>(QString::fromStdString(text).size()) <= kMaxBannerTextChars;
}

}  // namespace

// A text without digits compares as 0: going from "•" to "3" is growth, from "3" to "•" is not.
bool badgeIncreased(std::string_view from, std::string_view to) {
    if (trimmed(to).isEmpty()) return false;
    if (trimmed(from).isEmpty()) return true;
    return digitsValue(from) < digitsValue(to);
}

bool isTimestampText(std::string_view text) {
    // The patterns are anchored at both ends, so a message such as "Meet at 9:41" stays a text.
    // The two with Latin units are matched against the lowercased string.
    static const QRegularExpression chineseAgo(QStringLiteral("^\\d+\\s*(秒|分钟|小时|天|周|个月)前$"));
    static const QRegularExpression shortAgo(QStringLiteral("^\\d+\\s*(s|sec|secs|m|min|mins|h|hr|hrs|d|w)(\\s+ago)?$"));
    static const QRegularExpression clock(QStringLiteral("^(上午|下午|凌晨|中午|晚上)?\\s*\\d{1,2}:\\d{2}(\\s*(am|pm))?$"));
    const QString trim = trimmed(text);
    const QString lower = trim.toLower();
    // Blank text counts as a timestamp too, which is how parseBannerFields gets rid of empty
    // entries.
    if (trim.isEmpty() || lower == u"now" || lower == u"yesterday") return true;
    if (trim == u"现在" || trim == u"刚刚" || trim == u"昨天") return true;
    return chineseAgo.match(trim).hasMatch() || shortAgo.match(lower).hasMatch() || clock.match(lower).hasMatch();
}

BannerFields parseBannerFields(const std::string& appName, std::vector<std::string> texts,
                               const std::string& fallbackDescription) {
    std::erase_if(texts, [](const std::string& text) { return isTimestampText(text); });
    switch (texts.size()) {
        case 0: return {appName, "", trimmed(fallbackDescription).toStdString()};
        case 1: return {appName, "", texts[0]};
        case 2: return {texts[0], "", texts[1]};
        default:
            // From three texts on, a leading application name is dropped: for "Mail", the texts
            // "mail", "Ann", "Hi", "there" give the title "Ann", no subtitle and the body "Hi
            // there".
            if (sameIgnoringCase(texts[0], appName)) return {texts[1], "", joined(texts, 2)};
            return {texts[0], texts[1], joined(texts, 2)};
    }
}

std::string withoutMarkup(const std::string& body) {
    // HTML folds a newline into a space, so line breaks become tags first and come back as
    // newlines in the plain text. bannerFromNotification splits on those.
    return QTextDocumentFragment::fromHtml(QString::fromStdString(body).replace(u'\n', QStringLiteral("<br>")))
        .toPlainText()
        .toStdString();
}

std::optional<Banner> bannerFromNotification(const WatchedApps& watched, const std::string& appName,
                                             const std::string& desktopEntry, const std::string& summary,
                                             const std::string& body) {
    // The name is used only when the hint is blank; a hint that matches nothing is not retried
    // with the name.
    const std::string sender = !trimmed(desktopEntry).isEmpty() ? desktopEntry : appName;
    if (trimmed(sender).isEmpty()) return std::nullopt;
    const auto app = std::ranges::find_if(watched, [&](const auto& entry) {
        return sameIgnoringCase(entry.first, sender) ||
               std::ranges::any_of(entry.second, [&](const std::string& name) { return sameIgnoringCase(name, sender); });
    });
    if (app == watched.end()) return std::nullopt;
    const std::string shownName = app->second.empty() ? app->first : app->second.front();
    const std::string plainBody = withoutMarkup(body);
    std::vector<std::string> lines;
    for (const QString& line : QString::fromStdString(plainBody).split(u'\n')) {
        const std::string text = line.trimmed().toStdString();
        // Repeated lines are kept once, at their first place; overlong ones are dropped whole
        // rather than shortened.
        if (!text.empty() && fits(text) && std::ranges::find(lines, text) == lines.end()) lines.push_back(text);
    }
    BannerFields fields;
    const std::string title = trimmed(summary).toStdString();
    if (title.empty()) {
        fields = parseBannerFields(shownName, lines, "");
    } else {
        // An overlong title is left empty, and the banner still goes out if it has a body. On this
        // path timestamp lines stay in the body, since only parseBannerFields filters them.
        fields.title = fits(title) ? title : std::string();
        fields.body = joined(lines, 0);
    }
    if (fields.title.empty() && fields.body.empty()) return std::nullopt;
    return Banner{app->first, std::move(fields)};
}

bool BannerMemory::noteSeen(const Banner& banner, SteadyTime now) {
    std::erase_if(seen_, [now](const auto& entry) { return now - entry.second >= kBannerMemory; });
    const std::string fingerprint =
        banner.bundleID + "|" + banner.fields.title + "|" + banner.fields.subtitle + "|" + banner.fields.body;
    const bool fresh = !seen_.contains(fingerprint);
    // Each sighting renews the time: a banner seen at 0, 20 and 45 seconds is new only at 0, as
    // the last gap is 25 seconds.
    seen_[fingerprint] = now;
    return fresh;
}

}  // namespace quorvi::app::notifications
