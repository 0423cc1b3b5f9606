// One application per user: the first instance listens on "app.sock" in the user's private
// runtime folder; a later one finds it answering, sends "reopen" and leaves. Connections from
// another user are refused by their peer credentials.
#pragma once

#include <QLocalServer>
#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>

namespace quorvi::app {

class SingleInstance final : public QObject {
public:
    // $XDG_RUNTIME_DIR/quorvi/app.sock (or the private fallback folder); nothing without one.
    static std::optional<std::filesystem::path> socketPath();
    // True when a running instance took the "reopen" message.
    static bool sendReopenToRunningInstance(const std::filesystem::path& socket);

    explicit SingleInstance(std::function<void()> onReopen, QObject* parent = nullptr);
    // Listens at `socket`, replacing a stale socket file; false when it cannot.
    bool listen(const std::filesystem::path& socket);

private:
    void accept();

    std::function<void()> onReopen_;
    QLocalServer server_;
};

}  // namespace quorvi::app
