#include "app/devicebook/DeviceCodeFormatter.hpp"

#include <QTextBoundaryFinder>
#include <QVarLengthArray>

#include <algorithm>
#include <array>

namespace quorvi::app {
namespace DeviceCodeFormatter {
namespace {

enum class Kind : unsigned char { Digit, Space, Hyphen, Other };

// One user-perceived character: where it stands in the text (UTF-16 units) and its class.
struct Char {
    qsizetype start;
    qsizetype length;
    Kind kind;
};

// A target field's text is short; longer texts spill to the heap.
using Chars = QVarLengthArray<Char, 64>;

Kind kindOf(QStringView text) {
    if (text.size() == 1) {
        const char16_t unit = text.front().unicode();
        if (unit >= u'0' && unit <= u'9') return Kind::Digit;
        if (unit == u'-') return Kind::Hyphen;
    }
    const char32_t first = text.size() >= 2 && text[0].isHighSurrogate() && text[1].isLowSurrogate()
                               ? QChar::surrogateToUcs4(text[0], text[1])
                               : text.front().unicode();
    return QChar::isSpace(first) ? Kind::Space : Kind::Other;
}

// No cluster joins two code units below U+0300 but CR LF: such text is one character per unit,
// and the boundary finder is left for the texts that need it.
bool oneCharPerUnit(QStringView text) {
    char16_t previous = 0;
    for (const QChar c : text) {
        const char16_t unit = c.unicode();
        if (unit >= 0x300 || (previous == u'\r' && unit == u'\n')) return false;
        previous = unit;
    }
    return true;
}

Chars charsOf(const QString& text) {
    Chars chars;
    if (oneCharPerUnit(text)) {
        const QChar* units = text.constData();
        for (qsizetype i = 0; i < text.size(); ++i) chars.append({i, 1, kindOf(QStringView(units + i, 1))});
        return chars;
    }
    // The finder's attributes (one byte a unit, and one) in place on the stack for a field's text.
    std::array<unsigned char, 256> attributes;
    const bool fits = text.size() < qsizetype(attributes.size());
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, QStringView(text), fits ? attributes.data() : nullptr,
                               fits ? qsizetype(attributes.size()) : 0);
    qsizetype start = 0;
    for (qsizetype end = finder.toNextBoundary(); end > start; end = finder.toNextBoundary()) {
        chars.append({start, end - start, kindOf(QStringView(text).sliced(start, end - start))});
        start = end;
    }
    return chars;
}

// The characters of raw.left(caret). Cut at a boundary they are raw's own up to it (a boundary
// depends on what precedes it and on the next character only); a caret inside a character needs
// the prefix read again.
Chars prefixOf(const QString& raw, const Chars& rawChars, qsizetype caret) {
    Chars prefix;
    for (const Char& c : rawChars) {
        if (c.start + c.length > caret) {
            if (c.start < caret) return charsOf(raw.left(caret));
            break;
        }
        prefix.append(c);
    }
    return prefix;
}

// The characters left when white space is trimmed from both ends: [first, last).
struct Core {
    qsizetype first;
    qsizetype last;
    bool empty() const { return first == last; }
};

Core coreOf(const Chars& chars) {
    qsizetype first = 0;
    qsizetype last = chars.size();
    while (first < last && chars[first].kind == Kind::Space) ++first;
    while (last > first && chars[last - 1].kind == Kind::Space) --last;
    return {first, last};
}

bool onlyDigitsAndSpace(const Chars& chars, Core core, bool hyphens) {
    for (qsizetype i = core.first; i < core.last; ++i) {
        const Kind kind = chars[i].kind;
        if (kind == Kind::Other || (kind == Kind::Hyphen && !hyphens)) return false;
    }
    return true;
}

QString digitsOf(const QString& text, const Chars& chars) {
    QString digits;
    digits.reserve(text.size());
    for (const Char& c : chars)
        if (c.kind == Kind::Digit) digits.append(text[c.start]);
    return digits;
}

QString withoutSpace(const QString& text, const Chars& chars) {
    QString out;
    out.reserve(text.size());
    // Runs of characters between white space, one append each.
    qsizetype run = 0;
    for (const Char& c : chars) {
        if (c.kind != Kind::Space) continue;
        out.append(QStringView(text).sliced(run, c.start - run));
        run = c.start + c.length;
    }
    out.append(QStringView(text).sliced(run));
    return out;
}

QString grouped(const QString& text, const Chars& chars) {
    QString out;
    out.reserve(text.size() + text.size() / 3);
    qsizetype digits = 0;
    for (const Char& c : chars) {
        if (c.kind != Kind::Digit) continue;
        if (digits > 0 && digits % 3 == 0) out.append(u' ');
        out.append(text[c.start]);
        ++digits;
    }
    return out;
}

bool codeLike(const Chars& chars) {
    const Core core = coreOf(chars);
    return !core.empty() && onlyDigitsAndSpace(chars, core, false);
}

QString formatted(const QString& text, const Chars& chars) {
    const Core core = coreOf(chars);
    if (core.empty()) return {};
    return onlyDigitsAndSpace(chars, core, false) ? grouped(text, chars) : withoutSpace(text, chars);
}

qsizetype countOf(const Chars& chars, Kind wanted, bool negate) {
    return std::count_if(chars.begin(), chars.end(),
                         [&](const Char& c) { return (c.kind == wanted) != negate; });
}

// The offset just after the k-th character of `chars` that is (or, negated, is not) `wanted`;
// the text's end when there are fewer.
qsizetype offsetAfter(const Chars& chars, qsizetype k, Kind wanted, bool negate, qsizetype end) {
    for (const Char& c : chars)
        if ((c.kind == wanted) != negate && --k == 0) return c.start + c.length;
    return end;
}

}  // namespace

bool isDeviceCodeLike(const QString& text) { return codeLike(charsOf(text)); }

QString sanitizeForUse(const QString& text) {
    const Chars chars = charsOf(text);
    const Core core = coreOf(chars);
    if (core.empty()) return {};
    return onlyDigitsAndSpace(chars, core, true) ? digitsOf(text, chars) : withoutSpace(text, chars);
}

QString formatInput(const QString& text) { return formatted(text, charsOf(text)); }

FormattedInput formatInputWithCursor(const QString& rawText, qsizetype cursorUtf16Offset,
                                     const std::optional<QString>& previousFormatted) {
    QString raw = rawText;
    qsizetype caret = std::clamp<qsizetype>(cursorUtf16Offset, 0, raw.size());
    Chars rawChars = charsOf(raw);

    // Backspace over a group separator: only the blank went, so the digit before it goes too.
    if (previousFormatted && previousFormatted->size() == raw.size() + 1 && caret >= 1 &&
        caret < previousFormatted->size() && previousFormatted->at(caret) == u' ') {
        const QString& previous = *previousFormatted;
        const Chars previousChars = charsOf(previous);
        if (codeLike(previousChars) && codeLike(rawChars) &&
            digitsOf(previous, previousChars) == digitsOf(raw, rawChars)) {
            raw.remove(caret - 1, 1);
            --caret;
            rawChars = charsOf(raw);
        }
    }

    FormattedInput result{formatted(raw, rawChars), 0};
    if (result.text.isEmpty()) return result;

    const Chars resultChars = charsOf(result.text);
    const Chars prefixChars = prefixOf(raw, rawChars, caret);
    const bool code = codeLike(resultChars);
    // Device codes keep the caret after the same digit, other text after the same character
    // that is not white space.
    const Kind counted = code ? Kind::Digit : Kind::Space;
    const bool negate = !code;
    const qsizetype k = countOf(prefixChars, counted, negate);
    result.cursor = k == 0 ? 0 : offsetAfter(resultChars, k, counted, negate, result.text.size());
    return result;
}

}  // namespace DeviceCodeFormatter

bool isDeviceCodeLike(std::string_view text) {
    return DeviceCodeFormatter::isDeviceCodeLike(QString::fromUtf8(text.data(), qsizetype(text.size())));
}

std::string sanitizeForUse(std::string_view text) {
    return DeviceCodeFormatter::sanitizeForUse(QString::fromUtf8(text.data(), qsizetype(text.size()))).toStdString();
}

std::string formatInput(std::string_view text) {
    return DeviceCodeFormatter::formatInput(QString::fromUtf8(text.data(), qsizetype(text.size()))).toStdString();
}

}  // namespace quorvi::app
