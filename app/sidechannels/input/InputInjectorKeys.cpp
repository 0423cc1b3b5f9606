// Keys, text and pasted files: the client's virtual keys become keysyms of the live keymap, its
// modifiers real modifier presses (Command is Control), its text keysyms of each character.
#include "app/sidechannels/input/InputInjector.hpp"

#include "app/l10n/L10n.hpp"
#include "app/services/QuorviLogger.hpp"
#include "app/sidechannels/input/VirtualKeyTable.hpp"

#include <array>
#include <filesystem>

namespace quorvi::app::input {

namespace {

constexpr std::uint32_t kKeyV = 9, kKeyW = 13, kKeyTab = 48, kKeyEscape = 53;
// Lies outside the four bits convertModifiers keeps, so it has to be tested on the event's raw
// modifiers.
constexpr std::uint32_t kPreciseCloseMarker = 0x100;
constexpr std::uint32_t kKeysymW = 'w', kKeysymV = 'v';

struct ModifierKey {
    std::uint32_t flag;
    std::uint32_t keyCode;
};
// The order modifiers are pressed in (released in reverse).
constexpr std::array<ModifierKey, 4> kModifierKeySequence = {
    ModifierKey{kFlagCommand, 55}, ModifierKey{kFlagControl, 59}, ModifierKey{kFlagOption, 58},
    ModifierKey{kFlagShift, 56}};

// Two key codes map to each flag. Since only the flag is kept, a press of 54 is posted with the
// key listed for Command in the sequence above, 55.
std::optional<std::uint32_t> modifierFlagOfKey(std::uint32_t keyCode) {
    switch (keyCode) {
        case 54: case 55: return kFlagCommand;
        case 56: case 60: return kFlagShift;
        case 58: case 61: return kFlagOption;
        case 59: case 62: return kFlagControl;
        default: return std::nullopt;
    }
}

std::uint32_t normalizedInjectedKeyCode(std::uint32_t keyCode, std::uint32_t flags) {
    return mainKeyboardKeyCode(keyCode, (flags & (kFlagCommand | kFlagControl)) != 0);
}

// The text's code points; a byte that does not start a whole UTF-8 sequence is left out.
std::vector<char32_t> codePoints(const std::string& text) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        // The lead byte gives the length. Continuation bytes, 0xC0, 0xC1 and bytes from 0xF5 up
        // get 0 and are skipped.
        const std::size_t len = c < 0x80 ? 1 : (c >= 0xC2 && c < 0xE0) ? 2 : (c >= 0xE0 && c < 0xF0) ? 3
                                                : (c >= 0xF0 && c < 0xF5)   ? 4 : 0;
        // The length is tested against the end of the text first, so the loop below does not read
        // past it.
        bool whole = len != 0 && i + len <= text.size();
        for (std::size_t k = 1; whole && k < len; ++k) whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
        if (!whole) {
            // Moves on by one byte only, so a whole character right after a broken one is still
            // found.
            ++i;
            continue;
        }
        char32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        // Each further byte adds six bits: for C3 A9 the lead leaves 3, and 3 * 64 + 0x29 is 233,
        // U+00E9.
        for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += len;
    }
    return out;
}

}  // namespace

// Tells whether modifiers are down on a route other than the given one. The pid matters only
// between two process routes; for hardware input it is ignored.
bool InputInjector::heldOnOtherRoute(Route route) const {
    if (activeInjectedModifiers_ == 0) return false;
    if (activeModifiersUsedHIDTap_ != route.hid) return true;
    return !route.hid && activeModifiersPID_ != route.pid;
}

bool InputInjector::focusProcess(std::int32_t pid) {
    auto& control = platform_->control();
    const auto active = control.focusedWindow();
    if (active && *active == targetWindowID_ && targetPID_ == pid) return true;
    // Any focused window of the process will do, so a dialog or popover keeps its focus.
    if (lookup_->focusedWindowID(pid)) return true;
    // The last target window is named only if it belongs to this process. The loop below then
    // waits at most 10 times 15 ms.
    lookup_->activateProcess(pid, targetPID_ == pid ? targetWindowID_ : 0);
    for (int i = 0; i < 10; ++i) {
        sleepMs(15);
        if (lookup_->focusedWindowID(pid)) return true;
    }
    return false;
}

// Posts one key press or release. A process route without a pid posts nothing and returns false.
bool InputInjector::postKeysym(std::uint32_t keysym, bool down, Route route) {
    if (route.hid) return platform_->injection().key(keysym, down);
    if (route.pid == 0) return false;
    // X has no input for one process: its window takes focus first. A release goes where the
    // press went.
    if (down) focusProcess(route.pid);
    return platform_->injection().key(keysym, down);
}

// Posts only the differences, presses before releases: from Shift to Shift and Command it presses
// Command alone. It does not touch activeInjectedModifiers_, so each caller must store the new
// state. The dereference needs a keysym for all four codes of the sequence.
void InputInjector::emitModifierTransitions(std::uint32_t from, std::uint32_t to, Route route) {
    for (const auto& entry : kModifierKeySequence)
        if (!(from & entry.flag) && (to & entry.flag)) postKeysym(*keysymForVirtualKey(entry.keyCode), true, route);
    for (auto it = kModifierKeySequence.rbegin(); it != kModifierKeySequence.rend(); ++it)
        if ((from & it->flag) && !(to & it->flag)) postKeysym(*keysymForVirtualKey(it->keyCode), false, route);
}

void InputInjector::transitionInjectedModifiers(std::uint32_t wanted, Route route) {
    wanted &= kModifierMask;
    // Modifiers held on another route are released there first, and the full wanted set is then
    // pressed on the new one.
    if (heldOnOtherRoute(route)) {
        emitModifierTransitions(activeInjectedModifiers_, 0,
                                Route{activeModifiersUsedHIDTap_, activeModifiersPID_});
        activeInjectedModifiers_ = 0;
    }
    emitModifierTransitions(activeInjectedModifiers_, wanted, route);
    activeInjectedModifiers_ = wanted;
    // With nothing held both route fields are cleared. Otherwise they say where the presses went,
    // which the later release needs.
    activeModifiersUsedHIDTap_ = route.hid && wanted != 0;
    activeModifiersPID_ = !route.hid && wanted != 0 ? route.pid : 0;
}

// The hardware-input counterpart of transitionInjectedModifiers: modifiers held for a process are
// released on that route before the wanted ones are pressed.
void InputInjector::transitionFullDesktopModifiers(std::uint32_t wanted) {
    if (activeInjectedModifiers_ != 0 && !activeModifiersUsedHIDTap_) releaseAllModifiers();
    emitModifierTransitions(activeInjectedModifiers_, wanted & kModifierMask, Route{});
    activeInjectedModifiers_ = wanted & kModifierMask;
    activeModifiersUsedHIDTap_ = activeInjectedModifiers_ != 0;
    activeModifiersPID_ = 0;
}

void InputInjector::releaseAllModifiers() {
    // Makes a call with nothing held harmless, and one without a platform too, as in the
    // destructor when the factory returned null.
    if (activeInjectedModifiers_ == 0 || !platform_) return;
    emitModifierTransitions(activeInjectedModifiers_, 0, Route{activeModifiersUsedHIDTap_, activeModifiersPID_});
    activeInjectedModifiers_ = 0;
    activeModifiersUsedHIDTap_ = false;
    activeModifiersPID_ = 0;
}

void InputInjector::postInjectedKeyEvent(std::uint32_t keyCode, bool down, std::uint32_t flags, Route route) {
    const std::uint32_t wantedFlags = flags & kModifierMask;
    if (const auto own = modifierFlagOfKey(keyCode)) {
        // A press adds to what is already held; a release keeps just what the client still
        // reports. With Shift down, a Command press gives 0x120000, and a Command release reported
        // with Shift gives 0x20000. This is computed before the next line clears the held set, so
        // modifiers from the old route are pressed again on the new one.
        const std::uint32_t wanted = down ? (wantedFlags | *own | activeInjectedModifiers_) : (wantedFlags & ~*own);
        if (heldOnOtherRoute(route)) releaseAllModifiers();
        if (activeInjectedModifiers_ != wanted) emitModifierTransitions(activeInjectedModifiers_, wanted, route);
        activeInjectedModifiers_ = wanted;
        activeModifiersUsedHIDTap_ = route.hid && wanted != 0;
        activeModifiersPID_ = !route.hid && wanted != 0 ? route.pid : 0;
        return;
    }
    const auto keysym = keysymForVirtualKey(keyCode);
    // Left before any modifier is moved, so a press of an unknown key changes nothing.
    if (!keysym) {
        QuorviLogger::shared().log(QuorviLogLevel::debug, "INPUT",
                                   "dropped key code=" + std::to_string(keyCode) + ": no key on this keyboard");
        return;
    }
    // Modifiers go down before the key and are released only after it has come up, so the
    // application sees the whole chord.
    if (down) transitionInjectedModifiers(wantedFlags, route);
    postKeysym(*keysym, down, route);
    // Command stays held after a Tab through the tap, which keeps the window switcher open.
    if (!down && !(keyCode == kKeyTab && route.hid && (flags & kFlagCommand))) releaseAllModifiers();
}

// Deals with the two ways to close a window first, then sends the key either to the process in
// silent mode or like hardware input with the window in front.
void InputInjector::keyForWindow(const ControlEventMessage& event, std::uint32_t windowID, const Target& target,
                                 std::uint32_t flags) {
    const std::uint32_t rawCode = event.key_code.value_or(0);
    // A missing code counts as 0, and a missing is_down further below as a press.
    if (rawCode > 65535) {
        QuorviLogger::shared().log(QuorviLogLevel::debug, "INPUT", "dropped key code=" + std::to_string(rawCode));
        return;
    }
    const std::uint32_t key = normalizedInjectedKeyCode(rawCode, flags);
    const bool down = event.is_down.value_or(true);
    const bool repeat = event.is_repeat.value_or(false);
    const std::int32_t pid = target.pid;

    // The marked W is a request to close exactly this window. Its release is swallowed, so no
    // stray W reaches the application.
    if ((event.modifiers.value_or(0) & kPreciseCloseMarker) && key == kKeyW) {
        if (down) closeSpecificRemoteWindow(windowID, pid, target.bounds);
        return;
    }
    // Only Command alone counts; Command with Shift and W takes the ordinary path below.
    if (key == kKeyW && (flags & kModifierMask) == kFlagCommand) {
        if (down) {
            // With no other normal window on screen, W is sent whatever the focus call returns.
            // With others, a failed focus could close the wrong one, so closeSpecificRemoteWindow
            // takes over.
            if (!lookup_->hasOtherNormalOnScreenWindow(pid, windowID)) {
                activateAndFocusSpecificWindow(windowID, pid, target.bounds);
            } else if (!activateAndFocusSpecificWindow(windowID, pid, target.bounds)) {
                // Remembered so that the matching release is dropped; the press was never posted
                // as a key.
                suppressedCmdWKeyUpWindowID_ = windowID;
                closeSpecificRemoteWindow(windowID, pid, target.bounds);
                return;
            }
            transitionInjectedModifiers(kFlagCommand, Route{true, pid});
        } else if (windowID == suppressedCmdWKeyUpWindowID_) {
            suppressedCmdWKeyUpWindowID_ = 0;
            return;
        }
        postKeysym(kKeysymW, down, Route{});
        if (!down) releaseAllModifiers();
        return;
    }
    // The system's own chords (window switcher, launcher, screenshots) go through as plain keys:
    // on one window they are that window's.
    bool popover = false;
    if (down && key == kKeyV && (flags & kFlagCommand)) {
        sleepMs(15);
    } else if (key == kKeyEscape) {
        // With a popover open, Escape leaves the silent path and goes out like hardware input.
        popover = targetAppHasOpenFloatingPopover();
    }
    // Modifiers held for another process are let go there before this window takes focus.
    if (down && heldOnOtherRoute(silentMode_.load() && !popover ? Route{false, pid} : Route{})) releaseAllModifiers();
    if (silentMode_.load() && !popover) {
        // Focus is set on the first press only. Repeats and releases leave it alone, which avoids
        // the lookup and its pause for each repeat.
        if (down && !repeat) ensureWindowFocusedInsideApp(windowID, pid, target.bounds, target.layer);
        postInjectedKeyEvent(key, down, flags, Route{false, pid});
        return;
    }
    // The call stands before the test of down, so it runs for releases too; only a press waits for
    // the focus.
    if (bringTargetWindowToFront(windowID, target.bounds, target.layer) && down) sleepMs(35);
    postInjectedKeyEvent(key, down, flags, Route{});
}

// Like keyForWindow but without focus handling or window closing: the key goes to whatever has the
// focus on the desktop.
void InputInjector::keyForFullDesktop(const ControlEventMessage& event, std::uint32_t flags) {
    const std::uint32_t rawCode = event.key_code.value_or(0);
    if (rawCode > 65535) {
        QuorviLogger::shared().log(QuorviLogLevel::debug, "INPUT", "dropped key code=" + std::to_string(rawCode));
        return;
    }
    const std::uint32_t key = normalizedInjectedKeyCode(rawCode, flags);
    const bool down = event.is_down.value_or(true);
    const std::uint32_t wantedFlags = flags & kModifierMask;
    if (down && key == kKeyV && (flags & kFlagCommand)) sleepMs(15);
    if (const auto own = modifierFlagOfKey(key)) {
        // The same rule as in postInjectedKeyEvent: a press adds to the held modifiers, a release
        // keeps those the client still reports.
        transitionFullDesktopModifiers(down ? (wantedFlags | *own | activeInjectedModifiers_) : (wantedFlags & ~*own));
        return;
    }
    const auto keysym = keysymForVirtualKey(key);
    if (!keysym) {
        QuorviLogger::shared().log(QuorviLogLevel::debug, "INPUT",
                                   "dropped key code=" + std::to_string(key) + ": no key on this keyboard");
        return;
    }
    if (down) {
        transitionFullDesktopModifiers(wantedFlags);
        postKeysym(*keysym, true, Route{});
        return;
    }
    postKeysym(*keysym, false, Route{});
    // After Command with Tab the modifier stays down, so further Tabs move on in the switcher; the
    // release of Command itself ends it.
    if (!(key == kKeyTab && (flags & kFlagCommand))) releaseAllModifiers();
}

void InputInjector::textForWindow(const std::string& text, std::uint32_t windowID, const Target& target) {
    if (text.empty()) return;
    std::size_t units = 0;
    // UTF-16 units, counted for the log line only: "a" followed by U+1F600 makes 3. The text
    // itself is not logged.
    for (const char32_t cp : codePoints(text)) units += cp > 0xFFFF ? 2 : 1;
    debugLog(L10n::f("log.input_injected_text", std::to_string(units)));
    // Held modifiers would turn the characters into shortcuts, so they go up before anything is
    // typed.
    releaseAllModifiers();
    if (windowID != 0 && target.layer <= 25) ensureWindowFocusedInsideApp(windowID, target.pid, target.bounds, target.layer);
    injectUnicodeText(text, target.layer);
}

void InputInjector::injectUnicodeText(const std::string& text, std::optional<std::int32_t> layer) {
    // Chunks of at most 16 UTF-16 units; a surrogate pair is never split.
    std::vector<std::vector<std::uint32_t>> chunks(1);
    std::size_t units = 0;
    for (const char32_t cp : codePoints(text)) {
        const std::size_t width = cp > 0xFFFF ? 2 : 1;
        // With 15 units in the chunk, a character of two units would make 17, so it starts the
        // next chunk whole.
        if (units + width > 16) {
            chunks.emplace_back();
            units = 0;
        }
        units += width;
        // A character without a keysym is not typed but still counts towards the 16 units.
        if (const std::uint32_t keysym = keysymForCodePoint(cp); keysym != 0) chunks.back().push_back(keysym);
    }
    for (const auto& chunk : chunks) {
        // Empty text, or a chunk whose characters had no keysym, leaves nothing to type.
        if (chunk.empty()) continue;
        if (!layer) {
            platform_->injection().type(chunk);
        } else if (silentMode_.load()) {
            if (targetPID_ == 0) continue;
            // Repeated for each chunk, so focus lost in the middle of a long text is asked for
            // again.
            focusProcess(targetPID_);
            platform_->injection().type(chunk);
        } else {
            // Uses the stored target, so process() must have set the target fields for this window
            // before.
            bringTargetWindowToFront(targetWindowID_, fallbackFrame_, *layer);
            platform_->injection().type(chunk);
        }
    }
}

// Sends Command V to the window; the file list is used only for the empty test and the log, and
// nothing here puts the files on a clipboard. The callback runs on the queue.
void InputInjector::pasteDroppedFiles(std::uint32_t windowID, const std::vector<std::string>& files,
                                      std::function<void(bool injected)> done) {
    queue_.async([this, windowID, files, done = std::move(done)] {
        const auto finish = [&](bool injected) {
            if (done) done(injected);
        };
        if (files.empty() || !platform_ || !platform_->accessibilityTrusted()) return finish(false);
        // The desktop id is refused even when it is authorized, as pasting needs one window.
        if (!authorized_.contains(windowID) || windowID == kFullDesktopWindowID) {
            debugLog(L10n::f("log.input_window_not_shared", windowID));
            return finish(false);
        }
        const auto target = resolveWindowTarget(windowID);
        if (!target) return finish(false);
        targetWindowID_ = windowID;
        targetPID_ = target->pid;
        fallbackFrame_ = target->bounds;
        // Waits 70 ms when a window or process had to be brought forward, and 20 ms when it was
        // already in place.
        sleepMs(bringTargetWindowToFront(windowID, target->bounds, target->layer) ? 70 : 20);
        const Route route = silentMode_.load() ? Route{false, target->pid} : Route{};
        // Command goes down before V and up after it. Both use the same route, so the chord is not
        // split between two targets.
        transitionInjectedModifiers(kFlagCommand, route);
        postKeysym(kKeysymV, true, route);
        sleepMs(12);
        postKeysym(kKeysymV, false, route);
        releaseAllModifiers();
        std::string names;
        for (const auto& f : files) {
            if (!names.empty()) names += ", ";
            names += std::filesystem::path(f).filename().string();
        }
        debugLog(L10n::f("log.input_pasted_files", names));
        // True says that the keys were sent, not that the application took the files.
        finish(true);
    });
}

}  // namespace quorvi::app::input
