// The device book's costs, each beside its goal (a plain program: build/bench/app/bench_devicebook):
// - DeviceCodeFormatter::formatInputWithCursor of 40-character targets (a grouped code, a
//   connection string, a host name beyond ASCII): p50 and p99 of one call;
// - a keystroke in the connect-target field (Qt's offscreen platform) until its text and caret
//   are set: p50 and p99;
// - DeviceBookStore with 500 devices: loading, a write without a password change (and that it
//   makes no credential-store call), findMatchingDevice.
#include "app/devicebook/DeviceBookStore.hpp"
#include "app/devicebook/DeviceCodeFormatter.hpp"
#include "app/mainwindow/SmartTargetTextField.hpp"
#include "app/platform/fake/FakeCredentialStore.hpp"

#include <QApplication>
#include <QKeyEvent>
#include <QString>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;

// The goal is plain text; the caller decides `met`. Rows that are shown without a goal pass "-"
// and true, so they read "met". A missed goal changes the printed word and not the exit status,
// which main keeps at 0.
void report(const char* what, double value, const char* unit, const char* goal, bool met) {
    std::printf("%-58s %12.3f %-4s goal %-10s %s\n", what, value, unit, goal, met ? "met" : "MISSED");
}

struct Percentiles {
    double p50;
    double p99;
};

// Takes its own copy to sort, and needs at least one sample. Both ranks are integer divisions that
// stay below the size: 30 samples give index 15 for p50 and index 29, the slowest one, for p99;
// 200'000 samples give 100'000 and 198'000.
Percentiles percentiles(std::vector<double> samples) {
    std::sort(samples.begin(), samples.end());
    return {samples[samples.size() / 2], samples[samples.size() * 99 / 100]};
}

// One call per sample, the caret moving through the text and the previous text one unit longer,
// as after a deletion.
void formatterLatency(const char* what, const QString& text) {
    constexpr int kCalls = 200'000;
    // One unit longer than the text (41 against 40), which makes every call look like the step
    // after a deletion.
    const std::optional<QString> previous = text + u'0';
    std::vector<double> samples;
    samples.reserve(kCalls);
    // The carets are added up and the sum is tested after the loop, so the result of each call is
    // used and the optimizer has no ground to drop the work being timed.
    qsizetype sum = 0;
    for (int i = 0; i < kCalls; ++i) {
        // The modulus is the length plus one because a caret can also stand after the last unit:
        // 40 units give the positions 0 to 40, and then it starts over.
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
    // Bound without spaces; the field is expected to show these 27 digits in groups of three,
    // which the check after the loop compares against.
    field.setBoundText("601550599601550599601550599");
    constexpr int kKeys = 20'000;
    std::vector<double> samples;
    samples.reserve(kKeys);
    for (int i = 0; i < kKeys; ++i) {
        // Even rounds type and odd rounds delete. kKeys has to stay even, or the loop would end
        // with the extra 7 still in the text and the check below would print its message.
        const bool typing = i % 2 == 0;
        // Position 5 lies behind "601 5", so the 7 makes the digits run 601 575 059 and so on. The
        // caret is not set before Backspace: that round relies on the field having left it right
        // behind the typed digit.
        if (typing) field.setCursorPosition(5);
        QKeyEvent key(QEvent::KeyPress, typing ? Qt::Key_7 : Qt::Key_Backspace, Qt::NoModifier,
                      typing ? QStringLiteral("7") : QString());
        const auto before = Clock::now();
        // sendEvent runs the handler before it returns, without the event queue, so the sample
        // covers the whole handling of the key. The event itself is built before the clock starts.
        QApplication::sendEvent(&field, &key);
        samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    if (field.text() != "601 550 599 601 550 599 601 550 599") std::printf("(unexpected text %s)\n", qPrintable(field.text()));
    const Percentiles got = percentiles(std::move(samples));
    std::puts("keystroke in the connect-target field, to text and caret set");
    report("  p50", got.p50, "ms", "-", true);
    report("  p99", got.p99, "ms", "<= 0.5 ms", got.p99 <= 0.5);
}

// A book of 500 saved devices in a temporary folder, its passwords in the in-memory credential
// store: loading it, writing it without a password change, and finding a device by target.
class BenchClock final : public WallClock {
public:
    // The same instant on each call, so the time the store is given does not differ between writes
    // or runs.
    WallTime now() const override { return WallTime(std::chrono::milliseconds(1'700'000'000'000)); }
};

// Owns all that a DeviceBookStore is handed, so a store made by open() must not outlive it.
// Members are destroyed in reverse order: the vault goes before the settings, the logger and the
// credential store, which it and the settings were built on.
struct BookBench {
    static constexpr int kDevices = 500;

    BookBench() {
        // A writable array and not a string literal, because mkdtemp puts the final name in place
        // of the X characters.
        char pattern[] = "/tmp/quorvi-bench-book-XXXXXX";
        folder = ::mkdtemp(pattern);
        logger = std::make_unique<QuorviLogger>(folder / "quorvi.log");
        settings = std::make_unique<SettingsStore>(folder / "settings.json", *logger);
        vault = std::make_unique<PasswordVault>(credentials, *logger);
        // This store fills the file and ends with the constructor. The measurements open their own
        // stores on the same folder.
        DeviceBookStore book = open();
        for (int i = 0; i < kDevices; ++i) {
            std::string target;
            switch (i % 3) {
                // The product is taken before the remainder. It is largest at i = 498 with
                // 498'001'494, within int and below the modulus, so these targets are distinct
                // nine-digit numbers from 100'000'000 to 598'001'494; i = 3 gives 103'000'009.
                case 0: target = std::to_string(100'000'000 + i * 1'000'003 % 899'999'999); break;
                case 1: target = "10.1." + std::to_string(i / 250) + "." + std::to_string(i % 250); break;
                default: target = "quorvi://eyJ0IjoiZGV2aWNlLSIsImkiOj" + std::to_string(i); break;
            }
            book.addOrUpdateDevice({.alias = "Device " + std::to_string(i), .target = target,
                                    .savedPassword = i % 2 == 0 ? "pw-" + std::to_string(i) : "", .groupTag = "",
                                    .isFavorite = i % 17 == 0, .notes = "notes of device " + std::to_string(i)});
            if (i == kDevices - 1) lastTarget = target;
        }
        settings->flush();
    }
    ~BookBench() {
        // settings.json lies in the folder, so the flush has to come before the removal. The error
        // code overload keeps a failed removal from throwing out of the destructor.
        settings->flush();
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }

    // The makeID callback captures `this`, so the object must stay where it is while a store
    // lives. The counter belongs to the bench and not to the store, so stores opened one after
    // another do not hand out the same ID twice.
    DeviceBookStore open() {
        return DeviceBookStore(DeviceBookStoreServices{
            .file = folder / "device_book.json",
            .settings = *settings,
            .passwords = *vault,
            .logger = *logger,
            .clock = clock,
            .makeID = [this] { return "device-" + std::to_string(++ids); },
        });
    }

    std::filesystem::path folder;
    BenchClock clock;
    platform::FakeCredentialStore credentials;
    std::unique_ptr<QuorviLogger> logger;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PasswordVault> vault;
    std::string lastTarget;
    int ids = 0;
};

void deviceBookCosts() {
    BookBench bench;
    std::vector<double> loads;
    for (int i = 0; i < 30; ++i) {
        const auto before = Clock::now();
        DeviceBookStore book = bench.open();
        loads.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
        // Guards the timing: a load that came back short would look fast. It runs after the sample
        // is taken, as does the destruction of the store.
        if (book.devices().size() != BookBench::kDevices) std::puts("(the book lost devices)");
    }
    std::printf("device book of %d devices\n", BookBench::kDevices);
    const Percentiles load = percentiles(std::move(loads));
    report("  load (file, sort, passwords) p50", load.p50, "ms", "<= 15 ms", load.p50 <= 15.0);
    report("  load p99", load.p99, "ms", "-", true);

    DeviceBookStore book = bench.open();
    // A copy of the ID, so it stays valid whatever the toggles do to the device list.
    const std::string id = book.devices()[BookBench::kDevices / 2].id;
    // Filling the book and the loads above have used the credential store too; the difference from
    // this count leaves just the calls made during the writes.
    const std::size_t callsBefore = bench.credentials.calls().size();
    std::vector<double> writes;
    for (int i = 0; i < 30; ++i) {
        const auto before = Clock::now();
        book.toggleFavorite(id);
        writes.push_back(std::chrono::duration<double, std::milli>(Clock::now() - before).count());
    }
    const Percentiles write = percentiles(std::move(writes));
    report("  persist without a password change p50", write.p50, "ms", "<= 10 ms", write.p50 <= 10.0);
    report("  persist p99", write.p99, "ms", "-", true);
    const std::size_t keyringCalls = bench.credentials.calls().size() - callsBefore;
    report("  credential-store calls of those writes", static_cast<double>(keyringCalls), "", "0", keyringCalls == 0);

    constexpr int kLookups = 20'000;
    std::vector<double> lookups;
    lookups.reserve(kLookups);
    // One hit and two misses in turn. The saved addresses start with 10.1. and the saved numbers
    // end below 601'550'599, so the second and third target match no device. With 20'000 lookups
    // the first target is asked for 6'667 times.
    const std::string targets[] = {bench.lastTarget, "203.0.113.9", "601 550 599"};
    std::size_t found = 0;
    for (int i = 0; i < kLookups; ++i) {
        const auto before = Clock::now();
        found += book.findMatchingDevice(targets[i % 3]).has_value();
        lookups.push_back(std::chrono::duration<double, std::micro>(Clock::now() - before).count());
    }
    const Percentiles lookup = percentiles(std::move(lookups));
    report("  findMatchingDevice (last device, or none) p99", lookup.p99, "us", "<= 20 us", lookup.p99 <= 20.0);
    if (found == 0) std::puts("(the last device was not found)");
}

}  // namespace

int main(int argc, char** argv) {
    // Has to happen before QApplication is built, which picks the platform plugin. A value that is
    // already set is kept, so the bench can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // 40 UTF-16 units each.
    formatterLatency("grouped device code", QStringLiteral("601 550 599 601 550 599 601 550 599 6015"));
    formatterLatency("connection string", QStringLiteral("quorvi://eyJ0IjoiZGV2IiwiYSI6IjEwLjAuMC4"));
    // The last two letters before "st.local" take two UTF-16 units each, so the moving caret also
    // lands inside a surrogate pair (positions 24 and 26), and it passes a combining accent.
    formatterLatency("host name beyond ASCII", QString::fromUtf8("büro-mac.café\u0301.example 𝔥𝔬st.local  xab"));
    keystrokeLatency(SteadyClock::system());
    deviceBookCosts();
    return 0;
}
