/*
 * Builds the device editor dialog, filling its fields once from the form's starting values and
 * then treating that form as the one record of what the user has entered. Edit signals write into
 * form_, while render() carries texts and states from the presenter's model back to the widgets
 * without touching what is typed in the line edits. It runs at the end of construction, after a
 * target edit and after the eye button. Saving converts form_, not the widgets' contents, and
 * passes the result to the callback before the dialog closes.
 */
#include "app/devicebook/views/DeviceEditorSheet.hpp"

#include "app/mainwindow/SmartTargetTextField.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

QLabel* caption(QWidget* parent) {
    QLabel* label = plainLabel(parent, true);
    label->setFont(pixelFont(11));
    label->setStyleSheet("color: #6e6e73");
    return label;
}

// A caption 6 points above its field.
QVBoxLayout* captioned(QLabel* label, QWidget* field) {
    // Created without a parent: the column belongs to the layout it is later added to.
    auto* column = new QVBoxLayout;
    column->setSpacing(6);
    column->addWidget(label);
    column->addWidget(field);
    // The buddy is the widget that gets focus when a mnemonic in the caption's text is used.
    label->setBuddy(field);
    return column;
}

std::string utf8(const QString& text) { return text.toStdString(); }

}  // namespace

// existing is read twice, for the editing flag and for the starting form, so it is not moved into
// either. The widgets are made without their texts, which the render() at the end supplies.
DeviceEditorSheet::DeviceEditorSheet(std::optional<ManagedRemoteDevice> existing, OnSave onSave,
                                     const SteadyClock& clock, QWidget* parent)
    : QDialog(parent), editing_(existing.has_value()), onSave_(std::move(onSave)), form_(initialEditorForm(existing)) {
    setObjectName("quorvi.deviceEditor");
    setFixedWidth(kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(22, 22, 22, 22);
    column->setSpacing(14);

    title_ = plainLabel(this, true);
    title_->setObjectName("quorvi.deviceEditor.title");
    title_->setFont(pixelFont(16, QFont::Bold));
    column->addWidget(title_);

    aliasLabel_ = caption(this);
    alias_ = new QLineEdit(this);
    alias_->setObjectName("quorvi.deviceEditor.alias");
    alias_->setText(QString::fromStdString(form_.alias));
    column->addLayout(captioned(aliasLabel_, alias_));

    auto* targetRow = new QHBoxLayout;
    targetRow->setSpacing(10);
    targetLabel_ = caption(this);
    target_ = new SmartTargetTextField(QString(), 13, clock, this);
    target_->setObjectName("quorvi.deviceEditor.target");
    // The starting values go in before the signals are connected below, so none of them can come
    // back as an edit or call render() while some widget pointers are still null.
    target_->setBoundText(QString::fromStdString(form_.target));
    targetRow->addLayout(captioned(targetLabel_, target_), 1);
    portLabel_ = caption(this);
    port_ = new QLineEdit(this);
    port_->setObjectName("quorvi.deviceEditor.port");
    port_->setFont(pixelFont(13, QFont::Normal, true));
    port_->setFixedWidth(72);
    port_->setText(QString::fromStdString(form_.portText));
    targetRow->addLayout(captioned(portLabel_, port_));
    column->addLayout(targetRow);

    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(10);
    passwordLabel_ = caption(this);
    auto* passwordField = new QWidget(this);
    auto* passwordLine = new QHBoxLayout(passwordField);
    passwordLine->setContentsMargins(0, 0, 0, 0);
    passwordLine->setSpacing(6);
    password_ = new QLineEdit(passwordField);
    password_->setObjectName("quorvi.deviceEditor.password");
    password_->setFont(pixelFont(13, QFont::Normal, true));
    password_->setText(QString::fromStdString(form_.savedPassword));
    eye_ = new QToolButton(passwordField);
    eye_->setObjectName("quorvi.deviceEditor.eye");
    eye_->setAutoRaise(true);
    // A tool button takes focus only by Tab by default; this adds focus by click.
    eye_->setFocusPolicy(Qt::StrongFocus);
    passwordLine->addWidget(password_, 1);
    passwordLine->addWidget(eye_);
    passwordRow->addLayout(captioned(passwordLabel_, passwordField), 1);
    // Has to follow captioned(), which made the container the buddy. The container takes no focus
    // itself, so the caption is pointed at the line edit inside it.
    passwordLabel_->setBuddy(password_);
    groupLabel_ = caption(this);
    group_ = new QComboBox(this);
    group_->setObjectName("quorvi.deviceEditor.group");
    group_->setFixedWidth(112);
    passwordRow->addLayout(captioned(groupLabel_, group_));
    column->addLayout(passwordRow);

    notesLabel_ = caption(this);
    notes_ = new QLineEdit(this);
    notes_->setObjectName("quorvi.deviceEditor.notes");
    notes_->setText(QString::fromStdString(form_.notes));
    column->addLayout(captioned(notesLabel_, notes_));

    favorite_ = new QCheckBox(this);
    favorite_->setObjectName("quorvi.deviceEditor.favorite");
    // toggled fires for changes made in code too, unlike textEdited; here its handler is not yet
    // connected.
    favorite_->setChecked(form_.isFavorite);
    column->addWidget(favorite_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(0,0,0,0.12)");
    column->addWidget(divider);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    cancel_ = new QPushButton(this);
    cancel_->setObjectName("quorvi.deviceEditor.cancel");
    // Push buttons in a dialog are auto-default and would take Return while focused. With that
    // off, Return goes to Save even when Cancel has the focus.
    cancel_->setAutoDefault(false);
    save_ = new QPushButton(this);
    save_->setObjectName("quorvi.deviceEditor.save");
    save_->setDefault(true);
    buttons->addWidget(cancel_);
    buttons->addWidget(save_);
    column->addLayout(buttons);

    // textEdited reports only the user's typing, so a setText() made from code would leave form_
    // at its old value.
    QObject::connect(alias_, &QLineEdit::textEdited, this, [this](const QString& t) { form_.alias = utf8(t); });
    // The one text field that renders after each edit, because whether Save is enabled depends on
    // the target.
    QObject::connect(target_, &SmartTargetTextField::boundTextEdited, this, [this](const QString& t) {
        form_.target = utf8(t);
        render();
    });
    QObject::connect(port_, &QLineEdit::textEdited, this, [this](const QString& t) { form_.portText = utf8(t); });
    QObject::connect(password_, &QLineEdit::textEdited, this,
                     [this](const QString& t) { form_.savedPassword = utf8(t); });
    QObject::connect(notes_, &QLineEdit::textEdited, this, [this](const QString& t) { form_.notes = utf8(t); });
    QObject::connect(favorite_, &QCheckBox::toggled, this, [this](bool on) { form_.isFavorite = on; });
    // activated fires only for a user's choice, and the index is looked up in the presets, so 1
    // stores "办公". A tag outside the presets therefore stays in form_ until the user picks
    // another.
    QObject::connect(group_, &QComboBox::activated, this, [this](int index) {
        if (index >= 0 && index < static_cast<int>(kEditorGroupPresets.size()))
            form_.groupTag = std::string(kEditorGroupPresets[static_cast<std::size_t>(index)]);
    });
    QObject::connect(eye_, &QToolButton::clicked, this, [this] {
        form_.isSavedPasswordRevealed = !form_.isSavedPasswordRevealed;
        render();
    });
    // Rejecting never reaches onSave_, so the edits end with this dialog's own copy.
    QObject::connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { save(); });

    const QWidget* order[] = {alias_, target_, port_, password_, eye_, group_, notes_, favorite_, cancel_, save_};
    // Links neighbours pairwise, so ten widgets give nine calls. The pairs must run in sequence,
    // as each call places the second widget right after the first.
    for (std::size_t i = 0; i + 1 < std::size(order); ++i)
        setTabOrder(const_cast<QWidget*>(order[i]), const_cast<QWidget*>(order[i + 1]));
    render();
    alias_->setFocus();
}

// Can be called again at any time after construction, for instance on a language change. It only
// reads form_, so typed values survive.
void DeviceEditorSheet::render() {
    const DeviceEditorModel model = present(DeviceEditorInputs{.editing = editing_, .form = form_});
    setWindowTitle(qs(model.title));
    title_->setText(qs(model.title));
    // Gives the field the caption's text as its accessible name as well, so both change language
    // together.
    const auto label = [](QLabel* caption, QWidget* field, const std::string& text) {
        caption->setText(qs(text));
        field->setAccessibleName(qs(text));
    };
    label(aliasLabel_, alias_, model.aliasLabel);
    alias_->setPlaceholderText(qs(model.aliasPlaceholder));
    label(targetLabel_, target_, model.targetLabel);
    target_->setPlaceholderText(qs(model.targetPlaceholder));
    label(portLabel_, port_, model.portLabel);
    port_->setPlaceholderText(qs(model.portPlaceholder));
    label(passwordLabel_, password_, model.passwordLabel);
    password_->setPlaceholderText(qs(model.passwordPlaceholder));
    // Changes only how the text is drawn; the field and form_ keep the same password either way.
    password_->setEchoMode(form_.isSavedPasswordRevealed ? QLineEdit::Normal : QLineEdit::Password);
    eye_->setIcon(SymbolIcon::icon(model.eyeSymbol));
    eye_->setProperty("symbol", qs(model.eyeSymbol));
    eye_->setToolTip(qs(model.eyeHelp));
    eye_->setAccessibleName(qs(model.eyeHelp));
    label(groupLabel_, group_, model.groupLabel);
    {
        // Clearing and refilling moves the current index several times; blocking the signals keeps
        // those steps from listeners.
        const QSignalBlocker blocker(group_);
        group_->clear();
        for (const EditorGroupOption& option : model.groupOptions) group_->addItem(qs(option.text), qs(option.tag));
        // Without a matching preset the index is -1, which shows no selection instead of a wrong
        // tag.
        group_->setCurrentIndex(model.selectedGroup.value_or(-1));
    }
    label(notesLabel_, notes_, model.notesLabel);
    notes_->setPlaceholderText(qs(model.notesPlaceholder));
    favorite_->setText(qs(model.favoriteText));
    cancel_->setText(qs(model.cancelText));
    save_->setText(qs(model.saveText));
    save_->setEnabled(model.saveEnabled);
}

// The guard relies on the enabled state left by the last render(). The callback may be empty, in
// which case the dialog just closes as accepted.
void DeviceEditorSheet::save() {
    if (!save_->isEnabled()) return;
    const ManagedDeviceUpdate values = editorSaveValues(form_);
    if (onSave_) onSave_(values);
    accept();
}

}  // namespace quorvi::app
