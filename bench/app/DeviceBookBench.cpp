// The device book's costs, each beside its goal (a plain program: build/bench/app/bench_devicebook):
// - DeviceCodeFormatter::formatInputWithCursor of 40-character targets (a grouped code, a
//   connection string, a host name beyond ASCII): p50 and p99 of one call;
// - a keystroke in the connect-target field (Qt's offscreen platform) until its text and caret
//   are set: p50 and p99.
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/mainwindow/SmartTargetTextField.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-58s %12.3f %-4s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

struct Percentiles {
    double p50;
    double p99;
};

Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One call per sample, the caret moving through the text and the previous text one unit longer,
// as after a deletion.
void formatterLatency(const char* what, const QString& text) {
    constexpr int kCalls = 200'000;
    const std::optional<QString> previous = text + u'0';
    std::vector<double> samples;
    samples.reserve(kCalls);
    qsizetype sum = 0;
    for (int i = 0; i < kCalls; ++i) {
        const qsizetype caret = i % (text.size() + 1);
        const auto before = Clock::now();
        const auto shown = DeviceCodeFormatter::formatInputWithCursor(text, caret, previous);
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
        sum += shown.cursor;
    }
    const Percentiles got = percentiles(std::move(samples));
    std::printf("formatInputWithCursor, %s (%lld UTF-16 units)\n", what, static_cast<long long>(text.size()));
    report("  p50", got.p50, "us", "-", true);
    report("  p99", got.p99, "us", "<= 3 us", got.p99 <= 3.0);
    if (sum < 0) std::puts("(negative caret)");
}

// A digit typed in the middle of a grouped code (every later group moves), then Backspace over
// it: each key's event handled to the text and caret set.
void keystrokeLatency(const SteadyClock& clock) {
    SmartTargetTextField field("Device code or address", 15, clock);
    field.setBoundText("601550599601550599601550599");
    constexpr int kKeys = 20'000;
    std::vector<double> samples;
    samples.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        const bool typing = i % 2 == 0;
        if (typing) field.setCursorPosition(5);
        QKeyEvent key(QEvent::KeyPress, typing ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                      typing ? QStringLiteral("7") : QString());
        const auto before = Clock::now();
        QApplication::sendEvent(&field, &key);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    if (field.text() != "601 550 599 601 550 599 601 550 599") std::printf("(unexpected text %s)\n", qPrintable(field.text()));
    const Percentiles got = percentiles(std::move(samples));
    std::puts("keystroke in the connect-target field, to text and caret set");
    report("  p50", got.p50, "ms", "-", true);
    report("  p99", got.p99, "ms", "<= 0.5 ms", got.p99 <= 0.5);
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // 40 UTF-16 units each.
    formatterLatency("grouped device code", QStringLiteral("601 550 599 601 550 599 601 550 599 6015"));
    formatterLatency("connection string", QStringLiteral("quorvi://eyJ0IjoiZGV2IiwiYSI6IjEwLjAuMC4"));
    formatterLatency("host name beyond ASCII", QString::fromUtf8("büro-mac.café\u0301.example 𝔥𝔬st.local  xab"));
    keystrokeLatency(SteadyClock::system());
    return 0;
}
