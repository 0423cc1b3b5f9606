#include "app/settingsviews/NetworkAndLogsView.hpp"

#include "app/l10n/AppLanguageManager.hpp"
#include "app/l10n/L10n.hpp"
#include "app/mainwindow/ViewKit.hpp"
#include "app/mainwindow/ViewRefresh.hpp"
#include "app/store/AppState.hpp"

#include <QMouseEvent>

namespace quorvi::app {
namespace {

// Shows the store's value; a field being typed into already holds it.
void showValue(QLineEdit* field, const std::string& value) {
    const QString shown = qs(value);
    if (field->text() == shown) return;
    const QSignalBlocker quiet(field);
    field->setText(shown);
}

// The prompt's text: a click anywhere on it is a click on the box.
class PromptText final : public QLabel {
public:
    PromptText(std::function<void()> clicked, QWidget* parent) : QLabel(parent), clicked_(std::move(clicked)) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        setCursor(Qt::PointingHandCursor);
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
        setContentsMargins(8, 8, 8, 8);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) clicked_();
    }

private:
    std::function<void()> clicked_;
};

QLineEdit* field(QWidget* parent, const char* name) {
    auto* line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setFont(pixelFont(12.5, QFont::Normal, true));
    return line;
}

}  // namespace

NetworkAndLogsView::NetworkAndLogsView(AppState& state, AppLanguageManager& languages, NetworkPageServices services,
                                       QWidget* parent)
    : QWidget(parent), state_(state), services_(std::move(services)), mark_(state.timers(), [this] {
          if (copied_) copied_->setVisible(mark_.visible());
      }) {
    setObjectName("quorvi.settings.network");
    refresh_ = new ViewRefresh(this);
    // The log list takes the height left; where the window is too short for the groups and a
    // useful list, the page scrolls rather than squeezing them.
    QScrollArea* scroll = nullptr;
    QVBoxLayout* page = scrollingPage(this, scroll, 12, true);
    buildServers(page);
    buildSelfHost(page);
    buildLogs(page);

    refresh_->addRenderer([this] { render(); });
    QObject::connect(&state_, &AppState::changed, refresh_, [this] { refresh_->schedule(); });
    QObject::connect(&languages, &AppLanguageManager::selectionChanged, refresh_, [this] { refresh_->schedule(); });
    render();
}

void NetworkAndLogsView::buildServers(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.serversGroup", 10);
    group.column->setContentsMargins(8, 8, 8, 8);
    serversGroup_ = group.box;
    QWidget* box = group.box;
    const auto addRow = [&](QLabel*& label, QLineEdit* line) {
        QHBoxLayout* row = captionRow(box, label, 144);
        row->addWidget(line, 1);
        group.column->addLayout(row);
    };
    coord_ = field(box, "quorvi.settings.coordURL");
    QObject::connect(coord_, &QLineEdit::textEdited, this,
                     [this](const QString& value) { state_.setWanCoordURL(value.toStdString()); });
    addRow(coordLabel_, coord_);
    relay_ = field(box, "quorvi.settings.relayURL");
    QObject::connect(relay_, &QLineEdit::textEdited, this,
                     [this](const QString& value) { state_.setWanRelayURL(value.toStdString()); });
    addRow(relayLabel_, relay_);
    token_ = field(box, "quorvi.settings.relayToken");
    // Masked on screen and to assistive technology alike.
    token_->setEchoMode(QLineEdit::Password);
    QObject::connect(token_, &QLineEdit::textEdited, this,
                     [this](const QString& value) { state_.setWanRelayAuthToken(value.toStdString()); });
    addRow(tokenLabel_, token_);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(16);
    fallback_ = new WrappingCheckBox(box, "quorvi.settings.publicFallback");
    fallback_->onClicked([this](bool on) { state_.setWanEnablePublicFallback(on); });
    insecure_ = new WrappingCheckBox(box, "quorvi.settings.insecureTLS");
    insecure_->onClicked([this](bool on) { state_.setWanAllowInsecureTLS(on); });
    usePublic_ = smallButton(box, "quorvi.settings.usePublicServers");
    QObject::connect(usePublic_, &QPushButton::clicked, this, [this] { usePublicServers(); });
    save_ = smallButton(box, "quorvi.settings.saveNetwork", true);
    QObject::connect(save_, &QPushButton::clicked, this, [this] { state_.saveWanSettings(); });
    // The two check boxes, then the two buttons at the trailing edge: one row is too narrow for
    // the four in the longer languages.
    actions->addWidget(fallback_, 1);
    actions->addWidget(insecure_, 1);
    group.column->addLayout(actions);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(16);
    buttons->addStretch(1);
    buttons->addWidget(usePublic_);
    buttons->addWidget(save_);
    group.column->addLayout(buttons);
    page->addWidget(group.frame);
}

void NetworkAndLogsView::buildSelfHost(QVBoxLayout* page) {
    const SettingsGroup group = settingsGroup(this, "quorvi.settings.selfHostGroup", 6);
    group.column->setContentsMargins(6, 6, 6, 6);
    selfHostGroup_ = group.box;
    QWidget* box = group.box;
    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    selfHostTitle_ = plainLabel(box, true);
    selfHostTitle_->setObjectName("quorvi.settings.selfHostTitle");
    selfHostTitle_->setFont(pixelFont(12.5, QFont::DemiBold));
    copied_ = plainLabel(box);
    copied_->setObjectName("quorvi.settings.promptCopied");
    copied_->setFont(pixelFont(11, QFont::DemiBold));
    copied_->setStyleSheet(QString("color: %1").arg(toneColor("green").name()));
    copied_->setVisible(false);
    copyOnly_ = smallButton(box, "quorvi.settings.copyPrompt", false, true);
    QObject::connect(copyOnly_, &QPushButton::clicked, this, [this] { copyPrompt(false); });
    copyAndOpen_ = smallButton(box, "quorvi.settings.copyPromptOpen", true, true);
    QObject::connect(copyAndOpen_, &QPushButton::clicked, this, [this] { copyPrompt(true); });
    header->addWidget(selfHostTitle_, 1);
    header->addWidget(copied_);
    header->addWidget(copyOnly_);
    header->addWidget(copyAndOpen_);
    group.column->addLayout(header);
    selfHostDesc_ = plainLabel(box, true);
    selfHostDesc_->setObjectName("quorvi.settings.selfHostDesc");
    selfHostDesc_->setFont(pixelFont(11.5));
    selfHostDesc_->setStyleSheet(QString("color: %1").arg(toneColor("secondary").name()));
    group.column->addWidget(selfHostDesc_);
    promptBox_ = new QScrollArea(box);
    promptBox_->setObjectName("quorvi.settings.promptBox");
    promptBox_->setFixedHeight(72);
    promptBox_->setWidgetResizable(true);
    promptBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    promptBox_->setStyleSheet("QScrollArea { background: rgba(10,132,255,0.07); border: 1px solid rgba(10,132,255,0.28);"
                              " border-radius: 7px; }");
    promptText_ = new PromptText([this] { copyPrompt(true); }, promptBox_);
    promptText_->setObjectName("quorvi.settings.promptText");
    promptText_->setFont(pixelFont(11, QFont::Normal, true));
    promptText_->setStyleSheet("background: transparent; border: none;");
    promptBox_->setWidget(promptText_);
    group.column->addWidget(promptBox_);
    page->addWidget(group.frame);
}

void NetworkAndLogsView::buildLogs(QVBoxLayout* page) {
    auto* header = new QHBoxLayout;
    logsTitle_ = plainLabel(this, true);
    logsTitle_->setObjectName("quorvi.settings.logsTitle");
    logsTitle_->setFont(pixelFont(13.5, QFont::Bold));
    level_ = new QComboBox(this);
    level_->setObjectName("quorvi.settings.logLevel");
    level_->setFixedWidth(140);
    for (std::size_t i = 0; i < kAllLogLevels.size(); ++i) level_->addItem(QString());
    QObject::connect(level_, &QComboBox::activated, this, [this](int index) {
        if (const auto level = logLevelFromRaw(index)) state_.setSelectedLogLevel(*level);
    });
    copyReport_ = smallButton(this, "quorvi.settings.copyReport", true);
    QObject::connect(copyReport_, &QPushButton::clicked, this, [this] { state_.copyDiagnosticLogs(); });
    reveal_ = smallButton(this, "quorvi.settings.revealLogs");
    QObject::connect(reveal_, &QPushButton::clicked, this, [this] { state_.revealLogFileInFinder(); });
    clear_ = smallButton(this, "quorvi.settings.clearLogs");
    QObject::connect(clear_, &QPushButton::clicked, this, [this] { state_.clearDiagnosticLogs(); });
    // The title and the level, then the three actions at the trailing edge: one row is too
    // narrow for all five in the longer languages.
    header->addWidget(logsTitle_, 1);
    header->addWidget(level_);
    page->addLayout(header);
    auto* actions = new QHBoxLayout;
    actions->addStretch(1);
    actions->addWidget(copyReport_);
    actions->addWidget(reveal_);
    actions->addWidget(clear_);
    page->addLayout(actions);

    model_ = new LogListModel(this);
    list_ = new QListView(this);
    list_->setObjectName("quorvi.settings.logList");
    list_->setModel(model_);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list_->setFont(pixelFont(10.5, QFont::Normal, true));
    list_->setSpacing(1);
    list_->setMinimumHeight(160);
    // A palette, not a style sheet: the style sheet's painter would take every row's paint.
    list_->setFrameShape(QFrame::NoFrame);
    // Black at 6 % over the window, drawn opaque (a translucent fill blends the whole viewport on
    // every new line).
    QPalette tinted = list_->palette();
    const QColor window = tinted.color(QPalette::Window);
    tinted.setColor(QPalette::Base, QColor::fromRgbF(window.redF() * 0.94f, window.greenF() * 0.94f, window.blueF() * 0.94f));
    list_->setPalette(tinted);
    list_->setAutoFillBackground(true);
    page->addWidget(list_, 1);
}

void NetworkAndLogsView::copyPrompt(bool openRepository) {
    const std::string& repository = services_.sourceRepositoryURL;
    state_.copyToPasteboard(L10n::f("net.selfhost_prompt", repository));
    mark_.copied();
    if (openRepository && platform::isWebUrl(repository) && services_.urlOpener.open(repository)) {
        state_.setStatusLog(std::string(L10n::t("log.selfhost_copied_open")));
        return;
    }
    state_.setStatusLog(std::string(L10n::t("log.selfhost_copied_only")));
}

void NetworkAndLogsView::usePublicServers() {
    const AppState::WanDefaults& defaults = state_.wanDefaults();
    state_.setWanCoordURL(defaults.coordURL);
    state_.setWanRelayURL(defaults.relayURL);
    state_.setWanRelayAuthToken(defaults.relayAuthToken);
    state_.setWanEnablePublicFallback(true);
    state_.setWanAllowInsecureTLS(false);
    state_.saveWanSettings();
}

void NetworkAndLogsView::retranslate() {
    const ResolvedLanguage language = L10n::current();
    if (translatedIn_ == language) return;
    translatedIn_ = language;
    serversGroup_->setHeading(l10nText("net.config_group"));
    setCaptionText(coordLabel_, l10nText("net.coord_label"));
    setAccessibleNameIfChanged(coord_, l10nText("net.coord_label"));
    coord_->setPlaceholderText(qs(state_.wanDefaults().coordURL));
    setCaptionText(relayLabel_, l10nText("net.relay_label"));
    setAccessibleNameIfChanged(relay_, l10nText("net.relay_label"));
    relay_->setPlaceholderText(qs(state_.wanDefaults().relayURL));
    setCaptionText(tokenLabel_, l10nText("net.token_label"));
    setAccessibleNameIfChanged(token_, l10nText("net.token_label"));
    token_->setPlaceholderText(l10nText("net.token_placeholder"));
    fallback_->setText(l10nText("net.public_fallback"));
    insecure_->setText(l10nText("net.insecure_tls"));
    setButtonIfChanged(usePublic_, l10nText("net.use_public_btn"));
    setButtonIfChanged(save_, l10nText("net.save_btn"));
    setLabelIfChanged(selfHostTitle_, l10nText("net.selfhost_title"));
    setLabelIfChanged(copied_, l10nText("net.selfhost_copied"));
    setButtonIfChanged(copyOnly_, l10nText("net.copy_prompt_only"));
    setButtonIfChanged(copyAndOpen_, l10nText("net.copy_prompt_github"));
    setLabelIfChanged(selfHostDesc_, l10nText("net.selfhost_desc"));
    setLabelIfChanged(promptText_, qs(L10n::f("net.selfhost_prompt", services_.sourceRepositoryURL)));
    const QString help = qs(L10n::f("net.selfhost_help", services_.sourceRepositoryURL));
    setToolTipIfChanged(promptBox_, help);
    setToolTipIfChanged(promptText_, help);
    setAccessibleNameIfChanged(promptText_, help);
    setLabelIfChanged(logsTitle_, l10nText("net.logs_title"));
    setAccessibleNameIfChanged(level_, l10nText("net.log_level_label"));
    for (const QuorviLogLevel level : kAllLogLevels) {
        const int index = static_cast<int>(level);
        static constexpr const char* kLabels[] = {"log.level.debug", "log.level.info", "log.level.warn", "log.level.error"};
        const QString label = l10nText(kLabels[index]);
        if (level_->itemText(index) != label) level_->setItemText(index, label);
    }
    setButtonIfChanged(copyReport_, l10nText("net.copy_report"));
    setButtonIfChanged(reveal_, l10nText("net.open_log_dir"));
    setButtonIfChanged(clear_, l10nText("btn.clear"));
    setAccessibleNameIfChanged(list_, l10nText("net.logs_title"));
}

void NetworkAndLogsView::render() {
    retranslate();
    showValue(coord_, state_.wanCoordURL());
    showValue(relay_, state_.wanRelayURL());
    showValue(token_, state_.wanRelayAuthToken());
    fallback_->showChecked(state_.wanEnablePublicFallback());
    insecure_->showChecked(state_.wanAllowInsecureTLS());
    copied_->setVisible(mark_.visible());
    const int level = static_cast<int>(state_.selectedLogLevel());
    if (level_->currentIndex() != level) {
        const QSignalBlocker quiet(level_);
        level_->setCurrentIndex(level);
    }
    const bool follow = model_->sync(state_.logEntries(), state_.selectedLogLevel());
    if (follow && !firstRender_) list_->scrollToBottom();
    firstRender_ = false;
}

}  // namespace quorvi::app
