// The audio paths' costs beside their goals (a plain program, under a PulseAudio of its own and on
// two cores: tests/app/support/xenv --wm --pulse -- taskset -c 0,1 build/bench/app/bench_audio):
// - 50 clicks played on "xenv_speakers" and heard on "client_out.monitor" through audio_loop (the
//   host's streamer, the core, the client's player): p50 and p95 of click to detection, against
//   the anchor `parec -d xenv_speakers.monitor | pacat -d client_out` (both at 10 ms, in one
//   format) with the same clicks and detector (goal: p50 <= 120 ms and <= the anchor's p50 + 80 ms, p95 <= 160 ms);
// - the CPU of audio_loop's "host.audio" and "client.audio" threads meanwhile at 128 kbit/s
//   (goals: 4 % and 2 % of a core);
// - encoding and decoding speed as multiples of real time (goals: 50x and 200x).
#include "app/client/audio/AacDecoder.hpp"
#include "app/sidechannels/audio/HostAudioEncoder.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <pulse/simple.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace quorvi::app;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kRate = 48000;
constexpr int kClicks = 50;
constexpr auto kClickGap = 700ms;

double percentile(std::vector<double> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

pa_simple* openStream(pa_stream_direction_t direction, const char* device, std::uint32_t fragmentBytes) {
    pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
    pa_buffer_attr attr{static_cast<std::uint32_t>(-1), fragmentBytes, static_cast<std::uint32_t>(-1),
                        static_cast<std::uint32_t>(-1), fragmentBytes};
    int error = 0;
    return pa_simple_new(nullptr, "bench_audio", direction, device, "bench", &spec, nullptr, &attr, &error);
}

// Plays kClicks clicks on xenv_speakers while recording client_out.monitor; the delay of each
// click from its write to the first loud sample recorded, in ms.
std::vector<double> measureClicks() {
    const std::uint32_t block = kRate / 200;  // 5 ms
    pa_simple* out = openStream(PA_STREAM_PLAYBACK, "xenv_speakers", block * 4 * 2);
    pa_simple* in = openStream(PA_STREAM_RECORD, "client_out.monitor", block * 4 * 2);
    if (out == nullptr || in == nullptr) {
        std::fprintf(stderr, "bench_audio: no PulseAudio streams\n");
        std::exit(1);
    }
    std::mutex mutex;
    std::vector<Clock::time_point> sent;
    std::vector<Clock::time_point> heard;
    std::atomic<bool> done = false;
    std::thread recorder([&] {
        std::vector<float> samples(block);
        bool loud = false;
        while (!done) {
            if (pa_simple_read(in, samples.data(), samples.size() * 4, nullptr) < 0) break;
            const auto now = Clock::now();
            for (std::size_t i = 0; i < samples.size(); ++i) {
                const bool isLoud = std::abs(samples[i]) > 0.05F;
                if (isLoud && !loud) {
                    std::lock_guard lock(mutex);
                    heard.push_back(now - std::chrono::microseconds((samples.size() - i) * 1'000'000 / kRate));
                }
                if (isLoud) loud = true;
            }
            // A click is 5 ms long; anything quiet for a whole block ends it.
            if (std::all_of(samples.begin(), samples.end(), [](float s) { return std::abs(s) <= 0.05F; })) loud = false;
        }
    });
    std::vector<float> silence(block, 0.0F);
    std::vector<float> click(block);
    for (std::uint32_t i = 0; i < block; ++i) click[i] = 0.6F * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / kRate));
    // Warm-up: the streams settle.
    for (int i = 0; i < 200; ++i) pa_simple_write(out, silence.data(), silence.size() * 4, nullptr);
    for (int c = 0; c < kClicks; ++c) {
        pa_simple_write(out, click.data(), click.size() * 4, nullptr);
        {
            std::lock_guard lock(mutex);
            sent.push_back(Clock::now());
        }
        const int gapBlocks = static_cast<int>(kClickGap / 5ms);
        for (int i = 0; i < gapBlocks; ++i) pa_simple_write(out, silence.data(), silence.size() * 4, nullptr);
    }
    for (int i = 0; i < 100; ++i) pa_simple_write(out, silence.data(), silence.size() * 4, nullptr);
    done = true;
    recorder.join();
    pa_simple_free(out);
    pa_simple_free(in);
    // Pair each click with the first detection after it and before the next click.
    std::vector<double> delays;
    for (std::size_t c = 0; c < sent.size(); ++c) {
        const auto limit = c + 1 < sent.size() ? sent[c + 1] : sent[c] + 1s;
        for (const auto& h : heard) {
            if (h >= sent[c] - 5ms && h < limit) {
                delays.push_back(std::chrono::duration<double, std::milli>(h - sent[c]).count());
                break;
            }
        }
    }
    return delays;
}

// utime + stime in clock ticks of `pid`'s threads named `name`.
long threadTicks(pid_t pid, const std::string& name) {
    long total = 0;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
        std::ifstream comm(task.path() / "comm");
        std::string threadName;
        std::getline(comm, threadName);
        if (threadName != name) continue;
        std::ifstream statFile(task.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), {});
        const auto close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && fields >> field; ++i) {
            if (i == 14) utime = std::stol(field);
            if (i == 15) stime = std::stol(field);
        }
        total += utime + stime;
    }
    return total;
}

void report(const char* name, const std::vector<double>& delays) {
    std::printf("%-34s clicks %2zu/%d  p50 %6.1f ms  p95 %6.1f ms\n", name, delays.size(), kClicks,
                percentile(delays, 0.5), percentile(delays, 0.95));
}

void codecSpeed() {
    LibavAacEncoderFactory factory;
    HostAudioEncoder encoder(factory, quorvi::app::SteadyClock::system(), [](QuorviLogLevel, std::string_view) {});
    std::vector<EncodedAudioPacket> packets;
    encoder.setOnPacket([&](EncodedAudioPacket p) { packets.push_back(std::move(p)); });
    const int seconds = 20;
    std::mt19937 random(3);
    std::normal_distribution<float> noise(0, 0.05F);
    std::vector<float> left(kRate * seconds), right(kRate * seconds);
    for (std::size_t i = 0; i < left.size(); ++i) {
        left[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 440 * double(i) / kRate)) + noise(random);
        right[i] = 0.3F * static_cast<float>(std::sin(2 * std::numbers::pi * 660 * double(i) / kRate)) + noise(random);
    }
    const auto start = Clock::now();
    for (std::size_t at = 0; at + 480 <= left.size(); at += 480) encoder.consume({left.data() + at, 480}, {right.data() + at, 480}, kRate);
    const double encodeSeconds = std::chrono::duration<double>(Clock::now() - start).count();
    auto decoder = AacDecoder::create(kRate, 2);
    const auto decodeStart = Clock::now();
    std::size_t frames = 0;
    for (const auto& p : packets) frames += decoder->decode(p.data, 1024).size() / 2;
    const double decodeSeconds = std::chrono::duration<double>(Clock::now() - decodeStart).count();
    std::printf("%-34s %6.0fx real time (goal >= 50x)\n", "encoding (48 kHz stereo, 128 kbit/s)", seconds / encodeSeconds);
    std::printf("%-34s %6.0fx real time (goal >= 200x), %zu frames\n", "decoding", double(frames) / kRate / decodeSeconds,
                frames);
}

}  // namespace

int main() {
    codecSpeed();
    if (std::system("pactl load-module module-null-sink sink_name=client_out >/dev/null") != 0) return 1;
    // The anchor: the plainest relay of the host's output to the client's sink.
    {
        quorvi::nettest::LineProcess anchor(
            {"sh", "-c",
             "parec -d xenv_speakers.monitor --latency-msec=10 --format=float32le --rate=48000 --channels=2 | "
             "pacat -d client_out --latency-msec=10 --format=float32le --rate=48000 --channels=2"});
        std::this_thread::sleep_for(1s);
        report("anchor (parec | pacat)", measureClicks());
    }
    {
        quorvi::nettest::LineProcess loop({QUORVI_AUDIO_LOOP, "--desktop", "--sink", "client_out", "--seconds", "60"});
        if (!loop.expect("streaming", 60s)) return 1;
        std::this_thread::sleep_for(1s);
        const long hz = sysconf(_SC_CLK_TCK);
        const long hostBefore = threadTicks(loop.pid(), "host.audio");
        const long clientBefore = threadTicks(loop.pid(), "client.audio");
        const auto start = Clock::now();
        const auto delays = measureClicks();
        const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
        report("audio_loop (goal p50<=120, p95<=160)", delays);
        std::printf("%-34s %5.1f %% of a core (goal <= 4 %%)\n", "streamer thread host.audio",
                    100.0 * double(threadTicks(loop.pid(), "host.audio") - hostBefore) / double(hz) / elapsed);
        std::printf("%-34s %5.1f %% of a core (goal <= 2 %%)\n", "player thread client.audio",
                    100.0 * double(threadTicks(loop.pid(), "client.audio") - clientBefore) / double(hz) / elapsed);
    }
    return 0;
}
