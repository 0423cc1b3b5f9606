/*
 * Builds the page's widgets once, then redraws them from the store through the presenter's model.
 * Store changes other than new log lines, and language changes, go to the refresh object, whose
 * renderer is render(); that takes a snapshot of the store, updates texts and visibility in place
 * and hands the peers to renderTrusted(). Clicks go straight to the store and touch no widget
 * here, so their results appear only through a later render. Permission rows are fixed, while
 * trusted rows are rebuilt when the listed peers differ.
 */
#include "app/settingsviews/SecurityAndPermissionsView.hpp"

#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/store/AppState.hpp"

#include <QFrame>

namespace quorvi::app {
namespace {

// The row's mark: a green check when granted, an orange warning sign when not (the icon theme has
// neither symbol, and a drawn letter would carry no colour).
void setMark(QLabel* label, bool granted) {
    const QString mark = granted ? QString(QChar(0x2714)) : QString(QChar(0x26A0));
    // The colour follows from the glyph, so an unchanged glyph means the style sheet is current
    // too, and repeated renders skip setting it again.
    if (label->text() == mark) return;
    label->setText(mark);
    label->setStyleSheet(QString("color: %1").arg(toneColor(granted ? "green" : "orange").name()));
}

// Order counts: the same two peers swapped compare as different, which makes renderTrusted()
// rebuild so that the rows follow the model's order. An absent code differs from a present one.
bool sameRows(const std::vector<TrustedPeerRowModel>& a, const std::vector<TrustedPeerRowModel>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].deviceID != b[i].deviceID || a[i].name != b[i].name || a[i].code != b[i].code) return false;
    return true;
}

// Indexed like rows_, so the order must match PermissionRowKind: 0 screen recording, 1 direct
// capture, 2 accessibility. The bare name goes to the grant button; the mark and the text add
// ".symbol" and ".text".
constexpr const char* kRowNames[] = {"quorvi.settings.permScreen", "quorvi.settings.permDirect", "quorvi.settings.permAx"};

}  // namespace

SecurityAndPermissionsView::SecurityAndPermissionsView(AppState& state, AppLanguageManager& languages,
                                                       QWidget* parent)
    : QWidget(parent), state_(state) {
    setObjectName("quorvi.settings.security");
    refresh_ = new ViewRefresh(this);
    QVBoxLayout* page = scrollingPage(this, scroll_);

    const SettingsGroup permissions = settingsGroup(this, "quorvi.settings.permissionsGroup", 8);
    permissionsGroup_ = permissions.box;
    auto* header = new QHBoxLayout;
    permissionsTitle_ = plainLabel(permissions.box, true);
    permissionsTitle_->setObjectName("quorvi.settings.permissionsTitle");
    permissionsTitle_->setFont(pixelFont(13, QFont::DemiBold));
    recheck_ = smallButton(permissions.box, "quorvi.settings.recheck", false, true);
    QObject::connect(recheck_, &QPushButton::clicked, this, [this] { state_.refreshPermission(); });
    header->addWidget(permissionsTitle_, 1);
    header->addWidget(recheck_);
    permissions.column->addLayout(header);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        if (i > 0) {
            auto* line = new QFrame(permissions.box);
            line->setFrameShape(QFrame::HLine);
            line->setStyleSheet("color: rgba(0,0,0,0.12)");
            permissions.column->addWidget(line);
        }
        auto* row = new QHBoxLayout;
        PermissionRow& widgets = rows_[i];
        widgets.symbol = plainLabel(permissions.box);
        widgets.symbol->setFont(pixelFont(14));
        widgets.symbol->setObjectName(QString::fromLatin1(kRowNames[i]) + ".symbol");
        widgets.text = plainLabel(permissions.box, true);
        widgets.text->setObjectName(QString::fromLatin1(kRowNames[i]) + ".text");
        widgets.text->setFont(pixelFont(12.5));
        widgets.grant = smallButton(permissions.box, kRowNames[i]);
        row->addWidget(widgets.symbol, 0, Qt::AlignVCenter);
        row->addWidget(widgets.text, 1, Qt::AlignVCenter);
        row->addWidget(widgets.grant, 0, Qt::AlignVCenter);
        permissions.column->addLayout(row);
    }
    // Rows 1 and 3 open the system's side of the permission (on X11: what the display lacks, in
    // the feedback line); row 2 probes the windows directly.
    QObject::connect(rows_[0].grant, &QPushButton::clicked, this, [this] { state_.openScreenRecordingSettings(); });
    QObject::connect(rows_[1].grant, &QPushButton::clicked, this, [this] { state_.checkDirectCapturePermission(); });
    QObject::connect(rows_[2].grant, &QPushButton::clicked, this, [this] { state_.openAccessibilitySettings(); });
    feedback_ = plainLabel(permissions.box, true);
    feedback_->setObjectName("quorvi.settings.permissionFeedback");
    feedback_->setFont(pixelFont(11));
    feedback_->setStyleSheet(QString("color: %1").arg(toneColor("secondary").name()));
    feedback_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    permissions.column->addWidget(feedback_);
    page->addWidget(permissions.frame);

    const SettingsGroup trusted = settingsGroup(this, "quorvi.settings.trustedGroup", 6);
    trustedGroup_ = trusted.box;
    // Kept because renderTrusted() appends rows to this column later; they land below the
    // empty-list label, which stays in the layout and is only hidden.
    trustedColumn_ = trusted.column;
    trustedEmpty_ = plainLabel(trusted.box, true);
    trustedEmpty_->setObjectName("quorvi.settings.trustedEmpty");
    trustedEmpty_->setFont(pixelFont(12));
    trustedEmpty_->setStyleSheet(QString("color: %1").arg(toneColor("secondary").name()));
    trustedColumn_->addWidget(trustedEmpty_);
    page->addWidget(trusted.frame);
    page->addStretch(1);

    // Scheduled refreshes redraw through this renderer. refresh_ is also the context of both
    // connections below, so Qt drops them when it is destroyed.
    refresh_->addRenderer([this] { render(); });
    // The live log's lines are not shown here.
    QObject::connect(&state_, &AppState::changed, refresh_, [this](AppState::Field field) {
        if (field != AppState::Field::logEntries) refresh_->schedule();
    });
    QObject::connect(&languages, &AppLanguageManager::selectionChanged, refresh_, [this] { refresh_->schedule(); });
    // Draws the first state at once. It must come after the widgets above exist, since render()
    // uses them without null checks.
    render();
}

void SecurityAndPermissionsView::render() {
    const SecurityAndPermissionsModel model = present(SecurityAndPermissionsInputs{
        .hasScreenRecordingPermission = state_.hasScreenRecordingPermission(),
        .hasDirectCapturePermission = state_.hasDirectCapturePermission(),
        .hasAccessibilityPermission = state_.hasAccessibilityPermission(),
        .permissionCheckFeedback = state_.permissionCheckFeedback(),
        .trustedPeers = state_.trustedPeers(),
    });
    setLabelIfChanged(permissionsTitle_, qs(L10n::t("settings.perms_group")));
    setButtonIfChanged(recheck_, qs(L10n::t("settings.recheck_btn")));
    for (const PermissionRowModel& row : model.permissions) {
        // The kind, not the position in the model, picks the widgets, so reordering the
        // presenter's list can't put a state on the wrong row. A fourth kind would need a larger
        // rows_ and another entry in kRowNames.
        const PermissionRow& widgets = rows_[static_cast<std::size_t>(row.kind)];
        setMark(widgets.symbol, row.granted);
        setAccessibleNameIfChanged(widgets.symbol, qs(row.granted ? L10n::t("settings.perm_authorized")
                                                         : L10n::t("settings.perm_unauthorized")));
        setLabelIfChanged(widgets.text, qs(row.text));
        setButtonIfChanged(widgets.grant, qs(L10n::t("settings.grant_btn")));
        // The grant buttons share one caption, so the accessible name adds the row's text to tell
        // them apart.
        setAccessibleNameIfChanged(widgets.grant, qs(L10n::t("settings.grant_btn")) + ": " + qs(row.text));
        widgets.grant->setVisible(row.showsGrant);
    }
    // Without feedback the label is only hidden; its old text stays in it until the next feedback.
    feedback_->setVisible(model.feedback.has_value());
    if (model.feedback) setLabelIfChanged(feedback_, qs(*model.feedback));
    trustedGroup_->setHeading(qs(model.trustedTitle));
    trustedEmpty_->setVisible(model.trustedEmpty.has_value());
    if (model.trustedEmpty) setLabelIfChanged(trustedEmpty_, qs(*model.trustedEmpty));
    renderTrusted(model);
}

void SecurityAndPermissionsView::renderTrusted(const SecurityAndPermissionsModel& model) {
    const QString revoke = qs(L10n::t("settings.revoke_trust"));
    // Rows are rebuilt only when the peers differ from those last drawn, so an unrelated store
    // change keeps the existing widgets, along with any keyboard focus on them.
    if (!sameRows(shownTrusted_, model.trusted)) {
        // Deleting the row widget takes its children with it and removes it from the column's
        // layout. The stored pointers dangle from here until clear(), so nothing may read trusted_
        // in between.
        for (const TrustedRow& row : trusted_) delete row.row;
        trusted_.clear();
        for (const TrustedPeerRowModel& peer : model.trusted) {
            TrustedRow widgets;
            widgets.row = new QWidget(trustedGroup_);
            widgets.row->setObjectName("quorvi.settings.trusted." + qs(peer.deviceID));
            auto* line = new QHBoxLayout(widgets.row);
            line->setContentsMargins(0, 2, 0, 2);
            QLabel* seal = plainLabel(widgets.row);
            seal->setText(QString(QChar(0x2714)));
            seal->setStyleSheet(QString("color: %1").arg(toneColor("green").name()));
            widgets.name = plainLabel(widgets.row);
            widgets.name->setObjectName("quorvi.settings.trustedName");
            widgets.name->setFont(pixelFont(12.5, QFont::DemiBold));
            widgets.name->setText(qs(peer.name));
            line->addWidget(seal);
            line->addWidget(widgets.name);
            if (peer.code) {
                widgets.code = plainLabel(widgets.row);
                widgets.code->setObjectName("quorvi.settings.trustedCode");
                widgets.code->setFont(pixelFont(11.5, QFont::Normal, true));
                widgets.code->setStyleSheet(QString("color: %1").arg(toneColor("secondary").name()));
                widgets.code->setText(qs(*peer.code));
                line->addWidget(widgets.code);
            }
            line->addStretch(1);
            widgets.revoke = smallButton(widgets.row, "quorvi.settings.revokeTrust", false, true);
            // The peer as listed: the store's list is replaced by the revocation it starts.
            const std::string id = peer.deviceID;
            // Looks the peer up by id at click time, so a peer that has already left the store's
            // list makes the click do nothing. The id is captured by value because the loop
            // variable is gone by then.
            QObject::connect(widgets.revoke, &QPushButton::clicked, this, [this, id] {
                for (const TrustedPeerModel& listed : state_.trustedPeers())
                    if (listed.device_id == id) {
                        // Returning right after this call matters: it may replace the list that
                        // the loop walks.
                        state_.revokeTrustedPeer(listed);
                        return;
                    }
            });
            line->addWidget(widgets.revoke);
            trustedColumn_->addWidget(widgets.row);
            trusted_.push_back(widgets);
        }
        // Recorded once the rows are built, so shownTrusted_[i] describes trusted_[i]; the loop
        // below and the next comparison rely on that.
        shownTrusted_ = model.trusted;
    }
    // Runs for kept rows too, because a language change alters the caption without altering the
    // peers.
    for (std::size_t i = 0; i < trusted_.size(); ++i) {
        setButtonIfChanged(trusted_[i].revoke, revoke);
        setAccessibleNameIfChanged(trusted_[i].revoke, revoke + ": " + qs(shownTrusted_[i].name));
    }
}

}  // namespace quorvi::app
