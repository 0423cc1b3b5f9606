/*
 * Builds the card's widgets once in the constructor, then brings them in line with a model on each
 * apply. Edits and presses go out through the actions, and new field values come back in through
 * apply. Most setters run only when the shown value differs, so applying the same model again
 * leaves texts, cursor and menu alone. menuModel_ and eyeSymbol_ record what is on screen for that
 * comparison.
 */
#include "app/mainwindow/QuickConnectCardView.hpp"

#include "app/shell/SymbolIcon.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace quorvi::app {
namespace {

void quickText(QLabel* label, const std::string& text) {
    const QString shown = qs(text);
    if (label->text() != shown) label->setText(shown);
}

// The comparison uses the converted text, since that is what the button holds. Leaving out help
// clears any tooltip, as happens for the connect button.
void quickButton(QAbstractButton* button, const std::string& text, const std::string& help = {}) {
    const QString shown = buttonText(text);
    if (button->text() != shown) button->setText(shown);
    const QString tip = qs(help);
    if (button->toolTip() != tip) button->setToolTip(tip);
}

// The buddy must already exist, so each field is created before its caption; the order of the
// addWidget calls still puts the caption above the field.
QLabel* quickCaption(QWidget* parent, QWidget* buddy) {
    QLabel* label = plainLabel(parent, true);
    label->setFont(pixelFont(12));
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, toneColor("secondary"));
    label->setPalette(palette);
    label->setBuddy(buddy);
    return label;
}

// A field is named by its caption.
void nameByCaption(QWidget* field, const QLabel* caption) {
    if (field->accessibleName() != caption->text()) field->setAccessibleName(caption->text());
}

}  // namespace

// The widgets start without their texts, which come with the first apply.
QuickConnectCardView::QuickConnectCardView(QuickConnectCardActions actions, Timers& timers, QWidget* parent)
    : QFrame(parent), actions_(std::move(actions)) {
    setObjectName("quorvi.home.connectCard");
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Maximum);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    auto* headerIcon = new QLabel(this);
    headerIcon->setPixmap(SymbolIcon::icon("paperplane.fill").pixmap(16, 16));
    header->addWidget(headerIcon, 0, Qt::AlignVCenter);
    title_ = plainLabel(this, true);
    title_->setObjectName("quorvi.home.connectCard.title");
    title_->setFont(pixelFont(14.5, QFont::DemiBold));
    header->addWidget(title_, 1, Qt::AlignVCenter);
    saved_ = new QToolButton(this);
    saved_->setObjectName("quorvi.home.connectCard.savedDevices");
    saved_->setAutoRaise(true);
    saved_->setIcon(SymbolIcon::icon("clock.arrow.circlepath"));
    saved_->setIconSize(QSize(12, 12));
    saved_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    saved_->setPopupMode(QToolButton::InstantPopup);
    menu_ = new QMenu(saved_);
    menu_->setObjectName("quorvi.home.connectCard.savedMenu");
    saved_->setMenu(menu_);
    // Stays hidden until rebuildMenu gets a menu, so no empty button shows before the first apply.
    saved_->hide();
    header->addWidget(saved_, 0, Qt::AlignVCenter);
    column->addLayout(header);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setStyleSheet("color: rgba(128,128,128,60);");
    column->addWidget(divider);

    auto* targetColumn = new QVBoxLayout;
    targetColumn->setSpacing(5);
    target_ = new SmartTargetTextField(QString(), 14.5, SteadyClock::system(), this);
    target_->setObjectName("quorvi.home.connectCard.target");
    targetLabel_ = quickCaption(this, target_);
    targetColumn->addWidget(targetLabel_);
    targetColumn->addWidget(target_);
    column->addLayout(targetColumn);
    QObject::connect(target_, &SmartTargetTextField::boundTextEdited, this, [this](const QString& value) {
        // Each action is tested before the call because calling an empty std::function throws.
        if (actions_.editTarget) actions_.editTarget(value.toStdString());
    });
    target_->setOnSubmit([this] {
        if (actions_.connect) actions_.connect(false);
    });

    auto* passwordColumn = new QVBoxLayout;
    passwordColumn->setSpacing(5);
    password_ = new QLineEdit(this);
    password_->setObjectName("quorvi.home.connectCard.password");
    password_->setFont(pixelFont(13.5, QFont::Normal, true));
    password_->setEchoMode(QLineEdit::Password);
    passwordLabel_ = quickCaption(this, password_);
    passwordColumn->addWidget(passwordLabel_);
    auto* passwordRow = new QHBoxLayout;
    passwordRow->setSpacing(6);
    passwordRow->addWidget(password_, 1);
    reveal_ = new QToolButton(this);
    reveal_->setObjectName("quorvi.home.connectCard.reveal");
    reveal_->setAutoRaise(true);
    reveal_->setIconSize(QSize(15, 15));
    passwordRow->addWidget(reveal_);
    passwordColumn->addLayout(passwordRow);
    column->addLayout(passwordColumn);
    // textEdited fires for the user's typing but not for setText, so a password written by apply
    // is not sent back to the store as an edit.
    QObject::connect(password_, &QLineEdit::textEdited, this, [this](const QString& value) {
        if (actions_.editPassword) actions_.editPassword(value.toStdString());
    });
    QObject::connect(password_, &QLineEdit::returnPressed, this, [this] {
        if (actions_.connect) actions_.connect(false);
    });
    QObject::connect(reveal_, &QToolButton::clicked, this, [this] {
        if (actions_.toggleReveal) actions_.toggleReveal();
    });

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    connect_ = new QPushButton(this);
    connect_->setObjectName("quorvi.home.connectCard.connect");
    connect_->setIcon(SymbolIcon::icon("macwindow.badge.plus"));
    connect_->setMinimumHeight(30);
    connect_->setDefault(false);
    connect_->setFont(pixelFont(13, QFont::DemiBold));
    prominentButton(connect_, toneColor("blue"));
    buttons->addWidget(connect_, 1);
    desktop_ = new QPushButton(this);
    desktop_->setObjectName("quorvi.home.connectCard.desktop");
    desktop_->setIcon(SymbolIcon::icon("display"));
    desktop_->setMinimumHeight(30);
    buttons->addWidget(desktop_);
    column->addLayout(buttons);
    QObject::connect(connect_, &QPushButton::clicked, this, [this] {
        if (actions_.connect) actions_.connect(false);
    });
    QObject::connect(desktop_, &QPushButton::clicked, this, [this] {
        if (actions_.connect) actions_.connect(true);
    });

    // The two callbacks are copied from actions_, because the constructor's own parameter was
    // already moved from in the initializer list.
    banner_ = new QuickConnectStepBanner(timers, actions_.cancelFollowed, actions_.dismissFollowedError, this);
    column->addWidget(banner_);

    note_ = plainLabel(this, true);
    note_->setObjectName("quorvi.home.connectCard.note");
    note_->setFont(pixelFont(10.5));
    QPalette secondary = note_->palette();
    secondary.setColor(QPalette::WindowText, toneColor("secondary"));
    note_->setPalette(secondary);
    column->addWidget(note_);
}

void QuickConnectCardView::apply(const QuickConnectCardModel& model, const QuickConnectFieldValues& values,
                                 std::shared_ptr<RemotePeerSessionApi> followed) {
    quickText(title_, model.title);
    rebuildMenu(model.menu);
    quickText(targetLabel_, model.targetLabel);
    // Has to follow the caption update, as the accessible name is read from the label's current
    // text; the password field below keeps the same order.
    nameByCaption(target_, targetLabel_);
    if (target_->placeholderText() != qs(model.targetPlaceholder)) target_->setPlaceholderText(qs(model.targetPlaceholder));
    const QString target = qs(values.target);
    // While the user types, the store's value normally equals the field's, so the field is left
    // untouched.
    if (target_->boundText() != target) target_->setBoundText(target);
    quickText(passwordLabel_, model.passwordLabel);
    nameByCaption(password_, passwordLabel_);
    if (password_->placeholderText() != qs(model.passwordPlaceholder))
        password_->setPlaceholderText(qs(model.passwordPlaceholder));
    const QString password = qs(values.password);
    // QLineEdit::setText moves the cursor to the end and drops the selection and undo history, so
    // it runs only when the stored password really differs.
    if (password_->text() != password) password_->setText(password);
    const auto echo = model.passwordRevealed ? QLineEdit::Normal : QLineEdit::Password;
    if (password_->echoMode() != echo) password_->setEchoMode(echo);
    // eyeSymbol_ starts empty, so the first model with a symbol sets the icon. It is kept as a
    // string_view beyond this call, so the model's symbol must point to storage that lasts, such
    // as a literal.
    if (eyeSymbol_ != model.eyeSymbol) {
        eyeSymbol_ = model.eyeSymbol;
        reveal_->setIcon(SymbolIcon::icon(eyeSymbol_));
    }
    // The tooltip also stands for the accessible name in this test, so the two must be changed
    // together.
    if (reveal_->toolTip() != qs(model.eyeHelp)) {
        reveal_->setToolTip(qs(model.eyeHelp));
        reveal_->setAccessibleName(qs(model.eyeHelp));
    }
    quickButton(connect_, model.connectText);
    quickButton(desktop_, model.desktopText, model.desktopHelp);
    connect_->setEnabled(model.buttonsEnabled);
    desktop_->setEnabled(model.buttonsEnabled);
    // The banner widget is handed the session itself rather than model.banner; a null pointer
    // means that no session is followed.
    banner_->follow(std::move(followed));
    quickText(note_, model.autoSaveNote);
}

void QuickConnectCardView::rebuildMenu(const std::optional<QuickConnectMenuModel>& menu) {
    saved_->setVisible(menu.has_value());
    // The raw label is compared with the accessible name, because the button's text holds the
    // converted form.
    if (menu && saved_->accessibleName() != qs(menu->label)) {
        saved_->setText(buttonText(menu->label));
        saved_->setAccessibleName(qs(menu->label));
    }
    // Tells whether the menu already offers these items in this order. deviceID is left out
    // because the menu actions don't use it, while a changed password alone makes the lists differ
    // and forces a rebuild. The presence test comes first, so menuModel_ is read only when both
    // menus exist.
    const auto sameItems = [&] {
        if (menu.has_value() != menuModel_.has_value()) return false;
        if (!menu) return true;
        if (menu->items.size() != menuModel_->items.size()) return false;
        for (std::size_t i = 0; i < menu->items.size(); ++i) {
            const auto& a = menu->items[i];
            const auto& b = menuModel_->items[i];
            if (a.text != b.text || a.fillTarget != b.fillTarget || a.fillPassword != b.fillPassword) return false;
        }
        return true;
    };
    // Returning here keeps the existing actions, so a menu the user has open is not emptied by an
    // apply that changes nothing in it.
    if (sameItems()) return;
    menuModel_ = menu;
    // clear() deletes the actions the menu owns, and their connections go with them, so old fill
    // values can't be triggered after a rebuild.
    menu_->clear();
    if (!menu) return;
    for (const QuickConnectMenuItem& item : menu->items) {
        QAction* action = menu_->addAction(buttonText(item.text));
        // The handler captures copies, since item belongs to the caller's model, which may be gone
        // by the time the user chooses.
        const std::string target = item.fillTarget;
        const std::string password = item.fillPassword;
        QObject::connect(action, &QAction::triggered, this, [this, target, password] {
            if (actions_.fill) actions_.fill(target, password);
        });
    }
}

void QuickConnectCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The outline is the palette's text colour at 8 % opacity, so it follows a change of palette.
    // QFrame's own painting is not called, and the child widgets draw over this box.
    QColor ink = palette().color(QPalette::WindowText);
    ink.setAlphaF(0.08);
    paintRoundedBox(painter, *this, 14, palette().color(QPalette::Base), ink, 1);
}

}  // namespace quorvi::app
