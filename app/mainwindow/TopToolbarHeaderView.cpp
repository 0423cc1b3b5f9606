/*
 * Builds the header's widgets once and afterwards only refills them: each apply() overwrites both
 * texts and shows or hides the button to match the model, so nothing carries over that a later
 * model could contradict.
 */
#include "app/mainwindow/TopToolbarHeaderView.hpp"

#include "app/mainwindow/ViewKit.hpp"
#include "app/shell/SymbolIcon.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace quorvi::app {

TopToolbarHeaderView::TopToolbarHeaderView(std::function<void()> addDevice, QWidget* parent) : QWidget(parent) {
    setObjectName("quorvi.main.header");
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(22, 14, 22, 10);
    auto* column = new QVBoxLayout;
    column->setSpacing(2);
    title_ = plainLabel(this, true);
    title_->setObjectName("quorvi.header.title");
    title_->setFont(pixelFont(18, QFont::Bold));
    subtitle_ = plainLabel(this, true);
    subtitle_->setObjectName("quorvi.header.subtitle");
    subtitle_->setFont(pixelFont(11.5));
    subtitle_->setStyleSheet("color: #6e6e73");
    column->addWidget(title_);
    column->addWidget(subtitle_);
    // The stretch gives the texts all spare width, which keeps the button at the right edge.
    row->addLayout(column, 1);
    addDevice_ = new QPushButton(this);
    addDevice_->setObjectName("quorvi.header.addDevice");
    addDevice_->setIcon(SymbolIcon::icon("plus.circle.fill"));
    // A press calls this without a check, so the callback passed in must not be empty.
    QObject::connect(addDevice_, &QPushButton::clicked, this, [fn = std::move(addDevice)] { fn(); });
    row->addWidget(addDevice_, 0, Qt::AlignVCenter);
}

void TopToolbarHeaderView::apply(const TopToolbarHeaderModel& model) {
    title_->setText(qs(model.title));
    subtitle_->setText(qs(model.subtitle));
    // While hidden, the button keeps its last text.
    addDevice_->setVisible(model.addDeviceText.has_value());
    if (model.addDeviceText) addDevice_->setText(qs(*model.addDeviceText));
}

}  // namespace quorvi::app
