// The "Security & Access" page: the three host permissions, each with a way to ask for it, the
// help the openers left, and the trusted devices with a way to revoke each one at once.
#pragma once

#include "app/settingsviews/SecurityAndPermissionsPresenter.hpp"
#include "app/settingsviews/SettingsKit.hpp"

#include <array>
#include <vector>

namespace quorvi::app {

class AppState;
class AppLanguageManager;
class ViewRefresh;

class SecurityAndPermissionsView final : public QWidget {
public:
    struct PermissionRow {
        QLabel* symbol = nullptr;
        QLabel* text = nullptr;
        QPushButton* grant = nullptr;
    };
    // Valid only until the list is next rebuilt: renderTrusted() deletes `row`, and the labels and
    // button inside it go too, so callers of trustedRows() must not hold on to these pointers.
    struct TrustedRow {
        QWidget* row = nullptr;
        QLabel* name = nullptr;
        // Null for a peer without a code.
        QLabel* code = nullptr;
        QPushButton* revoke = nullptr;
    };

    SecurityAndPermissionsView(AppState& state, AppLanguageManager& languages, QWidget* parent);
    void render();
    ViewRefresh& refresh() { return *refresh_; }

    SettingsGroupBox* permissionsGroup() const { return permissionsGroup_; }
    QPushButton* recheck() const { return recheck_; }
    // The kind's numeric value is the index, so PermissionRowKind must stay within the three rows.
    const PermissionRow& permission(PermissionRowKind kind) const { return rows_[static_cast<std::size_t>(kind)]; }
    QLabel* feedback() const { return feedback_; }
    SettingsGroupBox* trustedGroup() const { return trustedGroup_; }
    QLabel* trustedEmpty() const { return trustedEmpty_; }
    const std::vector<TrustedRow>& trustedRows() const { return trusted_; }

private:
    void renderTrusted(const SecurityAndPermissionsModel& model);

    AppState& state_;
    ViewRefresh* refresh_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    SettingsGroupBox* permissionsGroup_ = nullptr;
    QLabel* permissionsTitle_ = nullptr;
    QPushButton* recheck_ = nullptr;
    std::array<PermissionRow, 3> rows_{};
    QLabel* feedback_ = nullptr;
    SettingsGroupBox* trustedGroup_ = nullptr;
    QVBoxLayout* trustedColumn_ = nullptr;
    QLabel* trustedEmpty_ = nullptr;
    // Same length and order as shownTrusted_ after each renderTrusted().
    std::vector<TrustedRow> trusted_;
    // The peers as last drawn, compared with the new model to decide whether the rows must be
    // rebuilt. It starts empty like trusted_, so a first render without peers builds no rows.
    std::vector<TrustedPeerRowModel> shownTrusted_;
};

}  // namespace quorvi::app
