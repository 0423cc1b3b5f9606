// The real surface: decodes each sample with libavcodec (H.264 or HEVC, opened per format
// description with its avcC / hvcC record) and hands each picture, the decoder's planes with the
// conversion to ARGB they need, with its time to the display. Runs on the renderer's queue;
// status and readiness may be read from any thread.
//
// A stream that reorders makes the decoder hold its latest pictures until later samples come.
// When the stream goes quiet they are drained and shown; the decoder is then opened again and
// given the samples since the keyframe without showing them, so that the stream goes on where it
// was and the drained pictures, which the decoder gives again, are not shown twice. Past
// keptSamplesMax or keptBytesMax since the keyframe the samples are not kept, and the replays of
// one keyframe's group decode keptSamplesMax samples at most in all (a host that pauses after every
// picture does not make the client decode its group over and over): after a drain past either
// bound the stream needs its next keyframe (the surface fails at a picture before it, and the
// renderer asks for one).
#pragma once

#include "app/client/video/DecodedPicture.hpp"
#include "app/client/video/VideoSurface.hpp"

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace quorvi::app::video {

class DecodingSurface final : public VideoSurface {
public:
    struct Display {
        // Each decoded picture, on the renderer's queue.
        std::function<void(DecodedPicture)> show;
        // Drop the pictures still waiting for their time.
        std::function<void()> dropWaiting;
    };

    explicit DecodingSurface(Display display);
    ~DecodingSurface() override;
    DecodingSurface(const DecodingSurface&) = delete;
    DecodingSurface& operator=(const DecodingSurface&) = delete;

    void enqueue(VideoSample sample) override;
    // Also closes the decoder, letting its pictures go; the next sample opens it again.
    void flush() override;
    Status status() const override { return failed_ ? Status::failed : Status::ok; }
    bool isReadyForDisplay() const override { return shownSinceFlush_; }
    void showHeldPictures() override;

    static constexpr std::size_t keptSamplesMax = 64;
    static constexpr std::size_t keptBytesMax = 8U << 20;

private:
    bool open(const FormatDescriptionRef& description);
    void close();
    bool deliver(const VideoSample& sample);
    // Hands on what the decoder gives, at `time`; true once it wants more or has ended.
    bool receive(double time, bool displayImmediately);
    void keep(const VideoSample& sample);

    Display display_;
    FormatDescriptionRef openDescription_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    // Samples given and pictures received since the decoder was opened: the difference is held.
    std::uint64_t samplesIn_ = 0;
    std::uint64_t picturesOut_ = 0;
    double lastTime_ = 0;
    // The samples since the keyframe, while they all fit.
    std::vector<VideoSample> kept_;
    std::size_t keptBytes_ = 0;
    bool keptFromKeyframe_ = false;
    // What the replays of this keyframe's group may still decode.
    std::size_t replayBudget_ = 0;
    // Given again after the replay: the pictures drained before it, already shown.
    std::uint64_t repeatsToSkip_ = 0;
    bool showing_ = true;
    // Drained without the samples to replay: the decoder starts again at a keyframe.
    bool needsKeyframe_ = false;
    std::atomic<bool> failed_{false};
    std::atomic<bool> shownSinceFlush_{false};
};

}  // namespace quorvi::app::video
