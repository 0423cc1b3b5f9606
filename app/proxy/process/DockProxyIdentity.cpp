/*
 * Makes the names and texts by which a proxy process is known to the desktop: a displayable title,
 * an identity built from the key and generation, a desktop entry and the launch words. The
 * identity goes into the entry as its window class, which lets a desktop match the proxy's windows
 * to that entry. A marker line written into each entry is what isProxyDesktopEntry later
 * recognises it by. The functions keep no state.
 */
#include "app/proxy/process/DockProxyIdentity.hpp"

#include "app/l10n/L10n.hpp"
#include "app/services/LaunchAtLoginManager.hpp"
#include "app/support/Utf8.hpp"

#include <QString>
#include <QTextBoundaryFinder>

namespace quorvi::app {
namespace {

QString trimmed(const QString& text) { return text.trimmed(); }

// The first `limit` grapheme clusters of `text`.
QString firstCharacters(const QString& text, std::size_t limit) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    std::size_t count = 0;
    qsizetype end = 0;
    while (count < limit) {
        const qsizetype next = finder.toNextBoundary();
        // The finder gives -1 past the end, so a text with fewer clusters than the limit comes
        // back whole: "ab" with limit 3 has boundaries at 1 and 2, then none.
        if (next < 0) return text;
        end = next;
        ++count;
    }
    return text.left(end);
}

// A string value of a desktop entry: backslash, tab and a leading blank escaped. The cleaned
// title holds no line breaks.
std::string escapeDesktopValue(std::string_view value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '\\') out += "\\\\";
        else if (c == '\t') out += "\\t";
        else if (c == '\n') out += "\\n";
        else if (c == '\r') out += "\\r";
        else if (c == ' ' && i == 0) out += "\\s";
        else out += c;
    }
    return out;
}

}  // namespace

std::string DockProxyIdentity::sanitizedDockTitle(std::string_view rawTitle) {
    QString text = QString::fromStdString(repairUtf8(rawTitle));
    text.replace(u'\r', u' ').replace(u'\n', u' ').remove(QChar(u'\0'));
    // Slash and colon are replaced by their full-width forms, so the title still reads the same
    // without holding either character.
    text.replace(u'/', QChar(0xFF0F)).replace(u':', QChar(0xFF1A));
    text = trimmed(text);
    while (text.startsWith(u'.')) text.remove(0, 1);
    const QString cut = firstCharacters(text, kTitleLimit);
    // The sizes differ only when something was cut off. The cut can fall just after a blank, so
    // the end is trimmed again.
    if (cut.size() != text.size()) text = trimmed(cut);
    // A title of nothing but blanks, line breaks or dots is empty by now and gets the translated
    // default.
    if (text.isEmpty()) return std::string(L10n::t("device.remote_window"));
    return text.toStdString();
}

std::string DockProxyIdentity::safeKey(std::string_view appKey) {
    std::string out;
    const std::string text = repairUtf8(appKey);
    for (std::size_t i = 0; i < text.size() && out.size() < kSafeKeyLimit;) {
        // The lead byte gives the length of the character, so a character of several bytes becomes
        // a single underscore: "é/a" gives "__a". Repairing the text first is what makes these
        // lengths reliable.
        const unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = 1;
        if (c >= 0xF0) length = 4;
        else if (c >= 0xE0) length = 3;
        else if (c >= 0xC0) length = 2;
        const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                          c == '_' || c == '-';
        out += keep ? static_cast<char>(c) : '_';
        i += length;
    }
    return out;
}

std::string DockProxyIdentity::identity(std::string_view appKey, std::uint64_t generation) {
    // For example, key "a/b" with generation 3 gives "quorvi-proxy-a_b-g3".
    return "quorvi-proxy-" + safeKey(appKey) + "-g" + std::to_string(generation);
}

std::string DockProxyIdentity::desktopEntry(std::string_view identity, std::string_view title,
                                            const std::filesystem::path& iconPath,
                                            const std::filesystem::path& executable) {
    // The header must stay the first line, and the marker below a whole line of its own, or
    // isProxyDesktopEntry will not recognise the entry.
    std::string text = "[Desktop Entry]\n";
    text += "Type=Application\n";
    text += "Name=" + escapeDesktopValue(title) + "\n";
    text += "Icon=" + escapeDesktopValue(iconPath.string()) + "\n";
    text += "Exec=" + LaunchAtLoginManager::quoteExecArgument(executable.string()) + "\n";
    text += "StartupWMClass=" + std::string(identity) + "\n";
    text += "NoDisplay=true\n";
    text += "Terminal=false\n";
    text += "X-Quorvi-Proxy=true\n";
    return text;
}

bool DockProxyIdentity::isProxyDesktopEntry(std::string_view text) {
    // The line breaks around the marker make it match as a whole line only, not as part of a title
    // such as "Name=X-Quorvi-Proxy=true".
    return text.starts_with("[Desktop Entry]\n") && text.find("\nX-Quorvi-Proxy=true\n") != std::string_view::npos;
}

std::vector<std::string> DockProxyIdentity::launchArguments(const DockProxyLaunchWords& words) {
    // The names must agree with those in DockProxyArguments::parse. An empty value is still passed
    // as a word of its own; without it, parse would take the next name as the value.
    return {"--dock-proxy",
            "--app-key", words.appKey,
            "--title", words.title,
            "--icon", words.iconPath,
            "--parent-pid", std::to_string(words.parentPID),
            "--badge", words.badge,
            "--generation", std::to_string(words.generation),
            "--ipc-socket", words.ipcSocket,
            "--lang", words.language};
}

}  // namespace quorvi::app
