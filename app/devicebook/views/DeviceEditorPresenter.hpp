// The device editor's form: its starting values from a saved device (or the defaults of a new
// one), what it shows in the current language, and what Save hands on.
#pragma once

#include "app/devicebook/DeviceBookStoreApi.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvi::app {

// The values the user edits, as typed.
struct DeviceEditorForm {
    std::string alias{};
    std::string target{};  // as shown: a device code grouped in threes
    std::string portText{};
    std::string savedPassword{};
    bool isSavedPasswordRevealed = false;
    std::string groupTag{};
    bool isFavorite = false;
    std::string notes{};
};

inline constexpr std::uint16_t kEditorDefaultPort = 39481;
// The four stored group tags the picker offers, in its order.
inline constexpr std::array<std::string_view, 4> kEditorGroupPresets{"常用", "办公", "家里", "服务器"};

// The form for a saved device, or for a new one.
DeviceEditorForm initialEditorForm(const std::optional<ManagedRemoteDevice>& existing);

// The port as typed: an optional sign, then only decimal digits, a value from 0 to 65535; any
// other text (empty, blanks, letters, out of range) gives the default port.
std::uint16_t parseEditorPort(std::string_view text);

// What Save hands on: the port read, the target sanitised, the rest as typed.
ManagedDeviceUpdate editorSaveValues(const DeviceEditorForm& form);

struct DeviceEditorInputs {
    bool editing = false;
    DeviceEditorForm form{};
};

struct EditorGroupOption {
    std::string tag{};
    std::string text{};
};

struct DeviceEditorModel {
    std::string title{};
    std::string aliasLabel{};
    std::string aliasPlaceholder{};
    std::string targetLabel{};
    std::string targetPlaceholder{};
    std::string portLabel{};
    std::string portPlaceholder{};
    std::string passwordLabel{};
    std::string passwordPlaceholder{};
    // The eye button: its symbol and its tip, by whether the password is shown.
    std::string_view eyeSymbol{};
    std::string eyeHelp{};
    std::string groupLabel{};
    std::vector<EditorGroupOption> groupOptions{};
    // The preset matching the form's tag; none for a tag outside the presets.
    std::optional<int> selectedGroup{};
    std::string notesLabel{};
    std::string notesPlaceholder{};
    std::string favoriteText{};
    std::string cancelText{};
    std::string saveText{};
    // False while the target sanitises to nothing.
    bool saveEnabled = false;
};

DeviceEditorModel present(const DeviceEditorInputs& inputs);

}  // namespace quorvi::app
