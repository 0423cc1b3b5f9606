#include "app/presentation/ProxyInteractiveView.hpp"

#include "app/client/video/VideoDisplayRenderer.hpp"

#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QVBoxLayout>

namespace quorvi::app {

ProxyInteractiveView::ProxyInteractiveView(const SteadyClock& steady, ProxyInputSink* bridge,
                                           std::shared_ptr<video::VideoDisplayRenderer> renderer,
                                           std::function<void(const std::string&)> onDebugLog, QWidget* parent)
    : QWidget(parent), steady_(steady), bridge_(bridge), renderer_(std::move(renderer)),
      onDebugLog_(std::move(onDebugLog)), surface_(new video::VideoSurfaceWidget(steady, this)),
      hoverBar_(new QToolButton(this)), self_(std::make_shared<ProxyInteractiveView*>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(surface_);
    hoverBar_->setText(QStringLiteral("\u2630"));
    hoverBar_->setPopupMode(QToolButton::InstantPopup);
    hoverBar_->setAutoRaise(true);
    hoverBar_->setFocusPolicy(Qt::NoFocus);
    hoverBar_->move(6, 6);
    hoverBar_->hide();
    setAttribute(Qt::WA_InputMethodEnabled);
    setFocusPolicy(Qt::StrongFocus);
    if (!renderer_) return;
    renderer_->configure(surface_->surface());
    // The renderer reports on its own queue; the view takes it on the main thread while it lives.
    renderer_->setOnTelemetryUpdated([weak = std::weak_ptr(self_)](const VideoStreamTelemetry& telemetry) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak, telemetry] {
                if (const auto self = weak.lock(); self && *self) (*self)->noteTelemetry(telemetry);
            },
            Qt::QueuedConnection);
    });
}

ProxyInteractiveView::~ProxyInteractiveView() {
    *self_ = nullptr;
    if (renderer_) renderer_->setOnTelemetryUpdated({});
}

bool ProxyInteractiveView::isDisplayStillBlank() const {
    const auto surface = surface_->surface();
    return surface->status() == video::VideoSurface::Status::failed || !surface->isReadyForDisplay();
}

void ProxyInteractiveView::setDebugHUDVisible(bool visible) {
    isDebugHUDEnabled = visible;
    debugHUDVisible_ = visible && !isFloatingPopover;
}

void ProxyInteractiveView::setHoverBarVisible(bool visible) {
    const bool allowed = visible && !isFloatingPopover && !isHoverBarSuppressed && hoverBar_->menu() != nullptr;
    hoverBar_->setVisible(allowed);
    if (allowed) hoverBar_->raise();
}

void ProxyInteractiveView::setMenu(QMenu* menu) { hoverBar_->setMenu(menu); }

void ProxyInteractiveView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    setHoverBarVisible(true);
}

void ProxyInteractiveView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    // The open menu takes the pointer: the bar stays while its menu is up.
    if (hoverBar_->menu() == nullptr || !hoverBar_->menu()->isVisible()) setHoverBarVisible(false);
}

void ProxyInteractiveView::inputMethodEvent(QInputMethodEvent* event) {
    markedText_ = event->preeditString();
    event->accept();
}

void ProxyInteractiveView::noteTelemetry(const VideoStreamTelemetry& telemetry) {
    const SteadyTime now = steady_.now();
    if (lastTelemetryAt_ && now - *lastTelemetryAt_ < kTelemetryInterval) return;
    lastTelemetryAt_ = now;
    if (onTelemetrySnapshot) onTelemetrySnapshot(telemetry);
}

}  // namespace quorvi::app
