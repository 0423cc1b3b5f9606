// The audio paths against a real PulseAudio server (the suite's own, started by xenv --pulse with
// its default sink "xenv_speakers"): tones from the tone fixture, checked with parec and pactl.
#include "app/client/audio/AacDecoder.hpp"
#include "app/client/audio/AudioStreamPlayer.hpp"
#include "app/platform/fake/FakeProcessTable.hpp"
#include "app/platform/fake/FakeWindowServer.hpp"
#include "app/platform/linux/ProcProcessTable.hpp"
#include "app/platform/linux/PulseCapture.hpp"
#include "app/platform/linux/PulsePlayback.hpp"
#include "app/platform/linux/X11WindowServer.hpp"
#include "app/platform/linux/XConnection.hpp"
#include "app/sidechannels/audio/HostAudioEncoder.hpp"
#include "app/sidechannels/audio/HostAudioStreamer.hpp"
#include "app/sidechannels/audio/LibavAacEncoder.hpp"
#include "tests/app/audio/AudioTestSupport.hpp"
#include "tests/net/support/LineProcess.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <thread>

namespace quorvi::app {
namespace {

using namespace std::chrono_literals;

// Runs a shell command and returns its standard output byte for byte, zero bytes included, so it
// serves raw audio as well as text. The exit status is not looked at: a command that fails to
// start or prints nothing gives an empty string, and callers have to allow for that.
std::string run(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// `seconds` of the source, mono float at 48 kHz.
std::vector<float> record(const std::string& source, double seconds) {
    // Half a second is 24000 samples, or 96000 bytes. The product is cut to whole samples before
    // the multiplication by 4, so head never ends inside a float. parec would record without end;
    // it stops because head closes the pipe after that many bytes.
    const auto bytes = static_cast<std::size_t>(seconds * 48000) * 4;
    const std::string raw = run("parec -d " + source + " --raw --format=float32le --rate=48000 --channels=1 "
                                "--latency-msec=10 2>/dev/null | head -c " + std::to_string(bytes));
    // Sized by what really came, so a recording cut short gives fewer samples and a partial last
    // one is ignored.
    std::vector<float> samples(raw.size() / 4);
    std::memcpy(samples.data(), raw.data(), samples.size() * 4);
    return samples;
}

// A tone that plays throughout is heard above this, gaps a loaded machine leaves in it included;
// one that must not be there stays under -50 dB.
constexpr double kHeardDb = -30;
// A captured tone is gone from a monitor where another tone plays on: the gaps a loaded machine
// leaves in that one spread a little of its energy (down to about -54 dB) over every frequency.
constexpr double kGoneBesideATone = -45;

// A 440 Hz tone of `frames` frames of 1024 samples, as the host's encoder sends it.
std::vector<EncodedAudioPacket> encodedTone(std::size_t frames) {
    LibavAacEncoderFactory factory;
    test::LogRecorder log;
    HostAudioEncoder encoder(factory, SteadyClock::system(), log.sink());
    std::vector<EncodedAudioPacket> packets;
    encoder.setOnPacket([&](EncodedAudioPacket p) { packets.push_back(std::move(p)); });
    const auto tone = test::sine(440, 48000, 1024 * frames);
    // The same block goes in as left and right. The tone's length is a multiple of 1024, so the
    // last span ends exactly at its end. The packets are returned without any wait, which relies
    // on consume calling the packet callback before it returns.
    for (std::size_t at = 0; at < tone.size(); at += 1024) encoder.consume({tone.data() + at, 1024}, {tone.data() + at, 1024}, 48000);
    return packets;
}

// The samples must be at 48 kHz, as record and the decoder deliver them; at another rate the wrong
// frequency would be measured.
double levelDb(const std::vector<float>& samples, double frequency) {
    return test::goertzelDb(samples, frequency, 48000);
}

// The name of the sink each playback stream plays on.
std::map<std::string, std::string> sinkOfInputs() {
    // pactl lists streams with the index of their sink only, so the sinks are read first to turn
    // that index into a name. These are two separate snapshots: a stream on a sink created between
    // them gets an empty name, which is one reason to poll this inside eventually.
    std::map<std::string, std::string> sinkNames;
    std::istringstream sinks(run("pactl list short sinks"));
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index, name;
        fields >> index >> name;
        sinkNames[index] = name;
    }
    std::map<std::string, std::string> out;
    std::istringstream inputs(run("pactl list short sink-inputs"));
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string index, sink;
        fields >> index >> sink;
        out[index] = sinkNames[sink];
    }
    return out;
}

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    // One last check after the deadline, so that a condition met during the final sleep still
    // counts. A check in progress is not interrupted, so a slow one, such as a recording, can run
    // past the limit.
    return done();
}

// Starts the tone fixture with the given options and returns from the constructor once it reports
// that it is playing, so a test can count on a live stream from the next line on.
class ToneProcess {
public:
    // The lambda puts the program's path in front of the options while process_ is being
    // initialised, since the process is launched with the finished list.
    explicit ToneProcess(std::vector<std::string> args) : process_([&] {
          args.insert(args.begin(), QUORVI_TONE);
          return args;
      }()) {
        // EXPECT and not ASSERT, because gtest's fatal assertions return from the function and
        // cannot be used in a constructor.
        EXPECT_TRUE(process_.expect("playing", 20s));
    }
    pid_t pid() const { return process_.pid(); }

private:
    nettest::LineProcess process_;
};

// Collects packets from the streamer's callback while the test thread waits for them and decodes
// them. The mutex covers both sides.
struct PacketSink {
    std::mutex mutex;
    std::condition_variable arrived;
    std::vector<EncodedAudioPacket> packets;
    void add(EncodedAudioPacket p) {
        std::lock_guard lock(mutex);
        packets.push_back(std::move(p));
        arrived.notify_all();
    }
    bool waitFor(std::size_t count) {
        std::unique_lock lock(mutex);
        return arrived.wait_for(lock, 30s, [&] { return packets.size() >= count; });
    }
    // The left channel of packets [from, to) decoded.
    std::vector<float> decoded(std::size_t from, std::size_t to) {
        std::lock_guard lock(mutex);
        auto decoder = AacDecoder::create(48000, 2);
        std::vector<float> left;
        // Decoding starts at packet 0 even when from is larger: an AAC frame overlaps with the one
        // before it, and the decoder is new on each call. The packets before from only bring it
        // into the right state. A range past the end is cut to what has arrived.
        for (std::size_t i = 0; i < std::min(to, packets.size()); ++i) {
            const auto pcm = decoder->decode(packets[i].data, 1024);
            if (i < from) continue;
            // The decoded samples are interleaved stereo, so every second one, from the first on,
            // is the left channel.
            for (std::size_t k = 0; k < pcm.size(); k += 2) left.push_back(pcm[k]);
        }
        return left;
    }
};

// A tone counts as heard once a stretch of it reaches the level: on a loaded machine its player
// may starve for a while, which leaves gaps in any one recording. (Checks that a tone is gone
// take one recording: gaps only lower its level.)
bool heardOnMonitor(const std::string& source, double frequency) {
    return eventually([&] { return levelDb(record(source, 0.5), frequency) > kHeardDb; });
}
bool heardInSink(PacketSink& sink, double frequency) {
    // Tries up to eight stretches of 40 packets, starting at 20, 60 and so on up to 300. Each
    // lasts about 0.85 seconds (40 * 1024 / 48000). The first 20 packets, from the start of the
    // capture, are never judged.
    for (std::size_t from = 20; from < 20 + 40 * 8; from += 40) {
        if (!sink.waitFor(from + 40)) return false;
        if (levelDb(sink.decoded(from, from + 40), frequency) > kHeardDb) return true;
    }
    return false;
}

// The real PulseAudio capture with fake window and process tables that stay empty, so an app scope
// can match here only by a stream's application id. As the last member, the streamer is destroyed
// before the sink and the capture it uses.
struct StreamerRig {
    platform::PulseCapture capture{getpid()};
    platform::FakeWindowServer windows;
    platform::FakeProcessTable processes;
    LibavAacEncoderFactory encoders;
    test::LogRecorder log;
    PacketSink sink;
    HostAudioStreamer streamer{{.capture = capture, .windows = windows, .processes = processes, .encoders = encoders,
                                .clock = SteadyClock::system(), .log = log.sink(), .selfPid = getpid()}};
    StreamerRig() {
        streamer.setOnEncodedAudio([this](EncodedAudioPacket p) { sink.add(std::move(p)); });
    }
};

// Modules loaded for a tap carry this prefix in their arguments, and the server keeps them until
// they are unloaded. Finding none after a stop shows that the tap was taken down.
bool noTapModules() { return run("pactl list short modules").find("quorvi_tap_") == std::string::npos; }

TEST(PulseHostAudio, TheFullDesktopIsCapturedAndSilencedOnTheHostButNotOurOwnStream) {
    ToneProcess tone({"--freq", "440", "--id", "tone-a"});
    // Our own process plays 880 Hz on the host: never moved, never captured.
    platform::PulsePlayback playback;
    // Runs the callbacks of our own stream. It is declared before the stream and so outlives it.
    SerialQueue ownQueue("own.player");
    std::string error;
    auto own = playback.open(48000, 1, [&](std::function<void()> fn) { ownQueue.async(std::move(fn)); }, [] {}, error);
    ASSERT_NE(own, nullptr) << error;
    std::atomic<bool> playing = true;
    std::thread feeder([&] {
        std::size_t offset = 0;
        // Writes 10 ms of sound every 10 ms. The running offset keeps the 880 Hz tone free of
        // jumps, which would spread energy to other frequencies and blur the level checks.
        while (playing) {
            own->write(test::sine(880, 48000, 480, 0.5, offset), [] {});
            offset += 480;
            std::this_thread::sleep_for(10ms);
        }
    });

    StreamerRig rig;
    rig.streamer.updateScope(true, {});
    // Sixty packets are about 1.3 seconds, enough to decode the range from 20 to 60 below.
    ASSERT_TRUE(rig.sink.waitFor(60));
    const auto captured = rig.sink.decoded(20, 60);
    EXPECT_TRUE(heardInSink(rig.sink, 440));
    EXPECT_LT(levelDb(captured, 880), -50);
    const auto host = record("xenv_speakers.monitor", 0.5);
    // Silence at 440 Hz alone could also mean a dead monitor. The 880 Hz check after it shows that
    // the sink is still playing and that only the captured tone is gone.
    EXPECT_LT(levelDb(host, 440), -60);
    EXPECT_TRUE(heardOnMonitor("xenv_speakers.monitor", 880));

    rig.streamer.stopSynchronously();
    EXPECT_TRUE(noTapModules());
    // Every stream has to be back on the default sink, or a stopped capture would leave
    // applications silent on the host.
    for (const auto& [input, sinkName] : sinkOfInputs()) EXPECT_EQ(sinkName, "xenv_speakers") << input;
    EXPECT_TRUE(heardOnMonitor("xenv_speakers.monitor", 440));
    // The flag is cleared before the join, as the feeder's loop has no other end.
    playing = false;
    feeder.join();
}

// The tone has to be heard on both sides at once: in the encoded packets and, through the loop
// back, on the host's speakers.
TEST(PulseHostAudio, WithMutingOffTheHostHearsWhatIsCaptured) {
    ToneProcess tone({"--freq", "440", "--id", "tone-a"});
    StreamerRig rig;
    rig.streamer.updatePreferences(true, false);
    rig.streamer.updateScope(true, {});
    ASSERT_TRUE(rig.sink.waitFor(60));
    EXPECT_TRUE(heardInSink(rig.sink, 440));
    EXPECT_TRUE(heardOnMonitor("xenv_speakers.monitor", 440));
    rig.streamer.stopSynchronously();
    EXPECT_TRUE(noTapModules());
}

TEST(PulseHostAudio, AppsCaptureTheirStreamsAndLeaveOthersPlaying) {
    ToneProcess a({"--freq", "440", "--id", "tone-a"});
    ToneProcess b({"--freq", "880", "--id", "tone-b"});
    StreamerRig rig;
    // With no windows and no processes in the fakes, tone-a is found by the id given on its
    // command line. tone-b must then be missing from the packets and still be heard on the host.
    rig.streamer.updateScope(false, {"tone-a"});
    ASSERT_TRUE(rig.sink.waitFor(60));
    const auto captured = rig.sink.decoded(20, 60);
    EXPECT_TRUE(heardInSink(rig.sink, 440));
    EXPECT_LT(levelDb(captured, 880), -50);
    const auto host = record("xenv_speakers.monitor", 0.5);
    EXPECT_TRUE(heardOnMonitor("xenv_speakers.monitor", 880));
    EXPECT_LT(levelDb(host, 440), kGoneBesideATone);
    rig.streamer.stopSynchronously();
    EXPECT_TRUE(noTapModules());
}

// The shared application's window belongs to xwin; the tones it spawns are its descendants.
TEST(PulseHostAudio, AnApplicationsDescendantsAreCapturedAlsoWhenTheyStartLater) {
    nettest::LineProcess xwin({QUORVI_XWIN, "--class", "tone-a,tone-a", "--title", "tone-a"});
    ASSERT_TRUE(xwin.expect("mapped", 20s));
    // The spawned tone carries an id that has nothing to do with the scope, so only the process
    // tree can link it to the window of tone-a. This test therefore uses the real X11 window
    // server and process table.
    xwin.write_line(std::string("spawn ") + QUORVI_TONE + " --freq 440 --id unrelated.player");
    ASSERT_TRUE(xwin.expect("spawned", 20s));
    ToneProcess other({"--freq", "880", "--id", "tone-b"});
    // Both tones must have their streams before the scope is set, so that the first part tests
    // streams that already exist and not late arrivals.
    ASSERT_TRUE(eventually([] { return sinkOfInputs().size() == 2; }));

    const auto conn = platform::XConnection::open({});
    ASSERT_TRUE(conn);
    platform::X11WindowServer windows(*conn);
    platform::ProcProcessTable processes;
    platform::PulseCapture capture(getpid());
    LibavAacEncoderFactory encoders;
    test::LogRecorder log;
    PacketSink sink;
    // Declared after everything it refers to, so that it is destroyed before the capture, the
    // tables and the sink.
    HostAudioStreamer streamer({.capture = capture, .windows = windows, .processes = processes, .encoders = encoders,
                                .clock = SteadyClock::system(), .log = log.sink(), .selfPid = getpid()});
    streamer.setOnEncodedAudio([&](EncodedAudioPacket p) { sink.add(std::move(p)); });
    streamer.updateScope(false, {"tone-a"});
    ASSERT_TRUE(sink.waitFor(60));
    const auto captured = sink.decoded(20, 60);
    EXPECT_TRUE(heardInSink(sink, 440));
    EXPECT_LT(levelDb(captured, 880), -50);
    const auto host = record("xenv_speakers.monitor", 0.5);
    EXPECT_TRUE(heardOnMonitor("xenv_speakers.monitor", 880));
    EXPECT_LT(levelDb(host, 440), kGoneBesideATone);

    // A child started while tapping is picked up as it appears.
    xwin.write_line(std::string("spawn ") + QUORVI_TONE + " --freq 660 --id late.child");
    ASSERT_TRUE(xwin.expect("spawned", 20s));
    // Two streams on the tap are the 440 Hz and the 660 Hz children. The tone-b stream has to stay
    // on the speakers and would make it three.
    ASSERT_TRUE(eventually([] {
        int tapped = 0;
        for (const auto& [input, sinkName] : sinkOfInputs()) tapped += sinkName.starts_with("quorvi_tap_") ? 1 : 0;
        return tapped == 2;
    }));
    const auto packetCount = [&] {
        std::lock_guard lock(sink.mutex);
        return sink.packets.size();
    };
    // Waits for 40 packets beyond those present once the late stream was seen on the tap, then
    // judges the last 30. At least ten packets lie between the move and the judged stretch, so
    // sound encoded before it does not lower the level. packetCount has released the mutex by the
    // time waitFor takes it.
    EXPECT_TRUE(sink.waitFor(packetCount() + 40));
    const std::size_t count = packetCount();
    EXPECT_GT(levelDb(sink.decoded(count - 30, count), 660), kHeardDb);

    streamer.stopSynchronously();
    EXPECT_TRUE(noTapModules());
    for (const auto& [input, sinkName] : sinkOfInputs()) EXPECT_EQ(sinkName, "xenv_speakers") << input;
}

TEST(PulseHostAudio, ATapperKilledWhileTappingIsSweptUpByTheNextStart) {
    ToneProcess tone({"--freq", "440", "--id", "tone-a"});
    {
        nettest::LineProcess holder({QUORVI_TAP_HOLDER});
        ASSERT_TRUE(holder.expect("tapping", 20s));
        EXPECT_FALSE(noTapModules());
        EXPECT_LT(levelDb(record("xenv_speakers.monitor", 0.3), 440), -60);
        // SIGKILL leaves the holder no chance to clean up. Its modules stay loaded in the server,
        // as the check after this block confirms, with the tone still caught in the dead tap.
        holder.signal(SIGKILL);
        holder.wait_exit();
    }
    EXPECT_FALSE(noTapModules());
    platform::PulseCapture next(getpid());
    SerialQueue queue("sweep");
    std::atomic<bool> listed = false;
    // The handlers are set before the first request, since the answer to listInputs is delivered
    // through the executor given here.
    next.setHandlers([&](std::function<void()> fn) { queue.async(std::move(fn)); }, [](platform::RecordedAudio) {}, [] {});
    // Listing the inputs is all that is asked of the new capture. By the time the answer arrives,
    // the leftover modules must be gone and the tone back on the speakers.
    next.listInputs([&](auto) { listed = true; });
    ASSERT_TRUE(eventually([&] { return listed.load(); }));
    EXPECT_TRUE(noTapModules());
    for (const auto& [input, sinkName] : sinkOfInputs()) EXPECT_EQ(sinkName, "xenv_speakers") << input;
}

TEST(PulseClientAudio, PacketsPlayOnTheSinkAndFollowTheStreamWhenItMoves) {
    // Null sinks play to no device, but each has a monitor that can be recorded. Two of them show
    // on which one the player is heard.
    run("pactl load-module module-null-sink sink_name=client_out >/dev/null");
    run("pactl load-module module-null-sink sink_name=client_alt >/dev/null");
    // libpulse takes the default sink for new streams from this variable, so it has to be set
    // before the player opens its stream.
    setenv("PULSE_SINK", "client_out", 1);
    test::LogRecorder log;
    // At 21 ms each, 280 packets last just under six seconds. A packet holds 21.3 ms of sound, so
    // the feeder runs slightly ahead of playback and does not starve it.
    const auto packets = encodedTone(280);

    platform::PulsePlayback playback;
    AudioStreamPlayer player(playback, log.sink());
    std::atomic<bool> feeding = true;
    std::thread feeder([&] {
        // At the pace the host sends them.
        for (std::size_t i = 0; i < packets.size() && feeding; ++i) {
            player.enqueue(packets[i]);
            std::this_thread::sleep_for(21ms);
        }
    });
    EXPECT_TRUE(eventually([] { return !sinkOfInputs().empty(); }));
    EXPECT_TRUE(heardOnMonitor("client_out.monitor", 440));
    const auto inputs = sinkOfInputs();
    // The player's must be the only stream on the server, because the next line moves the first
    // one found.
    ASSERT_EQ(inputs.size(), 1U);
    // The move is made from outside and the player is not told. It has to go on playing wherever
    // the server puts its stream.
    run("pactl move-sink-input " + inputs.begin()->first + " client_alt");
    EXPECT_TRUE(heardOnMonitor("client_alt.monitor", 440));
    feeding = false;
    feeder.join();
    unsetenv("PULSE_SINK");
}

}  // namespace
}  // namespace quorvi::app

#ifdef QUORVI_AUDIO_LOOP
namespace quorvi::app {
namespace {

// The whole road: tone → streamer → core → client bridge → player → "client_out".
TEST(PulseAudioLoop, TheHostsToneReachesTheClientsSinkAndGoesOnWhenThePlayerMoves) {
    run("pactl load-module module-null-sink sink_name=client_out >/dev/null");
    run("pactl load-module module-null-sink sink_name=client_moved >/dev/null");
    ToneProcess tone({"--freq", "440", "--id", "tone-a"});
    // The loop program runs on its own for 8 seconds, which has to cover both recordings and the
    // move between them.
    nettest::LineProcess loop({QUORVI_AUDIO_LOOP, "--desktop", "--mute-host", "--sink", "client_out", "--seconds", "8"});
    ASSERT_TRUE(loop.expect("streaming", 60s));
    EXPECT_TRUE(eventually([] { return levelDb(record("client_out.monitor", 0.3), 440) > -20; }));
    // The player's stream, moved by hand: the sound follows it.
    std::string player;
    ASSERT_TRUE(eventually([&] {
        // The fixture's tone is a playback stream as well, so the player's is picked by the sink
        // it plays on and not by being the only one.
        for (const auto& [input, sinkName] : sinkOfInputs()) {
            if (sinkName == "client_out") player = input;
        }
        return !player.empty();
    }));
    run("pactl move-sink-input " + player + " client_moved");
    EXPECT_TRUE(eventually([] { return levelDb(record("client_moved.monitor", 0.3), 440) > -20; }));
    const auto done = loop.expect("packets", 60s);
    ASSERT_TRUE(done);
    // Dropping the 8 characters of "packets " leaves the number. Eight seconds at 48000 / 1024
    // packets a second would give about 375, so more than 100 leaves ample room for a slow
    // machine.
    EXPECT_GT(std::stoul(done->substr(8)), 100U);
    EXPECT_TRUE(noTapModules());
}

}  // namespace
}  // namespace quorvi::app
#endif

namespace quorvi::app {
namespace {

// A server of the test's own on a socket of its own, so that it can be stopped and started again.
class OwnServer {
public:
    explicit OwnServer(const std::string& dir) : dir_(dir) { start(); }
    void start() {
        // The home and runtime directories point into dir, and -n skips the default start script,
        // so this server has only the two modules named here and stays apart from the suite's own.
        // Without daemonizing it remains a direct child that stop can signal, and the idle time of
        // -1 keeps it from quitting while nothing plays.
        process_ = std::make_unique<nettest::LineProcess>(std::vector<std::string>{
            "env", "HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "XDG_CONFIG_HOME=" + dir_, "pulseaudio", "-n",
            "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "-L", "module-null-sink sink_name=client_out",
            "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"});
        // A started process is not yet a ready server. Seeing the sink over the socket proves that
        // both modules are loaded and that clients can connect.
        EXPECT_TRUE(eventually([&] { return run("pactl -s " + server() + " list short sinks 2>/dev/null").find("client_out") != std::string::npos; }));
    }
    // Waits for the exit, so that a following start finds the old server gone from the same socket
    // path. It needs a running server: process_ is null afterwards until start is called again.
    void stop() {
        process_->signal(SIGTERM);
        process_->wait_exit();
        process_.reset();
    }
    std::string server() const { return "unix:" + dir_ + "/native"; }

private:
    std::string dir_;
    std::unique_ptr<nettest::LineProcess> process_;
};

TEST(PulseClientAudio, AfterTheServerRestartsOnItsSocketLaterPacketsPlay) {
    char pattern[] = "/tmp/pulse_restart.XXXXXX";
    // mkdtemp replaces the X's in the array itself, which is why pattern is a writable array and
    // not a literal.
    const std::string dir = mkdtemp(pattern);
    OwnServer server(dir);
    const char* previous = std::getenv("PULSE_SERVER");
    // The value is copied because the pointer from getenv may no longer be valid after setenv.
    // From then on previous only tells whether the variable was set.
    const std::string saved = previous ? previous : "";
    // Set before the playback exists, so that its connection goes to this server and not to the
    // suite's.
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    setenv("PULSE_SINK", "client_out", 1);

    test::LogRecorder log;
    const auto packets = encodedTone(600);

    platform::PulsePlayback playback;
    AudioStreamPlayer player(playback, log.sink());
    std::atomic<bool> feeding = true;
    std::thread feeder([&] {
        // Wraps around after 600 packets, or about 12.6 seconds, because a restart and the polling
        // around it can take longer. Only the flag ends the loop.
        for (std::size_t i = 0; feeding; i = (i + 1) % packets.size()) {
            player.enqueue(packets[i]);
            std::this_thread::sleep_for(21ms);
        }
    });
    const std::string monitor = "client_out.monitor";
    auto heard = [&] {
        // 57600 bytes are 14400 samples, or 0.3 seconds. While the server is down, parec gives
        // nothing or too little, and the check is simply tried again.
        const std::string raw = run("parec -s " + server.server() + " -d " + monitor +
                                    " --raw --format=float32le --rate=48000 --channels=1 --latency-msec=10 2>/dev/null"
                                    " | head -c 57600");
        std::vector<float> samples(raw.size() / 4);
        std::memcpy(samples.data(), raw.data(), samples.size() * 4);
        return levelDb(samples, 440) > -20;
    };
    EXPECT_TRUE(eventually(heard));
    // The feeder goes on handing in packets while there is no server, and nobody tells the player
    // of the restart. Hearing the tone again therefore means that it reconnected by itself and
    // that later packets play.
    server.stop();
    server.start();
    EXPECT_TRUE(eventually(heard));
    feeding = false;
    feeder.join();
    if (previous) setenv("PULSE_SERVER", saved.c_str(), 1);
    unsetenv("PULSE_SINK");
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quorvi::app
