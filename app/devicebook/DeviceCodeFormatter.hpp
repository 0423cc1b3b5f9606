// The forms of a typed connect target (a nine-digit device code, a "quorvi://" connection string,
// an address or host name): how a field shows it while it is typed, and how it is stored and dialled.
//
// Texts are UTF-16 QStrings and carets UTF-16 offsets, as Qt's text fields report and take them.
// White space is Unicode's White_Space (QChar::isSpace); characters are user-perceived characters
// (grapheme clusters), and a character is white space when its first code point is. Only "0" to
// "9" are digits. Trimming drops white-space characters at both ends. No state; any thread.
#pragma once

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace quorvi::app {

namespace DeviceCodeFormatter {

// The text and caret a field shows after an edit.
struct FormattedInput {
    QString text;
    qsizetype cursor = 0;  // UTF-16 offset in `text`
    bool operator==(const FormattedInput&) const = default;
};

// A device code being typed: the trimmed text is not empty and holds only digits and white space
// (a hyphen, a letter or a non-ASCII digit makes it false; any number of digits counts).
bool isDeviceCodeLike(const QString& text);

// The target as stored and dialled: a trimmed text of digits, white space and hyphens gives its
// digits in order ("601-550-599" and " 601 550 599 " give "601550599", "- -" the empty text); any
// other text loses every white-space character and keeps the rest. Idempotent.
QString sanitizeForUse(const QString& text);

// The target as a field shows it: a device-code-like text as its digits in groups of three from
// the left joined by single blanks ("6015505991" gives "601 550 599 1"); any other text with every
// white-space character removed ("601-550-599" stays); blank text gives the empty text.
// Idempotent, and sanitizeForUse(formatInput(x)) == sanitizeForUse(x).
QString formatInput(const QString& text);

// One formatting pass of a field after an edit: `raw` the field's text, `cursorUtf16Offset` its
// caret (clamped into the text), `previousFormatted` what the field showed before the edit. A
// Backspace that removed only a group separator removes the digit before it as well. The caret
// lands after the same digit (device codes) or the same non-white-space character (other text).
FormattedInput formatInputWithCursor(const QString& raw, qsizetype cursorUtf16Offset,
                                     const std::optional<QString>& previousFormatted);

}  // namespace DeviceCodeFormatter

// The same over UTF-8 texts (ill-formed sequences read as U+FFFD), for the store and the sessions.
bool isDeviceCodeLike(std::string_view text);
std::string sanitizeForUse(std::string_view text);
std::string formatInput(std::string_view text);

}  // namespace quorvi::app
