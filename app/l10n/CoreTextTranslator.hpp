// Translation of the core's status texts (Simplified Chinese, a few beginning with English words)
// into the resolved language, just before they are shown. Recognises whole texts, patterns of a
// fixed prefix and suffix around one variable part, and fragments inside otherwise unknown texts.
// Simplified Chinese comes back unchanged; English and Traditional Chinese come from the constant
// table here; the seven extra languages from the "core." rows of their text tables, falling back
// to English where a row is missing. A pure function of its input, the language and constant
// tables: callable from any thread.
#pragma once

#include "app/l10n/AppLanguage.hpp"

#include <string>
#include <string_view>

namespace quorvi::app {

class CoreTextTranslator {
public:
    static std::string translate(std::string_view text, ResolvedLanguage language);
};

}  // namespace quorvi::app
