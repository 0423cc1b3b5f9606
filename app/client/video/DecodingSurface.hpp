// The real surface: decodes each sample with libavcodec (H.264 or HEVC, opened per format
// description with its avcC / hvcC record) and hands each picture, the decoder's planes with the
// conversion to ARGB they need, with its time to the display. Runs on the renderer's queue;
// status and readiness may be read from any thread.
#pragma once

#include "app/client/video/DecodedPicture.hpp"
#include "app/client/video/VideoSurface.hpp"

#include <atomic>
#include <functional>
#include <memory>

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

private:
    bool open(const FormatDescriptionRef& description);
    void close();
    bool deliver(const VideoSample& sample);

    Display display_;
    FormatDescriptionRef openDescription_;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    std::atomic<bool> failed_{false};
    std::atomic<bool> shownSinceFlush_{false};
};

}  // namespace quorvi::app::video
