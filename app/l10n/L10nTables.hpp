// The compiled-in text tables (the JSON files of app/resources/l10n, as Qt resources), each
// turned into a hash map on first use and never changed afterwards: the base table (key →
// Simplified Chinese, Traditional Chinese, English) on the first lookup of any key, an extra
// language's table on the first lookup in that language. Construction runs once even under
// concurrent first use.
#pragma once

#include "app/l10n/AppLanguage.hpp"

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvi::app {

// The pairs of one JSON object whose values are all strings, in file order; an error naming the
// fault (not JSON, not an object of strings, a key given twice) otherwise.
std::expected<std::vector<std::pair<std::string, std::string>>, std::string> readTextTable(std::string_view json);

namespace l10n_tables {

// The key's text in `language`: the extra table's text for an extra language that holds it, else
// the base table's text in that language (English for an extra language); nothing for a key in
// no table. The text lives as long as the process.
const std::string* lookup(ResolvedLanguage language, std::string_view key);
// The text of `key` in the table of the extra language `language` only; nothing otherwise.
const std::string* extraText(ResolvedLanguage language, std::string_view key);
// Builds every table now (the benchmark's first-use cost; lookups build lazily anyway).
void buildAll();

}  // namespace l10n_tables

}  // namespace quorvi::app
