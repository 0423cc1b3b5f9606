/*
 * Splits the command line in one pass over its characters. Plain characters, quoted pieces and
 * expanded codes gather in one pending argument, which finish() closes at a blank and once more at
 * the end. Malformed input gives up the whole result instead of returning the arguments found so
 * far.
 */
#include "app/platform/DesktopExec.hpp"

namespace quorvi::app::platform {
namespace {

bool isDroppedCode(char c) {
    switch (c) {
        case 'f': case 'F': case 'u': case 'U': case 'd': case 'D': case 'n': case 'N': case 'v': case 'm':
            return true;
        default:
            return false;
    }
}

bool isQuotedEscape(char c) { return c == '"' || c == '`' || c == '$' || c == '\\'; }

}  // namespace

// For example, app --open=%f "a b" %U gives three arguments: app, then --open=, then a b. The %f
// leaves the text before it in place, while %U stands alone and vanishes.
std::optional<std::vector<std::string>> splitDesktopExec(std::string_view exec, const DesktopExecContext& context) {
    std::vector<std::string> args;
    std::string current;
    bool inArgument = false;  // something, even an empty quoted string, makes an argument
    bool onlyDropped = false;  // the argument so far is made of dropped codes alone
    bool hadDropped = false;
    // Closes the pending argument, if there is one, so a run of blanks adds nothing. An empty
    // argument survives when it came from quotes or from an empty name, but not when dropped codes
    // alone made it.
    auto finish = [&] {
        if (inArgument && !(hadDropped && onlyDropped && current.empty())) args.push_back(std::move(current));
        current.clear();
        inArgument = false;
        onlyDropped = false;
        hadDropped = false;
    };
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (c == ' ' || c == '\t' || c == '\n') {
            finish();
            continue;
        }
        if (c == '"') {
            if (!inArgument) onlyDropped = false;
            inArgument = true;
            onlyDropped = false;
            ++i;
            bool closed = false;
            for (; i < exec.size(); ++i) {
                const char q = exec[i];
                if (q == '"') {
                    closed = true;
                    break;
                }
                // Steps over the escaped character, so an escaped quote does not end the quoted
                // piece. A backslash before any other character stays as it is.
                if (q == '\\' && i + 1 < exec.size() && isQuotedEscape(exec[i + 1])) {
                    current += exec[++i];
                    continue;
                }
                if (q == '%') {
                    // Only a literal percent sign may stand in quotes.
                    if (i + 1 < exec.size() && exec[i + 1] == '%') {
                        current += '%';
                        ++i;
                        continue;
                    }
                    return std::nullopt;
                }
                current += q;
            }
            if (!closed) return std::nullopt;
            // The argument stays open after the closing quote: a"b c"d is the single argument ab
            // cd.
            continue;
        }
        if (c == '%') {
            if (i + 1 >= exec.size()) return std::nullopt;
            const char code = exec[++i];
            if (!inArgument) onlyDropped = true;
            inArgument = true;
            if (isDroppedCode(code)) {
                hadDropped = true;
                continue;
            }
            onlyDropped = false;
            switch (code) {
                case '%':
                    current += '%';
                    break;
                case 'c':
                    current += context.name;
                    break;
                case 'k':
                    current += context.entryPath;
                    break;
                case 'i':
                    // Two arguments, and only as an argument of its own.
                    if (!current.empty() || (i + 1 < exec.size() && exec[i + 1] != ' ' && exec[i + 1] != '\t')) {
                        return std::nullopt;
                    }
                    if (!context.icon.empty()) {
                        args.emplace_back("--icon");
                        args.push_back(context.icon);
                    }
                    // Both arguments are already in the list; left open, the pending one would add
                    // an empty argument at the next blank.
                    inArgument = false;
                    break;
                default:
                    return std::nullopt;
            }
            continue;
        }
        if (!inArgument) onlyDropped = false;
        inArgument = true;
        onlyDropped = false;
        current += c;
    }
    finish();
    // The first argument is the program, so an empty one, as from a leading pair of quotes
    // standing alone, is refused.
    if (args.empty() || args.front().empty()) return std::nullopt;
    return args;
}

}  // namespace quorvi::app::platform
