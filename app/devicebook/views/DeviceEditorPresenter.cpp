/*
 * Holds the device editor's logic without widgets: it fills a form from a device or from defaults,
 * turns the form into labels and states to show, and converts it into the values to save. The
 * target is formatted on the way in and sanitized on the way out, and the port stays text until it
 * is saved.
 */
#include "app/devicebook/views/DeviceEditorPresenter.hpp"

#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/l10n/L10n.hpp"

#include <charconv>

namespace quorvi::app {
namespace {

std::string text(std::string_view key) { return std::string(L10n::t(key)); }

}  // namespace

// A new device starts with the default port and the first group preset; its other fields keep the
// form's own defaults.
DeviceEditorForm initialEditorForm(const std::optional<ManagedRemoteDevice>& existing) {
    if (!existing)
        return DeviceEditorForm{.portText = std::to_string(kEditorDefaultPort),
                                .groupTag = std::string(kEditorGroupPresets[0])};
    return DeviceEditorForm{
        .alias = existing->alias,
        .target = formatInput(existing->target),
        .portText = std::to_string(existing->port),
        .savedPassword = existing->savedPassword,
        .groupTag = existing->groupTag,
        .isFavorite = existing->isFavorite,
        .notes = existing->notes,
    };
}

// Reads the port without ever failing: text that is not a port gives the default. "+443" gives 443
// and "00080" gives 80, while "", "+", "80a", " 80" and "70000" give the default.
std::uint16_t parseEditorPort(std::string_view text) {
    bool negative = false;
    // The sign is taken off by hand because from_chars accepts no sign for an unsigned value.
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty()) return kEditorDefaultPort;
    for (const char c : text)
        if (c < '0' || c > '9') return kEditorDefaultPort;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // A number too long for unsigned is reported as an error, and one that fits but exceeds 65535
    // is caught by the range check, so the cast below cannot cut anything off.
    if (error != std::errc{} || end != text.data() + text.size() || value > 65535) return kEditorDefaultPort;
    // A minus sign reads only for zero: no other negative value is a port.
    if (negative && value != 0) return kEditorDefaultPort;
    return static_cast<std::uint16_t>(value);
}

ManagedDeviceUpdate editorSaveValues(const DeviceEditorForm& form) {
    return ManagedDeviceUpdate{
        .alias = form.alias,
        .target = sanitizeForUse(form.target),
        .port = parseEditorPort(form.portText),
        .savedPassword = form.savedPassword,
        .groupTag = form.groupTag,
        .isFavorite = form.isFavorite,
        .notes = form.notes,
    };
}

// Saving depends on the target alone, tested in the same sanitized form that is saved, so a target
// of which nothing remains keeps the button off. A bad port does not block it, since it falls back
// to the default.
DeviceEditorModel present(const DeviceEditorInputs& in) {
    DeviceEditorModel model{
        .title = text(in.editing ? "editor.edit_title" : "editor.add_title"),
        .aliasLabel = text("editor.alias_label"),
        .aliasPlaceholder = text("editor.alias_placeholder"),
        .targetLabel = text("editor.target_label"),
        .targetPlaceholder = text("editor.target_placeholder"),
        .portLabel = text("editor.port_label"),
        .portPlaceholder = std::to_string(kEditorDefaultPort),
        .passwordLabel = text("editor.pw_label"),
        .passwordPlaceholder = text("editor.pw_placeholder"),
        .eyeSymbol = in.form.isSavedPasswordRevealed ? "eye.slash" : "eye",
        .eyeHelp = text(in.form.isSavedPasswordRevealed ? "client.pw_hide_help" : "client.pw_show_help"),
        .groupLabel = text("editor.group_label"),
        .notesLabel = text("editor.notes_label"),
        .notesPlaceholder = text("editor.notes_placeholder"),
        .favoriteText = text("editor.favorite_toggle"),
        .cancelText = text("btn.cancel"),
        .saveText = text("editor.save_btn"),
        .saveEnabled = !sanitizeForUse(in.form.target).empty(),
    };
    for (std::size_t i = 0; i < kEditorGroupPresets.size(); ++i) {
        const std::string_view tag = kEditorGroupPresets[i];
        model.groupOptions.push_back({std::string(tag), std::string(L10n::displayGroupTag(tag))});
        // Compares the stored tag, not its displayed text, so the match holds in any language. A
        // tag outside the presets leaves selectedGroup at its initial value.
        if (tag == in.form.groupTag) model.selectedGroup = static_cast<int>(i);
    }
    return model;
}

}  // namespace quorvi::app
