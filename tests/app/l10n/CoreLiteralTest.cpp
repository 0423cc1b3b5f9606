// The core's own status texts are the oracle for the translation: every string literal of core/
// that holds a CJK character must reach an English user without one (as a whole text, through a
// rule, or with its fragments replaced), unless the allowlist names it with a reason. A change of
// wording in the core then fails here rather than in front of a user.
#include "app/l10n/CoreTextTranslator.hpp"
#include "tests/app/l10n/L10nTestSupport.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace quorvi::app {
namespace {

using l10ntest::hasCjk;
using l10ntest::readFile;

struct Literal {
    std::string text;
    std::string where;
};

// The string literals of a C++ source (adjacent literals joined), comments skipped. Escapes stay as
// written; a raw string literal is read up to its closing delimiter.
std::vector<Literal> literalsOf(const std::string& source, const std::string& file) {
    std::vector<Literal> out;
    std::size_t line = 1;
    std::string current;
    bool open = false;  // `current` may still be joined by an adjacent literal
    std::size_t openLine = 0;
    const auto flush = [&] {
        if (open) out.push_back({current, file + ":" + std::to_string(openLine)});
        current.clear();
        open = false;
    };
    for (std::size_t i = 0; i < source.size(); ++i) {
        const char c = source[i];
        if (c == '\n') ++line;
        if (source.compare(i, 2, "//") == 0) {
            i = source.find('\n', i);
            if (i == std::string::npos) break;
            ++line;
            continue;
        }
        if (source.compare(i, 2, "/*") == 0) {
            const std::size_t end = source.find("*/", i + 2);
            for (std::size_t k = i; k < std::min(end, source.size()); ++k) line += source[k] == '\n';
            if (end == std::string::npos) break;
            i = end + 1;
            continue;
        }
        if (c == '\'') {  // a character literal (or a digit separator: skipped alike)
            if (i + 2 < source.size() && source[i + 1] == '\\') i += 3;
            else if (i + 2 < source.size() && source[i + 2] == '\'') i += 2;
            continue;
        }
        if (c == 'R' && i + 1 < source.size() && source[i + 1] == '"') {
            const std::size_t paren = source.find('(', i + 2);
            const std::string close = ")" + source.substr(i + 2, paren - i - 2) + "\"";
            const std::size_t end = source.find(close, paren);
            if (!open) openLine = line;
            current += source.substr(paren + 1, end - paren - 1);
            open = true;
            for (std::size_t k = i; k < end; ++k) line += source[k] == '\n';
            i = end + close.size() - 1;
            continue;
        }
        if (c == '"') {
            if (!open) openLine = line;
            std::size_t k = i + 1;
            for (; k < source.size() && source[k] != '"'; ++k) {
                if (source[k] == '\\') ++k;
            }
            current += source.substr(i + 1, k - i - 1);
            open = true;
            i = k;
            continue;
        }
        if (open && !std::isspace(static_cast<unsigned char>(c))) flush();
    }
    flush();
    return out;
}

// fmt's replacement fields ("{}", "{port}", "{:02}") stand for the variable part: a sample value.
std::string withSampleValues(const std::string& literal) {
    std::string out;
    for (std::size_t i = 0; i < literal.size(); ++i) {
        if (literal[i] == '{' && i + 1 < literal.size() && literal[i + 1] != '{') {
            const std::size_t end = literal.find('}', i);
            if (end != std::string::npos) {
                out += "v1";
                i = end;
                continue;
            }
        }
        out += literal[i];
    }
    return out;
}

// The allowlist: one literal per line, a tab, and the reason; '#' begins a comment line.
std::set<std::string> allowlist() {
    std::set<std::string> out;
    const std::string text = readFile(l10ntest::sourceDir() / "tests/app/l10n/core_text_allowlist.txt");
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        if (line.empty() || line.starts_with('#')) continue;
        const std::size_t tab = line.find('\t');
        EXPECT_NE(tab, std::string::npos) << "an allowlist line needs a reason after a tab: " << line;
        EXPECT_GT(line.size(), tab + 1) << "an allowlist line needs a reason after a tab: " << line;
        out.insert(line.substr(0, tab));
    }
    return out;
}

TEST(CoreLiterals, EveryCjkLiteralOfTheCoreReachesEnglishUsersTranslated) {
    std::vector<Literal> cjk;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(l10ntest::sourceDir() / "core")) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp" && extension != ".h")) continue;
        for (Literal& literal : literalsOf(readFile(entry.path()), entry.path().lexically_relative(l10ntest::sourceDir()))) {
            if (hasCjk(literal.text)) cjk.push_back(std::move(literal));
        }
    }
    ASSERT_GE(cjk.size(), 30u) << "the scan found too few of the core's status texts";
    const std::set<std::string> allowed = allowlist();
    std::set<std::string> used;
    for (const Literal& literal : cjk) {
        if (allowed.contains(literal.text)) {
            used.insert(literal.text);
            continue;
        }
        const std::string english = CoreTextTranslator::translate(withSampleValues(literal.text), ResolvedLanguage::en);
        EXPECT_FALSE(hasCjk(english)) << literal.where << ": \"" << literal.text << "\" reads \"" << english << "\"";
    }
    for (const std::string& entry : allowed) {
        EXPECT_TRUE(used.contains(entry)) << "allowlisted but no longer in the core: " << entry;
    }
}

TEST(CoreLiterals, TheScannerReadsLiteralsAsTheCompilerDoes) {
    const std::string source =
        "// \"注释\" is a comment\n"
        "auto a = \"甲\" \"乙 {}\";  /* \"丙\" */\n"
        "auto b = fmt::format(\"x {}\", 1'000);\n"
        "auto c = R\"q(raw \"丁\")q\";\n"
        "char d = '\"'; auto e = \"\\\"戊\";\n";
    const auto literals = literalsOf(source, "f.cpp");
    std::vector<std::string> texts;
    for (const auto& literal : literals) texts.push_back(literal.text);
    EXPECT_EQ(texts, (std::vector<std::string>{"甲乙 {}", "x {}", "raw \"丁\"", "\\\"戊"}));
    EXPECT_EQ(literals.front().where, "f.cpp:2");
    EXPECT_EQ(withSampleValues("正在解析目标地址 {}:{}..."), "正在解析目标地址 v1:v1...");
    EXPECT_EQ(withSampleValues("网络隧道已打通（{label} · {rtt}ms）"), "网络隧道已打通（v1 · v1ms）");
}

}  // namespace
}  // namespace quorvi::app
