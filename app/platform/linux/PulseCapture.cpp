/*
 * Captures playback from a PulseAudio server, either through a null sink of our own (the tap) into
 * which inputs are moved, or from the monitors of existing sinks. Requests take the context's
 * lock, connect if needed, wait for the server's answers and then post the result to the caller's
 * queue, so setHandlers comes first. listInputs fills lastInputs_, in which moveIntoTap and
 * recordInputs look up their indices; moveIntoTap also needs an open tap. Recorded audio goes from
 * onRead to the queue. close() undoes the moves and unloads the modules.
 */
#include "app/platform/linux/PulseCapture.hpp"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>

namespace quorvi::app::platform {

namespace {

constexpr pa_usec_t kFragmentUs = 10'000;
// openTap loads the null sink with this same rate, channel count and sample format, so recording
// its monitor needs no conversion. Change both together.
const pa_sample_spec kTapSpec{PA_SAMPLE_FLOAT32LE, 48000, 2};

// Zero stands for no usable pid: a null text, a number followed by other characters ("12x"), zero
// itself or a negative number.
std::int32_t parsePid(const char* text) {
    if (text == nullptr) return 0;
    std::int32_t pid = 0;
    const auto* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, pid);
    return ec == std::errc() && ptr == end && pid > 0 ? pid : 0;
}

// The user data handed to a server callback. out points to a local of the calling method, so the
// callback must cast it to exactly that type and be finished with it once wait returns.
struct Query {
    PulseContext* pulse;
    void* out;
};

}  // namespace

std::string PulseCapture::tapName(std::int32_t pid) { return "quorvi_tap_" + std::to_string(pid); }

PulseCapture::PulseCapture(std::int32_t selfPid) : selfPid_(selfPid), pulse_("Quorvi capture") {
    pulse_.setOnConnected([this] {
        pa_context_set_subscribe_callback(
            pulse_.context(),
            [](pa_context*, pa_subscription_event_type_t type, std::uint32_t, void* self) {
                auto* me = static_cast<PulseCapture*>(self);
                // Of the sink input events only new ones are passed on, not changes or removals.
                // post_ is tested because the connection may deliver events before setHandlers was
                // called.
                if ((type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_NEW && me->post_) {
                    me->post_(me->onInputsChanged_);
                }
            },
            this);
        // The answer is not waited for; giving up the reference does not cancel the operation.
        if (pa_operation* op = pa_context_subscribe(pulse_.context(), PA_SUBSCRIPTION_MASK_SINK_INPUT, nullptr, nullptr)) {
            pa_operation_unref(op);
        }
        // Runs at each connection, so taps left behind by processes that ended without unloading
        // them are removed before ours is loaded.
        sweepDeadTaps();
    });
}

PulseCapture::~PulseCapture() { close(); }

void PulseCapture::setHandlers(PostToQueue post, std::function<void(RecordedAudio)> onAudio,
                               std::function<void()> onInputsChanged) {
    PulseContext::Lock lock(pulse_);
    post_ = std::move(post);
    onAudio_ = std::move(onAudio);
    onInputsChanged_ = std::move(onInputsChanged);
}

bool PulseCapture::connect() {
    // The caller holds the lock. With a live connection nothing is touched, so the recordings and
    // modules of earlier calls stay valid.
    if (pulse_.isConnected()) return true;
    // A new connection: what the old one held is gone with the server.
    stopRecordings();
    tapModule_ = PA_INVALID_INDEX;
    loopbackModule_ = PA_INVALID_INDEX;
    movedFrom_.clear();
    return pulse_.ensureConnected();
}

std::map<std::uint32_t, PulseCapture::Input> PulseCapture::readInputs() {
    std::map<std::uint32_t, Input> inputs;
    Query query{&pulse_, &inputs};
    pulse_.wait(pa_context_get_sink_input_info_list(
        pulse_.context(),
        [](pa_context*, const pa_sink_input_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            // The callback comes once for each input and once more with eol set, at the end or on
            // an error. Only that last call wakes the waiting thread.
            if (eol != 0 || info == nullptr) {
                q->pulse->signal();
                return;
            }
            Input input;
            input.sink = info->sink;
            input.ownerModule = info->owner_module;
            input.info.index = info->index;
            input.info.pid = parsePid(pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_PROCESS_ID));
            if (const char* id = pa_proplist_gets(info->proplist, PA_PROP_APPLICATION_ID)) input.info.applicationId = id;
            (*static_cast<std::map<std::uint32_t, Input>*>(q->out))[info->index] = input;
        },
        &query));
    return inputs;
}

std::string PulseCapture::defaultSink() {
    std::string name;
    Query query{&pulse_, &name};
    pulse_.wait(pa_context_get_server_info(
        pulse_.context(),
        [](pa_context*, const pa_server_info* info, void* data) {
            auto* q = static_cast<Query*>(data);
            if (info != nullptr && info->default_sink_name != nullptr) {
                *static_cast<std::string*>(q->out) = info->default_sink_name;
            }
            q->pulse->signal();
        },
        &query));
    return name;
}

std::string PulseCapture::sinkNameOf(std::uint32_t sink) {
    std::string name;
    Query query{&pulse_, &name};
    pulse_.wait(pa_context_get_sink_info_by_index(
        pulse_.context(), sink,
        [](pa_context*, const pa_sink_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            // An index the server no longer knows brings just the closing call, so the name stays
            // empty; close() relies on that to notice a sink that is gone.
            if (eol == 0 && info != nullptr) *static_cast<std::string*>(q->out) = info->name;
            if (eol != 0) q->pulse->signal();
        },
        &query));
    return name;
}

std::uint32_t PulseCapture::loadModule(const std::string& name, const std::string& arguments) {
    // Stays invalid when the load fails, which is what callers test for and what unloadModule
    // ignores.
    std::uint32_t index = PA_INVALID_INDEX;
    Query query{&pulse_, &index};
    pulse_.wait(pa_context_load_module(
        pulse_.context(), name.c_str(), arguments.c_str(),
        [](pa_context*, std::uint32_t idx, void* data) {
            auto* q = static_cast<Query*>(data);
            *static_cast<std::uint32_t*>(q->out) = idx;
            q->pulse->signal();
        },
        &query));
    return index;
}

void PulseCapture::unloadModule(std::uint32_t index) {
    if (index == PA_INVALID_INDEX) return;
    Query query{&pulse_, nullptr};
    pulse_.wait(pa_context_unload_module(
        pulse_.context(), index, [](pa_context*, int, void* data) { static_cast<Query*>(data)->pulse->signal(); },
        &query));
}

void PulseCapture::moveInput(std::uint32_t input, const std::string& sinkName) {
    Query query{&pulse_, nullptr};
    pulse_.wait(pa_context_move_sink_input_by_name(
        pulse_.context(), input, sinkName.c_str(),
        [](pa_context*, int, void* data) { static_cast<Query*>(data)->pulse->signal(); }, &query));
}

void PulseCapture::sweepDeadTaps() {
    struct Module {
        std::uint32_t index;
        std::string name;
        std::string argument;
    };
    std::vector<Module> modules;
    Query query{&pulse_, &modules};
    pulse_.wait(pa_context_get_module_info_list(
        pulse_.context(),
        [](pa_context*, const pa_module_info* info, int eol, void* data) {
            auto* q = static_cast<Query*>(data);
            if (eol != 0 || info == nullptr) {
                q->pulse->signal();
                return;
            }
            static_cast<std::vector<Module>*>(q->out)->push_back(
                {info->index, info->name ? info->name : "", info->argument ? info->argument : ""});
        },
        &query));
    const std::string prefix = "quorvi_tap_";
    std::set<std::string> deadTaps;
    for (const auto& m : modules) {
        if (m.name != "module-null-sink") continue;
        const auto at = m.argument.find("sink_name=" + prefix);
        if (at == std::string::npos) continue;
        // 10 is the length of "sink_name=". In "sink_name=quorvi_tap_4321 format=..." the number
        // starts at 10 + 11 = 21 and the next space is at 25, giving 4321. Without a space the
        // rest of the argument is taken.
        const auto start = at + 10 + prefix.size();
        const auto end = m.argument.find(' ', start);
        const std::int32_t pid = parsePid(m.argument.substr(start, end - start).c_str());
        // Signal 0 sends nothing and just tests for the process. ESRCH alone proves that it is
        // gone; EPERM means that it lives under another user, and its tap is left alone.
        if (pid <= 0 || pid == selfPid_ || ::kill(pid, 0) == 0 || errno != ESRCH) continue;
        deadTaps.insert(tapName(pid));
    }
    if (deadTaps.empty()) return;
    const std::string fallback = defaultSink();
    const auto inputs = readInputs();
    // Playback is moved to the default sink before the modules go, so that it does not sit on a
    // sink that is being removed.
    for (const auto& [index, input] : inputs) {
        if (deadTaps.contains(sinkNameOf(input.sink)) && !fallback.empty()) moveInput(index, fallback);
    }
    for (const auto& m : modules) {
        for (const auto& tap : deadTaps) {
            if (m.argument.find("sink_name=" + tap) != std::string::npos ||
                m.argument.find("source=" + tap + ".monitor") != std::string::npos) {
                unloadModule(m.index);
            }
        }
    }
}

void PulseCapture::listInputs(std::function<void(std::optional<std::vector<PlaybackInput>>)> done) {
    std::optional<std::vector<PlaybackInput>> answer;
    PostToQueue post;
    {
        PulseContext::Lock lock(pulse_);
        post = post_;
        if (connect()) {
            // Kept beyond this call: the later requests find each input's sink here and skip an
            // index that is not in it.
            lastInputs_ = readInputs();
            answer.emplace();
            for (const auto& [index, input] : lastInputs_) {
                // The loopback's own playback stream is hidden, being our doing and not an
                // application's. The first test matters: an input that no module owns carries
                // PA_INVALID_INDEX too, so without a loopback the comparison alone would hide the
                // ordinary inputs.
                if (loopbackModule_ != PA_INVALID_INDEX && input.ownerModule == loopbackModule_) continue;
                answer->push_back(input.info);
            }
        }
    }
    // Posted after the lock is released, so the queue's work never runs under it from here. An
    // absent answer means no connection, an empty list that nothing plays.
    post([done = std::move(done), answer = std::move(answer)] { done(answer); });
}

bool PulseCapture::startRecording(const std::string& source, std::uint32_t monitorInput) {
    pa_stream* stream = pa_stream_new(pulse_.context(), "Quorvi audio capture", &kTapSpec, nullptr);
    if (stream == nullptr) return false;
    // Narrows the recording to this one input of the monitored sink. It has to be set before the
    // stream is connected.
    if (monitorInput != PA_INVALID_INDEX) pa_stream_set_monitor_stream(stream, monitorInput);
    pa_stream_set_read_callback(stream, &PulseCapture::onRead, this);
    pa_buffer_attr attr{};
    attr.maxlength = static_cast<std::uint32_t>(-1);
    // 10 ms at 48000 frames a second and 8 bytes a frame is 3840 bytes. With
    // PA_STREAM_ADJUST_LATENCY the server adjusts the source's latency towards that; a maxlength
    // of -1 leaves the limit to the server.
    attr.fragsize = static_cast<std::uint32_t>(pa_usec_to_bytes(kFragmentUs, &kTapSpec));
    if (pa_stream_connect_record(stream, source.empty() ? nullptr : source.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) < 0) {
        pa_stream_unref(stream);
        return false;
    }
    // Connecting goes on in the background, so true means the request was accepted, not that audio
    // has arrived. From here stopRecordings gives up the reference.
    recordings_.push_back(stream);
    return true;
}

void PulseCapture::onRead(pa_stream* stream, std::size_t, void* self) {
    auto* me = static_cast<PulseCapture*>(self);
    const void* data = nullptr;
    std::size_t bytes = 0;
    while (pa_stream_readable_size(stream) > 0) {
        if (pa_stream_peek(stream, &data, &bytes) < 0) return;
        // No bytes means an empty buffer, which must not be dropped. Null data with a byte count
        // is a hole instead and must be dropped like audio.
        if (bytes == 0) return;
        RecordedAudio audio;
        // The server's buffer is valid only until pa_stream_drop, so its bytes are copied before
        // they go to the queue.
        if (data != nullptr) {
            const auto* begin = static_cast<const std::uint8_t*>(data);
            audio.bytes.assign(begin, begin + bytes);
        } else {
            // A hole in the recording: silence.
            audio.bytes.assign(bytes, 0);
        }
        pa_stream_drop(stream);
        if (me->post_) me->post_([fn = me->onAudio_, audio = std::move(audio)]() mutable { fn(std::move(audio)); });
    }
}

void PulseCapture::openTap(bool hearOnHost, std::function<void(bool)> done) {
    bool loaded = false;
    PostToQueue post;
    {
        PulseContext::Lock lock(pulse_);
        post = post_;
        if (connect()) {
            const std::string tap = tapName(selfPid_);
            // The sink comes first because both the loopback and the recording read its monitor.
            tapModule_ = loadModule("module-null-sink",
                                    "sink_name=" + tap +
                                        " format=float32le rate=48000 channels=2"
                                        " sink_properties=device.description=\"Quorvi\\ Audio\\ Tap\"");
            if (tapModule_ != PA_INVALID_INDEX) {
                if (hearOnHost) {
                    const std::string sink = defaultSink();
                    loopbackModule_ = loadModule("module-loopback", "source=" + tap + ".monitor sink=" + sink +
                                                                        " latency_msec=20 source_dont_move=true");
                }
                // The result depends on the sink and the recording, not on the loopback. If the
                // recording fails, the modules stay loaded until close().
                loaded = startRecording(tap + ".monitor", PA_INVALID_INDEX);
            }
        }
    }
    post([done = std::move(done), loaded] { done(loaded); });
}

void PulseCapture::moveIntoTap(std::vector<std::uint32_t> inputs, std::function<void()> done) {
    PostToQueue post;
    {
        PulseContext::Lock lock(pulse_);
        post = post_;
        if (connect() && tapModule_ != PA_INVALID_INDEX) {
            for (std::uint32_t index : inputs) {
                const auto known = lastInputs_.find(index);
                if (known == lastInputs_.end()) continue;
                // emplace keeps the first sink noted for an input. Were it overwritten after a new
                // listing, an input already in the tap would get the tap as the place to return
                // to.
                movedFrom_.emplace(index, known->second.sink);
                moveInput(index, tapName(selfPid_));
            }
        }
    }
    post(std::move(done));
}

void PulseCapture::recordDefaultMonitor(std::function<void(bool)> done) {
    bool started = false;
    PostToQueue post;
    {
        PulseContext::Lock lock(pulse_);
        post = post_;
        // PulseAudio names the monitor source of a sink by the sink's name with ".monitor" added.
        if (connect()) started = startRecording(defaultSink() + ".monitor", PA_INVALID_INDEX);
    }
    post([done = std::move(done), started] { done(started); });
}

void PulseCapture::recordInputs(std::vector<std::uint32_t> inputs, std::function<void()> done) {
    PostToQueue post;
    {
        PulseContext::Lock lock(pulse_);
        post = post_;
        if (connect()) {
            for (std::uint32_t index : inputs) {
                const auto known = lastInputs_.find(index);
                if (known == lastInputs_.end()) continue;
                // Each input gets a stream of its own, reading the monitor of the sink it was last
                // listed on and limited to that input by its index.
                startRecording(sinkNameOf(known->second.sink) + ".monitor", index);
            }
        }
    }
    post(std::move(done));
}

void PulseCapture::stopRecordings() {
    for (pa_stream* stream : recordings_) {
        // The callback goes first, so that onRead is not called with this object for a stream that
        // is being given up. Callers hold the lock.
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
    recordings_.clear();
}

void PulseCapture::close() {
    PulseContext::Lock lock(pulse_);
    stopRecordings();
    // Without a connection there is nothing to ask the server to undo, so only our own record is
    // cleared.
    if (!pulse_.isConnected()) {
        movedFrom_.clear();
        tapModule_ = loopbackModule_ = PA_INVALID_INDEX;
        return;
    }
    if (!movedFrom_.empty()) {
        const std::string fallback = defaultSink();
        const std::string tap = tapName(selfPid_);
        for (const auto& [input, sink] : movedFrom_) {
            std::string name = sinkNameOf(sink);
            // The noted sink may have gone, which gives an empty name, or be the tap itself when
            // the input was listed while already in it. Either way the default sink takes its
            // place.
            if (name.empty() || name == tap) name = fallback;
            if (!name.empty()) moveInput(input, name);
        }
        movedFrom_.clear();
    }
    // After the inputs have left the tap, the loopback goes before the sink whose monitor it
    // reads. Either index may be invalid, and unloadModule then does nothing.
    unloadModule(loopbackModule_);
    unloadModule(tapModule_);
    loopbackModule_ = tapModule_ = PA_INVALID_INDEX;
}

}  // namespace quorvi::app::platform
