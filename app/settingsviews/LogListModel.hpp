// The rows of the live log: the store's entries, oldest first, at or above the chosen level. Kept
// in step with the store by appending what is new and dropping what the store dropped, so a new
// line costs one row, not a rebuilt list.
#pragma once

#include "app/services/QuorviLogLevel.hpp"
#include "app/services/QuorviLogger.hpp"

#include <QAbstractListModel>
#include <QString>

#include <cstdint>
#include <deque>
#include <optional>

namespace quorvi::app {

class LogListModel final : public QAbstractListModel {
public:
    // The entry's id, for the tests and the scroll target.
    static constexpr int kIdRole = Qt::UserRole + 1;

    explicit LogListModel(QObject* parent = nullptr) : QAbstractListModel(parent) {}

    // Brings the rows in line with `entries` (oldest first, ids increasing) shown from `level` up.
    // True when the last shown row changed and there is one: the list follows it.
    bool sync(const std::deque<QuorviLogEntry>& entries, QuorviLogLevel level);
    std::optional<std::uint64_t> lastShownID() const;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

private:
    struct Row {
        std::uint64_t id;
        QuorviLogLevel level;
        QString text;
    };
    void rebuild(const std::deque<QuorviLogEntry>& entries);

    std::deque<Row> rows_;
    QuorviLogLevel level_ = QuorviLogLevel::debug;
    // The newest entry looked at (shown or filtered out); entries after it are new.
    std::optional<std::uint64_t> lastSeenID_;
};

}  // namespace quorvi::app
