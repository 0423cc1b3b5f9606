// Where a renderer's samples go: a display layer that decodes and shows them at their times.
#pragma once

#include "app/client/video/VideoSample.hpp"

namespace quorvi::app::video {

class VideoSurface {
public:
    enum class Status { ok, failed };

    virtual ~VideoSurface() = default;
    // Takes one sample; called on the renderer's queue.
    virtual void enqueue(VideoSample sample) = 0;
    // Drops every sample not yet shown and clears a failure.
    virtual void flush() = 0;
    virtual Status status() const = 0;
    // A picture has been shown since the last flush.
    virtual bool isReadyForDisplay() const = 0;
    // The stream has gone quiet: the pictures held back for those that would come next are shown
    // now. A surface that holds none back has nothing to do. Called on the renderer's queue.
    virtual void showHeldPictures() {}
};

}  // namespace quorvi::app::video
