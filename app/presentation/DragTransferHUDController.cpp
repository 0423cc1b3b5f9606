/*
 * Keeps the transfer panel in step with the list of rows it is handed. Each call to update() is a
 * full picture: row views whose blob id has gone are retired, the ones still listed are reused,
 * new ones are made, and then the panel is sized, placed and mapped if it was hidden. The window
 * is made on first need and afterwards only hidden, so its choice between a translucent and an
 * opaque look, taken at construction, stays for its lifetime. Cancel clicks travel the other way,
 * from a row through onCancel with the row's blob id.
 */
#include "app/presentation/DragTransferHUDController.hpp"

#include "app/presentation/QtXcb.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <set>

namespace quorvi::app {
namespace {

using qt_xcb::atom;
using qt_xcb::qtConnection;

// A compositing manager announces itself by owning the selection _NET_WM_CM_Sn of its screen; only
// screen 0 is asked here. Without an X connection, or without a reply, the answer is false and the
// panel is drawn opaque.
bool hasCompositor(xcb_connection_t* connection) {
    if (connection == nullptr) return false;
    auto* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, atom(connection, "_NET_WM_CM_S0")), nullptr);
    const bool owned = reply != nullptr && reply->owner != XCB_WINDOW_NONE;
    // The caller owns an xcb reply and frees it with free(), which also accepts the null of a
    // failed request.
    std::free(reply);
    return owned;
}

// Off the screen at once; deleted later, as its own cancel button may be what removed it.
void retire(TransferRowView* row) {
    row->hide();
    row->deleteLater();
}

}  // namespace

// The panel's window: a rounded dark fill with a thin light border, opaque and square without a
// compositor.
class DragTransferHUDController::Panel final : public QWidget {
public:
    Panel() {
        setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setFocusPolicy(Qt::NoFocus);
        setWindowTitle(QStringLiteral("Quorvi transfers"));
        translucent_ = hasCompositor(qtConnection());
        // Has to be set before the native window exists, since its visual is picked at creation;
        // markWindowState() forces that creation through winId().
        if (translucent_) setAttribute(Qt::WA_TranslucentBackground);
        resize(kWidth, kRowHeight + 2 * kPadding);
    }
    bool isTranslucent() const { return translucent_; }

    // Sticky, out of the taskbar and pager, above, on every desktop: set before the panel is mapped.
    void markWindowState() {
        xcb_connection_t* connection = qtConnection();
        if (connection == nullptr) return;
        // winId() creates the native window if there is none yet, so the properties below have a
        // window to go on before the first map.
        const auto id = static_cast<xcb_window_t>(winId());
        const std::vector<xcb_atom_t> atoms = {atom(connection, "_NET_WM_STATE_STICKY"),
                                               atom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
                                               atom(connection, "_NET_WM_STATE_SKIP_PAGER"),
                                               atom(connection, "_NET_WM_STATE_ABOVE")};
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                            static_cast<std::uint32_t>(atoms.size()), atoms.data());
        // All bits set is the window manager convention for a window that appears on every
        // desktop.
        const std::uint32_t allDesktops = 0xFFFFFFFF;
        xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom(connection, "_NET_WM_DESKTOP"),
                            XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
        // xcb only queues requests; the flush sends them out now.
        xcb_flush(connection);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor fill(30, 30, 32, translucent_ ? 235 : 255);
        if (!translucent_) {
            painter.fillRect(rect(), fill);
            painter.setPen(QColor(90, 90, 94));
            // A one-pixel outline is drawn one pixel past the rectangle's right and bottom edges,
            // so the rectangle is shrunk by one to keep them inside the widget.
            painter.drawRect(rect().adjusted(0, 0, -1, -1));
            return;
        }
        QPainterPath path;
        // The inset of 0.4 is half the 0.8 pen, so the stroke is not cut off at the widget's edge.
        path.addRoundedRect(QRectF(rect()).adjusted(0.4, 0.4, -0.4, -0.4), 14, 14);
        painter.fillPath(path, fill);
        painter.setPen(QPen(QColor(255, 255, 255, 46), 0.8));
        painter.drawPath(path);
    }

private:
    bool translucent_ = false;
};

DragTransferHUDController::DragTransferHUDController() = default;

// Defined here because deleting the panel through its unique_ptr needs the complete Panel type.
// The row views go with it as its child widgets, which is why the map holds plain pointers.
DragTransferHUDController::~DragTransferHUDController() = default;

QWidget* DragTransferHUDController::panel() const { return panel_.get(); }

QWidget& DragTransferHUDController::ensurePanel() {
    if (!panel_) panel_ = std::make_unique<Panel>();
    return *panel_;
}

void DragTransferHUDController::update(const std::vector<TransferRowData>& rows) {
    // No rows: the panel is hidden but kept for the next transfer, and is not created just to be
    // hidden.
    if (rows.empty()) {
        if (panel_) panel_->hide();
        for (auto& [id, row] : rowViews_) retire(row);
        rowViews_.clear();
        return;
    }
    QWidget& panel = ensurePanel();
    // Skips the oldest entries: with 5 rows, first is 2 and rows 2, 3 and 4 are shown; with 3 or
    // fewer it is 0.
    const std::size_t first = rows.size() > kMaxRows ? rows.size() - kMaxRows : 0;
    const std::vector<TransferRowData> kept(rows.begin() + static_cast<std::ptrdiff_t>(first), rows.end());
    std::set<std::string> keptIDs;
    for (const TransferRowData& row : kept) keptIDs.insert(row.blobID);
    for (auto it = rowViews_.begin(); it != rowViews_.end();) {
        if (keptIDs.contains(it->first)) {
            ++it;
            continue;
        }
        retire(it->second);
        it = rowViews_.erase(it);
    }
    // Three rows give 3 * 64 + 2 * 8 = 208 pixels.
    const int height = kRowHeight * static_cast<int>(kept.size()) + 2 * kPadding;
    panel.resize(kWidth, height);
    for (std::size_t j = 0; j < kept.size(); ++j) {
        const TransferRowData& row = kept[j];
        // A reference into the map: an unknown id inserts a null pointer, and the assignment below
        // then stores the new view under that id.
        TransferRowView*& view = rowViews_[row.blobID];
        if (view == nullptr) {
            view = new TransferRowView(
                [this, id = row.blobID] {
                    if (onCancel) onCancel(id);
                },
                &panel);
            // Qt does not show a child by itself when it is added to a parent that is already
            // visible.
            view->show();
        }
        view->setGeometry(kPadding, kPadding + kRowHeight * static_cast<int>(j), transfer_row::kWidth, kRowHeight);
        view->configure(row);
    }
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (screen != nullptr) {
        const QRect available = screen->availableGeometry();
        // The available area leaves out docks and bars. With one 1920 wide starting at x 0, the
        // panel's left edge is at 1920 - 344 - 18 = 1558.
        panel.move(available.x() + available.width() - kWidth - kRightMargin, available.y() + kTopMargin);
    }
    panel.update();
    if (!panel.isVisible()) {
        // The window manager drops the state when the panel is withdrawn: given again at each map.
        panel_->markWindowState();
        panel.show();
    }
}

}  // namespace quorvi::app
