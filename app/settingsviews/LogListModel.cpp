#include "app/settingsviews/LogListModel.hpp"

#include "app/mainwindow/ViewKit.hpp"

#include <QColor>
#include <QGuiApplication>
#include <QPalette>

namespace quorvi::app {
namespace {

QColor levelColor(QuorviLogLevel level) {
    switch (level) {
        case QuorviLogLevel::debug: return toneColor("secondary");
        case QuorviLogLevel::info: return QGuiApplication::palette().color(QPalette::Text);
        case QuorviLogLevel::warn: return toneColor("orange");
        case QuorviLogLevel::error: return toneColor("red");
    }
    return toneColor("secondary");
}

}  // namespace

void LogListModel::rebuild(const std::deque<QuorviLogEntry>& entries) {
    beginResetModel();
    rows_.clear();
    for (const QuorviLogEntry& entry : entries)
        if (entry.level >= level_) rows_.push_back(Row{entry.id, entry.level, qs(entry.formatted)});
    endResetModel();
}

bool LogListModel::sync(const std::deque<QuorviLogEntry>& entries, QuorviLogLevel level) {
    const std::optional<std::uint64_t> before = lastShownID();
    const bool wholeList = level != level_ || entries.empty() || !lastSeenID_ || entries.back().id < *lastSeenID_;
    level_ = level;
    if (wholeList) {
        rebuild(entries);
    } else {
        // The store drops its oldest entries: so do the rows.
        std::size_t gone = 0;
        while (gone < rows_.size() && rows_[gone].id < entries.front().id) ++gone;
        if (gone > 0) {
            beginRemoveRows({}, 0, static_cast<int>(gone) - 1);
            rows_.erase(rows_.begin(), rows_.begin() + static_cast<std::ptrdiff_t>(gone));
            endRemoveRows();
        }
        auto fresh = entries.end();
        while (fresh != entries.begin() && std::prev(fresh)->id > *lastSeenID_) --fresh;
        std::size_t shown = 0;
        for (auto entry = fresh; entry != entries.end(); ++entry) shown += entry->level >= level_ ? 1 : 0;
        if (shown > 0) {
            const int first = static_cast<int>(rows_.size());
            beginInsertRows({}, first, first + static_cast<int>(shown) - 1);
            for (auto entry = fresh; entry != entries.end(); ++entry)
                if (entry->level >= level_) rows_.push_back(Row{entry->id, entry->level, qs(entry->formatted)});
            endInsertRows();
        }
    }
    lastSeenID_ = entries.empty() ? std::nullopt : std::optional(entries.back().id);
    const std::optional<std::uint64_t> after = lastShownID();
    return after && after != before;
}

std::optional<std::uint64_t> LogListModel::lastShownID() const {
    if (rows_.empty()) return std::nullopt;
    return rows_.back().id;
}

int LogListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant LogListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows_.size()) return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
        case Qt::DisplayRole:
        case Qt::AccessibleTextRole:
        case Qt::ToolTipRole: return row.text;
        case Qt::ForegroundRole: return levelColor(row.level);
        case kIdRole: return QVariant::fromValue<qulonglong>(row.id);
        default: return {};
    }
}

}  // namespace quorvi::app
