/*
 * Turns language tags into the languages the interface can show, and the user's choice into its
 * saved code, its display name and the language to use. A tag is lowercased, split at its dashes
 * and matched on the first subtag; Chinese is then divided by its later subtags. Raw codes, names
 * and the conversion between the two enums rest on enum values, so the tables here must keep the
 * enums' order.
 */
#include "app/l10n/AppLanguage.hpp"

#include "app/l10n/L10n.hpp"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <cctype>
#include <vector>

namespace quorvi::app {

namespace {

// Indexed by AppLanguage's value. ResolvedLanguage has no `system`, so its values sit one lower:
// de is 6 in the first enum and 5 in the second, and both reach "de".
constexpr std::array<std::string_view, 11> kAppRaw{"system", "zh-Hans", "zh-Hant", "en", "ja", "ko",
                                                   "de",     "es",      "fr",      "pt-BR", "ru"};

std::string normalised(std::string_view tag) {
    std::string out(tag);
    for (char& c : out) {
        // tolower is undefined for the negative values a plain char may hold, hence the cast to
        // unsigned char.
        c = c == '_' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The subtags of a normalised tag, without a POSIX encoding or modifier ("zh-tw.utf-8@x").
std::vector<std::string_view> subtags(std::string_view tag) {
    tag = tag.substr(0, tag.find_first_of(".@"));
    // The parts are views into the caller's string, which must outlive them. "zh-tw.utf-8" is cut
    // to "zh-tw" and gives "zh" and "tw"; an empty tag gives no parts.
    std::vector<std::string_view> parts;
    while (!tag.empty()) {
        const auto dash = tag.find('-');
        parts.push_back(tag.substr(0, dash));
        if (dash == std::string_view::npos) break;
        tag.remove_prefix(dash + 1);
    }
    return parts;
}

std::optional<ResolvedLanguage> chineseVariant(const std::vector<std::string_view>& parts) {
    // Starts behind the primary subtag, so `parts` must not be empty. Script is asked before
    // region: "zh-hans-hk" stays Simplified despite its hk.
    const auto has = [&](std::string_view s) { return std::find(parts.begin() + 1, parts.end(), s) != parts.end(); };
    if (has("hant")) return ResolvedLanguage::zhHant;
    if (has("hans")) return ResolvedLanguage::zhHans;
    if (has("tw") || has("hk") || has("mo")) return ResolvedLanguage::zhHant;
    return ResolvedLanguage::zhHans;
}

std::optional<ResolvedLanguage> languageOf(std::string_view tag) {
    const std::string lower = normalised(tag);
    // "C.UTF-8" arrives here as "c.utf-8"; its first subtag "c" is not in the table below, so it
    // has to be caught first.
    if (lower == "c" || lower == "posix" || lower.starts_with("c.")) return ResolvedLanguage::en;
    const auto parts = subtags(lower);
    if (parts.empty()) return std::nullopt;
    const std::string_view primary = parts.front();
    if (primary == "zh") return chineseVariant(parts);
    static constexpr std::array<std::pair<std::string_view, ResolvedLanguage>, 8> kPrimary{{
        {"en", ResolvedLanguage::en},
        {"ja", ResolvedLanguage::ja},
        {"ko", ResolvedLanguage::ko},
        {"de", ResolvedLanguage::de},
        {"es", ResolvedLanguage::es},
        {"fr", ResolvedLanguage::fr},
        {"pt", ResolvedLanguage::ptBR},
        {"ru", ResolvedLanguage::ru},
    }};
    for (const auto& [code, language] : kPrimary) {
        if (primary == code) return language;
    }
    return std::nullopt;
}

}  // namespace

std::string_view rawValue(AppLanguage language) { return kAppRaw[static_cast<std::size_t>(language)]; }

std::string_view rawValue(ResolvedLanguage language) { return kAppRaw[static_cast<std::size_t>(language) + 1]; }

std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw) {
    for (const AppLanguage language : kAllAppLanguages) {
        if (rawValue(language) == raw) return language;
    }
    return std::nullopt;
}

std::string displayName(AppLanguage language) {
    static constexpr std::array<std::string_view, 11> kNames{
        "", "简体中文", "繁體中文", "English", "日本語", "한국어", "Deutsch", "Español", "Français", "Português (Brasil)",
        "Русский"};
    if (language == AppLanguage::system) return std::string(L10n::t("lang.follow_system"));
    return std::string(kNames[static_cast<std::size_t>(language)]);
}

bool isExtra(ResolvedLanguage language) {
    return language != ResolvedLanguage::zhHans && language != ResolvedLanguage::zhHant &&
           language != ResolvedLanguage::en;
}

ResolvedLanguage resolvePreferredLanguages(std::span<const std::string> preferred) {
    for (const std::string& tag : preferred) {
        // An unsupported tag is passed over, not answered with English: "it-IT" followed by
        // "de_AT" gives German.
        if (const auto language = languageOf(tag)) return *language;
    }
    return ResolvedLanguage::en;
}

ResolvedLanguage resolvedFromSystem() {
    std::vector<std::string> preferred;
    for (const QString& tag : QLocale::system().uiLanguages()) preferred.push_back(tag.toStdString());
    return resolvePreferredLanguages(preferred);
}

ResolvedLanguage resolve(AppLanguage language) {
    if (language == AppLanguage::system) return resolvedFromSystem();
    return static_cast<ResolvedLanguage>(static_cast<int>(language) - 1);
}

}  // namespace quorvi::app
