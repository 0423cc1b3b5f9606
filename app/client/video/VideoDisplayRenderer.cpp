/*
 * Turns queued video packets into samples with presentation times and hands them to a surface.
 * enqueue admits a packet under a mutex and posts it to a serial render queue, where processAnnexB
 * takes over its parameter sets, caches it from the last keyframe on and schedules its access
 * units. Packets may come before the surface: configure then replays the cache. Where pictures
 * cannot be decoded for want of a keyframe or description, the code asks for a keyframe, mostly
 * through a rate limit. Apart from the admission counters and the atomic lead, State is used on
 * the render queue alone once the constructor is done.
 */
#include "app/client/video/VideoDisplayRenderer.hpp"

#include "app/client/video/AnnexBParser.hpp"
#include "app/client/video/FormatDescription.hpp"
#include "app/client/video/VideoTelemetryRecorder.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace quorvi::app::video {

namespace {

// Seconds between 1970-01-01 and 2001-01-01 UTC.
constexpr double referenceEpochOffsetSec = 978307200.0;

double seconds(Duration d) { return std::chrono::duration<double>(d).count(); }

// The flag is tested first, so the slices are scanned only for packets that do not carry it.
bool isKeyframePacket(const EncodedVideoPacket& packet) {
    return (packet.flags & 1U) != 0 || containsKeyframeSlice(packet.codec, packet.data);
}

// Rounds up, so 1 byte reads as 1 MiB and only 0 gives 0.
std::string mebibytes(std::uint64_t bytes) {
    return std::to_string((bytes + (std::uint64_t{1} << 20) - 1) >> 20) + " MiB";
}

}  // namespace

// Holds what the queued work needs. It must be owned by a shared_ptr, since weak_from_this is
// used, and the work locks a weak pointer to it, so a destroyed renderer leaves that work nothing
// to act on. The clocks, budget and queue are borrowed and must outlive it.
struct VideoDisplayRenderer::State : std::enable_shared_from_this<State> {
    State(const SteadyClock& steady, const WallClock& wall, VideoMemoryBudget& budget, SerialQueue& queue)
        : steady(steady), wall(wall), budget(budget), queue(queue) {
        cachedGopPackets.reserve(gopCacheCapacity);
    }
    // Packets still cached are paid back here; clearGopCache zeroes the count, so nothing is given
    // back twice.
    ~State() { budget.cachedPackets().giveBack(cachedBytes); }

    const SteadyClock& steady;
    const WallClock& wall;
    VideoMemoryBudget& budget;
    SerialQueue& queue;

    // Admission, shared with the threads that enqueue.
    mutable std::mutex admissionMutex;
    // Raised by enqueue before it posts the packet and lowered by packetTaken when the queue
    // reaches it, so the counts cannot fall below zero.
    std::size_t waitingPackets = 0;
    std::size_t waitingBytes = 0;
    bool droppingUntilKeyframe = false;

    // Everything below only on the render queue.
    std::shared_ptr<VideoSurface> surface;
    bool isConfigured = false;
    std::vector<VideoPacketRef> cachedGopPackets;
    // Their bytes, taken from the budget's cached packets.
    std::size_t cachedBytes = 0;
    // A packet after the keyframe was left out: the cache ends before it.
    bool gopCacheOverflowed = false;
    // Pictures came that the cache cannot start from; configure must then ask for a keyframe
    // instead of replaying.
    bool sawPacketBeforeKeyframe = false;
    std::optional<double> lastKeyframeRequestAt;
    // Empty means no schedule: the next sample is marked to be shown immediately.
    std::optional<double> lastScheduledPTS;
    std::optional<ByteString> lastVPS;
    std::optional<ByteString> lastSPS;
    std::optional<ByteString> lastPPS;
    std::uint8_t lastCodec = 0;
    // Null before the first usable parameter sets and while the current ones fail to parse or are
    // refused; no samples are made then.
    FormatDescriptionRef formatDescription;
    // The budget's share of the description in force.
    std::optional<VideoMemoryBudget::Reservation> reservation;
    // The parameter sets in force were refused; their warning was given.
    bool refused = false;
    double maxJitterLeadSec = localJitterLeadSec;
    // The lead in force, for readers on other threads.
    std::atomic<double> leadInForce{localJitterLeadSec};
    std::function<void()> onRequestKeyframe;
    std::function<void(const VideoStreamTelemetry&)> onTelemetryUpdated;
    VideoTelemetryRecorder telemetry;

    double now() const { return seconds(steady.now().time_since_epoch()); }

    // A refused stream asks for nothing: a keyframe would bring the same parameter sets again.
    void requestKeyframe(double at) {
        // Returns before the time is noted, so the first request after a refusal ends is not held
        // back by it.
        if (refused) return;
        lastKeyframeRequestAt = at;
        if (onRequestKeyframe) onRequestKeyframe();
    }

    void requestKeyframeLimited(double at) {
        if (!lastKeyframeRequestAt || at - *lastKeyframeRequestAt >= keyframeRequestIntervalSec) {
            requestKeyframe(at);
        }
    }

    void clearGopCache() {
        cachedGopPackets.clear();
        budget.cachedPackets().giveBack(std::exchange(cachedBytes, 0));
        gopCacheOverflowed = false;
    }

    // False when the budget has no room for the packet.
    bool cache(const VideoPacketRef& packet) {
        // The bytes are taken before the packet is stored, and cachedBytes grows by the same
        // amount, so giving it back always balances.
        if (!budget.cachedPackets().take(packet->data.size())) return false;
        cachedGopPackets.push_back(packet);
        cachedBytes += packet->data.size();
        return true;
    }

    void packetTaken(std::size_t bytes) {
        std::lock_guard lock(admissionMutex);
        --waitingPackets;
        waitingBytes -= bytes;
    }

    // Takes the description a complete parameter set built, within the budget, or records its
    // refusal: warned once for the same sets, tried again with each of their keyframes (memory
    // another window gave back may let them in).
    void adopt(DescriptionBuild build, bool sameSets) {
        // The old share goes first. Otherwise a window would compete with itself: holding 60 of
        // 100 and now needing 70, it would find only 40 free.
        reservation.reset();
        if (build.description) {
            reservation = budget.reserve(build.description->decodedPictureBytes);
            if (!reservation) {
                build.refusal = "no video memory left for a window of " + std::to_string(build.description->width) +
                                "x" + std::to_string(build.description->height) + ": its pictures need " +
                                mebibytes(build.description->decodedPictureBytes) + ", " +
                                mebibytes(budget.reservedBytes()) + " of the " + mebibytes(budget.limitBytes()) +
                                " are taken";
                build.description.reset();
            }
        }
        formatDescription = std::move(build.description);
        // Sets that do not parse also end here, with no description but not refused, so
        // processAnnexB keeps asking for keyframes.
        if (build.refusal.empty()) {
            refused = false;
            return;
        }
        // Both tests need the old value of `refused`, which is why it is set last.
        if (!(refused && sameSets)) budget.warn("window refused: " + build.refusal);
        // The pictures of the stream before go too: their memory is no longer reserved.
        if (!refused && surface) surface->flush();
        refused = true;
    }

    // Acts only when one packet carries the complete sets of its codec; a partial group leaves
    // those in force untouched. Unchanged sets keep the same description object, but if they gave
    // none they are built again. The sets are moved out of `parsed`, so only its access units may
    // be used afterwards.
    void updateParameterSets(std::uint8_t codec, ParsedAnnexB& parsed) {
        if (codec == codecHEVC) {
            if (!parsed.vps || !parsed.sps || !parsed.pps) return;
            if (lastCodec == codecHEVC && formatDescription && parsed.vps == lastVPS && parsed.sps == lastSPS &&
                parsed.pps == lastPPS) {
                return;
            }
            // Compared before the moves below overwrite the old sets. It can be true only when
            // these sets gave no description last time, which is how adopt avoids a repeated
            // warning.
            const bool sameSets =
                lastCodec == codecHEVC && parsed.vps == lastVPS && parsed.sps == lastSPS && parsed.pps == lastPPS;
            lastVPS = std::move(parsed.vps);
            lastSPS = std::move(parsed.sps);
            lastPPS = std::move(parsed.pps);
            lastCodec = codecHEVC;
            adopt(buildHEVCFormatDescription(*lastVPS, *lastSPS, *lastPPS), sameSets);
            return;
        }
        if (!parsed.sps || !parsed.pps) return;
        if (lastCodec == codecH264 && formatDescription && parsed.sps == lastSPS && parsed.pps == lastPPS) {
            return;
        }
        const bool sameSets = lastCodec == codecH264 && parsed.sps == lastSPS && parsed.pps == lastPPS;
        lastVPS.reset();
        lastSPS = std::move(parsed.sps);
        lastPPS = std::move(parsed.pps);
        lastCodec = codecH264;
        adopt(buildH264FormatDescription(*lastSPS, *lastPPS), sameSets);
    }

    // Handles one packet on the render queue; cachePacket is false during a replay, whose packets
    // are already cached. Parameter sets come first so that a keyframe's own samples use the
    // description it brings. Caching comes before the isConfigured test so that a surface attached
    // later has something to replay.
    void processAnnexB(const VideoPacketRef& packet, bool cachePacket) {
        const double start = now();
        const auto ranges = splitAnnexBRanges(packet->data);
        if (ranges.empty()) return;
        ParsedAnnexB parsed = parseAnnexB(packet->codec, packet->data, ranges);
        updateParameterSets(packet->codec, parsed);
        const bool flaggedKeyframe = (packet->flags & 1U) != 0;
        if (cachePacket) {
            const bool keyframePacket =
                std::ranges::any_of(parsed.accessUnits, &AccessUnitSlices::isIDR) || flaggedKeyframe;
            if (keyframePacket) {
                // A keyframe the budget cannot keep leaves the cache empty: a late start asks for
                // another.
                clearGopCache();
                // A stored keyframe clears the flag; one that did not fit sets it.
                sawPacketBeforeKeyframe = !cache(packet);
            } else if (!cachedGopPackets.empty()) {
                // Once a packet is left out, no later one is added until the next keyframe, so the
                // cache stays an unbroken run. cache is called last because it takes bytes from
                // the budget.
                if (gopCacheOverflowed || cachedGopPackets.size() >= gopCacheCapacity || !cache(packet)) {
                    gopCacheOverflowed = true;
                }
            } else if (!parsed.accessUnits.empty()) {
                sawPacketBeforeKeyframe = true;
            }
        }
        if (!isConfigured) return;
        if (!formatDescription) {
            // Parameter sets alone ask for nothing; only pictures that cannot be shown do.
            if (!parsed.accessUnits.empty()) requestKeyframeLimited(start);
            return;
        }
        for (const AccessUnitSlices& unit : parsed.accessUnits) {
            if (unit.totalAVCCLen > 0 && !unit.ranges.empty()) {
                enqueueAccessUnit(unit, *packet, unit.isIDR || flaggedKeyframe, start);
            }
        }
        if (parsed.accessUnits.empty()) return;
        const double processingMs = std::max(0.0, (now() - start) * 1000);
        const double wallNow = seconds(wall.now().time_since_epoch()) - referenceEpochOffsetSec;
        if (auto snapshot = telemetry.record(*packet, formatDescription->width, formatDescription->height,
                                             processingMs, now(), wallNow)) {
            if (onTelemetryUpdated) onTelemetryUpdated(*snapshot);
        }
    }

    // Chooses a presentation time up to `lead` ahead of now and passes the sample on. Without a
    // running schedule it is 2 ms from now; otherwise it follows the last one by a fixed step.
    // With a lead of 0.1 s and the last sample 0.06 s ahead, the step is 0.009 and the new sample
    // lies 0.069 s ahead; at 0.03 s ahead the step is 0.014.
    void enqueueAccessUnit(const AccessUnitSlices& unit, const EncodedVideoPacket& packet, bool keyframe,
                           double start) {
        const double current = now();
        const double lead = maxJitterLeadSec;
        double pts = current + 0.002;
        bool flushFirst = false;
        const bool scheduleRunning = lastScheduledPTS && *lastScheduledPTS > current;
        if (scheduleRunning) {
            const double ahead = *lastScheduledPTS - current;
            // A keyframe needs no earlier picture, so it can cut a long schedule short: with a
            // lead of 0.1 s, anything more than 0.072 s ahead is flushed and the keyframe goes out
            // 2 ms from now.
            if (keyframe && ahead > 0.72 * lead) {
                flushFirst = true;
            } else {
                // Both steps are shorter than the 16.7 ms between frames at 60 a second, so at
                // that rate the lead drains, faster when it is long.
                const double step = ahead > 0.52 * lead ? 0.009 : 0.014;
                pts = std::min(*lastScheduledPTS + step, current + lead);
            }
        }
        // Read before lastScheduledPTS is overwritten.
        const bool restart = !lastScheduledPTS;
        lastScheduledPTS = pts;
        VideoSample sample = makeVideoSample(unit, packet.data, formatDescription, pts);
        sample.keyframe = keyframe;
        sample.displayImmediately = restart;
        if (!surface) return;
        if (surface->status() == VideoSurface::Status::failed) {
            surface->flush();
            // After the flush only a keyframe can start decoding again. Other samples are dropped,
            // and the cleared schedule makes the next one show immediately.
            if (keyframe) {
                surface->enqueue(std::move(sample));
                return;
            }
            lastScheduledPTS.reset();
            requestKeyframeLimited(start);
            return;
        }
        // Must come before the enqueue, or the flush would throw out the keyframe it makes room
        // for.
        if (flushFirst) surface->flush();
        surface->enqueue(std::move(sample));
        // Each sample puts the quiet moment off; the work holds the state weakly.
        queue.asyncAfter("quiet", quietAfter, [weak = weak_from_this()] {
            if (const auto state = weak.lock(); state && state->surface) state->surface->showHeldPictures();
        });
    }

    // The first call starts output and replays the cache; later calls only swap the surface,
    // without a replay or a keyframe request.
    void configure(std::shared_ptr<VideoSurface> newSurface) {
        surface = std::move(newSurface);
        if (isConfigured) return;
        // Set before the replay, because processAnnexB returns early while it is false.
        isConfigured = true;
        if (!cachedGopPackets.empty()) {
            lastScheduledPTS.reset();
            const std::vector<VideoPacketRef> replay = cachedGopPackets;
            for (const VideoPacketRef& packet : replay) processAnnexB(packet, false);
            // Packets past the cache's end were never replayed: the pictures after them would
            // refer to pictures the decoder never saw.
            if (gopCacheOverflowed) requestKeyframeLimited(now());
        } else if (sawPacketBeforeKeyframe) {
            requestKeyframeLimited(now());
        }
    }

    // Drops the schedule, cache and surface contents together, then asks at once, without the rate
    // limit. The request still notes its time, so limited requests right after it are held back.
    void flushAndRequestKeyframe() {
        lastScheduledPTS.reset();
        clearGopCache();
        if (surface) surface->flush();
        requestKeyframe(now());
    }
};

VideoDisplayRenderer::VideoDisplayRenderer(const SteadyClock& steady, const WallClock& wall, bool wanJitterMode,
                                           std::function<void()> onRequestKeyframe, VideoMemoryBudget& budget)
    : queue_("render"), state_(std::make_shared<State>(steady, wall, budget, queue_)) {
    // Not shared yet: the queue has run nothing.
    state_->maxJitterLeadSec = wanJitterMode ? wanJitterLeadSec : localJitterLeadSec;
    state_->leadInForce = state_->maxJitterLeadSec;
    state_->onRequestKeyframe = std::move(onRequestKeyframe);
}

VideoDisplayRenderer::~VideoDisplayRenderer() {
    // Queued work holds the state weakly: once it is gone, what the queue still runs does nothing.
    state_.reset();
}

void VideoDisplayRenderer::configure(std::shared_ptr<VideoSurface> surface) {
    queue_.async([weak = std::weak_ptr(state_), surface = std::move(surface)]() mutable {
        if (auto state = weak.lock()) state->configure(std::move(surface));
    });
}

// Called with a non-null packet. Admission is decided under the mutex, while parsing is left to
// the render queue.
void VideoDisplayRenderer::enqueue(VideoPacketRef packet) {
    const std::size_t bytes = packet->data.size();
    // Held apart from the state, because the queued bytes must be given back even when the state
    // is gone.
    VideoMemoryBudget& budget = state_->budget;
    {
        std::unique_lock lock(state_->admissionMutex);
        // A packet waits only where there is room in this window's queue and in what all windows
        // queue; once one did not fit, the window drops what comes until a keyframe that fits.
        const bool roomHere =
            state_->waitingPackets < maxWaitingPackets && state_->waitingBytes + bytes <= maxWaitingBytes;
        // The budget is asked last: take changes it, and a packet refused by the earlier tests
        // must not leave bytes taken.
        const bool admitted = roomHere && (!state_->droppingUntilKeyframe || isKeyframePacket(*packet)) &&
                              budget.queuedPackets().take(bytes);
        if (!admitted) {
            // Only the first dropped packet asks for a keyframe; the ones after it are dropped
            // silently until a keyframe is admitted.
            if (state_->droppingUntilKeyframe) return;
            state_->droppingUntilKeyframe = true;
            lock.unlock();
            queue_.async([weak = std::weak_ptr(state_)] {
                if (auto state = weak.lock()) state->requestKeyframeLimited(state->now());
            });
            return;
        }
        state_->droppingUntilKeyframe = false;
        ++state_->waitingPackets;
        state_->waitingBytes += bytes;
    }
    // The budget outlives the queue, whose end runs what is still queued.
    queue_.async([weak = std::weak_ptr(state_), &budget, packet = std::move(packet), bytes] {
        budget.queuedPackets().giveBack(bytes);
        if (auto state = weak.lock()) {
            state->packetTaken(bytes);
            state->processAnnexB(packet, true);
        }
    });
}

// Takes effect when the queue reaches it; samples already scheduled keep their times.
void VideoDisplayRenderer::setWanJitterMode(bool wan) {
    queue_.async([weak = std::weak_ptr(state_), wan] {
        if (auto state = weak.lock()) {
            state->maxJitterLeadSec = wan ? wanJitterLeadSec : localJitterLeadSec;
            state->leadInForce = state->maxJitterLeadSec;
        }
    });
}

double VideoDisplayRenderer::jitterLeadSec() const { return state_->leadInForce.load(); }

void VideoDisplayRenderer::flushAndRequestKeyframe() {
    queue_.async([weak = std::weak_ptr(state_)] {
        if (auto state = weak.lock()) state->flushAndRequestKeyframe();
    });
}

// Replaced on the render queue, where the callback is also called, so the two cannot overlap.
void VideoDisplayRenderer::setOnRequestKeyframe(std::function<void()> fn) {
    queue_.async([weak = std::weak_ptr(state_), fn = std::move(fn)]() mutable {
        if (auto state = weak.lock()) state->onRequestKeyframe = std::move(fn);
    });
}

void VideoDisplayRenderer::setOnTelemetryUpdated(std::function<void(const VideoStreamTelemetry&)> fn) {
    queue_.async([weak = std::weak_ptr(state_), fn = std::move(fn)]() mutable {
        if (auto state = weak.lock()) state->onTelemetryUpdated = std::move(fn);
    });
}

void VideoDisplayRenderer::waitUntilIdle() {
    // An empty job run in turn on the serial queue: when it returns, the jobs posted before it
    // have run.
    queue_.sync([] {});
}

// Counts packets not yet started; the one being processed is already off the count.
std::size_t VideoDisplayRenderer::waitingPacketCount() const {
    std::lock_guard lock(state_->admissionMutex);
    return state_->waitingPackets;
}

}  // namespace quorvi::app::video
