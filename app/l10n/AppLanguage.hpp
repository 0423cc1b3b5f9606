// The interface language: the user's choice (`AppLanguage`, "system" or one of ten) and the
// language texts are shown in (`ResolvedLanguage`), with the resolution of the system's preferred
// languages.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace quorvi::app {

// In the order of the language picker.
enum class AppLanguage { system, zhHans, zhHant, en, ja, ko, de, es, fr, ptBR, ru };
// The same without `system`. The first three are served by the base table, the other seven (the
// extra languages) by a table each.
enum class ResolvedLanguage { zhHans, zhHant, en, ja, ko, de, es, fr, ptBR, ru };

inline constexpr std::array kAllAppLanguages{AppLanguage::system, AppLanguage::zhHans, AppLanguage::zhHant,
                                             AppLanguage::en,     AppLanguage::ja,     AppLanguage::ko,
                                             AppLanguage::de,     AppLanguage::es,     AppLanguage::fr,
                                             AppLanguage::ptBR,   AppLanguage::ru};
inline constexpr std::array kAllResolvedLanguages{
    ResolvedLanguage::zhHans, ResolvedLanguage::zhHant, ResolvedLanguage::en, ResolvedLanguage::ja,
    ResolvedLanguage::ko,     ResolvedLanguage::de,     ResolvedLanguage::es, ResolvedLanguage::fr,
    ResolvedLanguage::ptBR,   ResolvedLanguage::ru};
inline constexpr std::size_t kResolvedLanguageCount = kAllResolvedLanguages.size();

// "system", "zh-Hans", "zh-Hant", "en", "ja", "ko", "de", "es", "fr", "pt-BR", "ru".
std::string_view rawValue(AppLanguage language);
std::string_view rawValue(ResolvedLanguage language);
// An exact, case-sensitive match of one of the eleven raw values; nothing otherwise.
std::optional<AppLanguage> appLanguageFromRaw(std::string_view raw);
// The language's name in itself ("English", "Deutsch", ...); for `system` the current language's
// text of "lang.follow_system".
std::string displayName(AppLanguage language);
// The seven languages with a table of their own.
bool isExtra(ResolvedLanguage language);

// The first preferred language (BCP 47 or POSIX form, in order) that names a supported language:
// Chinese by its script subtag ("hant", "hans"), else its region (tw, hk, mo: Traditional), else
// Simplified; Portuguese in any variant as Brazilian Portuguese; "C" and "POSIX" as English.
// English when none does.
ResolvedLanguage resolvePreferredLanguages(std::span<const std::string> preferred);
// resolvePreferredLanguages of the system's preferred languages (QLocale::uiLanguages(), which
// reads LANGUAGE, LC_ALL, LC_MESSAGES and LANG).
ResolvedLanguage resolvedFromSystem();
// `system` gives resolvedFromSystem(), every other choice its own language.
ResolvedLanguage resolve(AppLanguage language);

}  // namespace quorvi::app
