// The proxy bench's anchor: a bare Qt widgets program that, once its event loop runs (with
// "--window": once it painted a 320 x 200 window), connects to the Unix socket named by its first
// argument and writes one byte.
#include <QApplication>
#include <QPaintEvent>
#include <QTimer>
#include <QWidget>

#include <functional>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace {

class Window final : public QWidget {
public:
    std::function<void()> onPainted;

protected:
    void paintEvent(QPaintEvent*) override {
        if (onPainted) std::exchange(onPainted, nullptr)();
    }
};

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    QApplication app(argc, argv);
    const std::string path = argv[1];
    const bool window = argc > 2 && std::string(argv[2]) == "--window";
    const auto report = [&] {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), std::min(path.size() + 1, sizeof address.sun_path - 1));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            const char byte = 1;
            [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
        }
        if (fd >= 0) ::close(fd);
        QApplication::quit();
    };
    Window shown;
    if (window) {
        shown.onPainted = [&] { QTimer::singleShot(0, report); };
        shown.resize(320, 200);
        shown.show();
    } else {
        QTimer::singleShot(0, report);
    }
    return QApplication::exec();
}
