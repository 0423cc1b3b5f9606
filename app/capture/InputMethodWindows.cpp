/*
 * Tells overlays by fixed marks in a window's application id or WM_CLASS, both lower-cased first
 * so that letter case never decides.
 */
#include "app/capture/InputMethodWindows.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace quorvi::app {

namespace {

std::string lower(std::string text) {
    // std::tolower is undefined for negative values, which a plain char beyond ASCII may hold;
    // hence the unsigned char.
    std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

bool isInputMethodWindow(const platform::WindowInfo& window) {
    const std::string app = lower(window.appId);
    if (app.contains("cursoruiviewservice") || app.contains(".inputmethod.") || app == "com.apple.textinputswitcher" ||
        app == "com.apple.textinputmenuagent")
        return true;
    // A prefix is enough, so a helper named "ibus-ui-gtk3" counts too.
    for (const std::string& name : {lower(window.wmClass), lower(window.wmInstance)})
        if (name.starts_with("ibus") || name.starts_with("fcitx")) return true;
    return false;
}

std::vector<std::uint32_t> inputMethodWindowIDs(const std::vector<platform::WindowInfo>& windows) {
    std::vector<std::uint32_t> ids;
    for (const auto& w : windows)
        if (isInputMethodWindow(w)) ids.push_back(w.id);
    return ids;
}

}  // namespace quorvi::app
