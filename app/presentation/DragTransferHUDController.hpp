// The transfer panel: a small frameless panel at the top right of the primary screen that lists
// the files being dragged out of remote windows, at most the last three. It never takes focus,
// stays above other windows on every desktop and out of the taskbar and pager. The coordinator
// hands it the rows after every change; the panel only draws them and reports cancel. Main thread.
#pragma once

#include "app/presentation/TransferRecord.hpp"
#include "app/presentation/TransferRowView.hpp"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace quorvi::app {

class DragTransferHUDController {
public:
    static constexpr int kWidth = 344;
    static constexpr int kRowHeight = 64;
    static constexpr int kPadding = 8;
    static constexpr int kMaxRows = 3;
    static constexpr int kRightMargin = 18;
    static constexpr int kTopMargin = 14;

    DragTransferHUDController();
    ~DragTransferHUDController();
    DragTransferHUDController(const DragTransferHUDController&) = delete;
    DragTransferHUDController& operator=(const DragTransferHUDController&) = delete;

    // Set by the coordinator: cancels the transfer of a blob id.
    std::function<void(const std::string& blobID)> onCancel;

    // Shows `rows` (in the coordinator's order; the last three); an empty list hides the panel.
    void update(const std::vector<TransferRowData>& rows);

    // The panel, made on first use.
    QWidget& ensurePanel();
    QWidget* panel() const;
    // The rows on the panel, by blob id.
    const std::map<std::string, TransferRowView*>& rowViews() const { return rowViews_; }

private:
    class Panel;
    std::unique_ptr<Panel> panel_;
    std::map<std::string, TransferRowView*> rowViews_;  // children of the panel
};

}  // namespace quorvi::app
