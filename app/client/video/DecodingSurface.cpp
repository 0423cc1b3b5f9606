/*
 * Runs samples through one libavcodec decoder and gives the pictures to the display. enqueue opens
 * a decoder when the description changes, keeps the sample for a later replay and delivers it, and
 * receive then takes out what is ready. showHeldPictures drains the decoder, opens it again and
 * replays the kept samples with showing_ off. Errors set failed_, after which samples are ignored
 * until flush.
 */
#include "app/client/video/DecodingSurface.hpp"

#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/mem.h>
#include <libavutil/pixdesc.h>
}
#include <libyuv/convert_argb.h>

#include <memory>

namespace quorvi::app::video {

namespace {

// The conversion of a picture: the description's matrix with the range the stream gives; BT.709
// full range when neither says otherwise.
const libyuv::YuvConstants* yuvConstants(const FormatDescription& description, const AVFrame& frame) {
    // A range the stream leaves unspecified counts as full, and the YUVJ420P format means full
    // range whatever color_range says.
    const bool limited = frame.color_range == AVCOL_RANGE_MPEG && frame.format != AV_PIX_FMT_YUVJ420P;
    switch (description.matrix.value_or(matrixBT709)) {
        case 5:
        case 6: return limited ? &libyuv::kYuvI601Constants : &libyuv::kYuvJPEGConstants;
        case 9:
        case 10: return limited ? &libyuv::kYuv2020Constants : &libyuv::kYuvV2020Constants;
        default: return limited ? &libyuv::kYuvH709Constants : &libyuv::kYuvF709Constants;
    }
}

}  // namespace

DecodingSurface::DecodingSurface(Display display) : display_(std::move(display)) {}

DecodingSurface::~DecodingSurface() {
    close();
}

// Works on a decoder that is missing or only partly opened, since the libav free functions accept
// null and reset the pointers. failed_ and shownSinceFlush_ stay as they are, so callers set them
// themselves.
void DecodingSurface::close() {
    avcodec_free_context(&context_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    openDescription_.reset();
    samplesIn_ = 0;
    picturesOut_ = 0;
    kept_.clear();
    keptBytes_ = 0;
    keptFromKeyframe_ = false;
    replayBudget_ = 0;
    repeatsToSkip_ = 0;
    needsKeyframe_ = false;
}

bool DecodingSurface::open(const FormatDescriptionRef& description) {
    close();
    const AVCodec* codec = avcodec_find_decoder(description->codec == codecHEVC ? AV_CODEC_ID_HEVC : AV_CODEC_ID_H264);
    if (codec == nullptr) return false;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (context_ == nullptr || frame_ == nullptr || packet_ == nullptr) return false;
    const std::size_t size = description->extradata.size();
    // The context frees this buffer itself, so it must come from libav's allocator. The zeroed
    // padding is required because the decoder's bit readers may read beyond the end.
    context_->extradata = static_cast<std::uint8_t*>(av_mallocz(size + AV_INPUT_BUFFER_PADDING_SIZE));
    if (context_->extradata == nullptr) return false;
    std::memcpy(context_->extradata, description->extradata.data(), size);
    context_->extradata_size = static_cast<int>(size);
    context_->thread_count = 2;
    // Slice threads share the work of one picture. Frame threads would hold pictures back, one for
    // each extra thread.
    context_->thread_type = FF_THREAD_SLICE;
    context_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    if (avcodec_open2(context_, codec, nullptr) < 0) return false;
    // Set last, so that a description is recorded only for a decoder that did open.
    openDescription_ = description;
    return true;
}

void DecodingSurface::enqueue(VideoSample sample) {
    if (failed_) return;
    // The pointers are compared first as the cheap case. An equal description in another object
    // does not restart the decoder, which would lose its reference pictures.
    const bool sameDescription = openDescription_ && (openDescription_ == sample.description ||
                                                      *openDescription_ == *sample.description);
    if (!sameDescription && !open(sample.description)) {
        close();
        failed_ = true;
        return;
    }
    // The decoder was opened again without a replay, so it lacks the pictures that this sample may
    // refer to.
    if (needsKeyframe_ && !sample.keyframe) {
        failed_ = true;
        return;
    }
    needsKeyframe_ = false;
    keep(sample);
    if (!deliver(sample)) {
        failed_ = true;
    }
}

// A keyframe starts a new group with a full replay budget. When a group outgrows either bound, all
// its samples go and the later ones are not kept until the next keyframe, because a replay has to
// begin at a keyframe.
void DecodingSurface::keep(const VideoSample& sample) {
    if (sample.keyframe) {
        kept_.clear();
        keptBytes_ = 0;
        keptFromKeyframe_ = true;
        replayBudget_ = keptSamplesMax;
    }
    if (!keptFromKeyframe_) return;
    if (kept_.size() >= keptSamplesMax || keptBytes_ + sample.data.size() > keptBytesMax) {
        kept_.clear();
        keptBytes_ = 0;
        keptFromKeyframe_ = false;
        return;
    }
    kept_.push_back(sample);
    keptBytes_ += sample.data.size();
}

bool DecodingSurface::deliver(const VideoSample& sample) {
    if (av_new_packet(packet_, static_cast<int>(sample.data.size())) < 0) return false;
    std::memcpy(packet_->data, sample.data.data(), sample.data.size());
    if (sample.keyframe) packet_->flags |= AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(context_, packet_);
    av_packet_unref(packet_);
    // receive has emptied the decoder after each earlier packet, so there is room for this one and
    // a negative result is a real failure.
    if (sent < 0) return false;
    ++samplesIn_;
    lastTime_ = sample.presentationTime;
    return receive(sample.presentationTime, sample.displayImmediately);
}

void DecodingSurface::showHeldPictures() {
    if (failed_ || context_ == nullptr || picturesOut_ >= samplesIn_) return;
    // The end of the stream for now: the decoder gives every picture it held.
    const std::uint64_t before = picturesOut_;
    // All drained pictures get the time of the last delivered sample.
    if (avcodec_send_packet(context_, nullptr) < 0 || !receive(lastTime_, false)) {
        close();
        failed_ = true;
        return;
    }
    const std::uint64_t drained = picturesOut_ - before;
    // Description, samples and budget are taken out before open, which starts with close and
    // clears them. open takes a reference, so passing openDescription_ itself would leave it with
    // an empty description.
    const FormatDescriptionRef description = openDescription_;
    std::vector<VideoSample> replay = std::move(kept_);
    const bool canReplay = keptFromKeyframe_ && !replay.empty() && replay.size() <= replayBudget_;
    const std::size_t budgetLeft = canReplay ? replayBudget_ - replay.size() : 0;
    // A drained decoder takes nothing more: it is opened again.
    if (!open(description)) {
        close();
        failed_ = true;
        return;
    }
    if (!canReplay) {
        needsKeyframe_ = true;
        return;
    }
    showing_ = false;
    for (const VideoSample& sample : replay) {
        keep(sample);
        if (!deliver(sample)) {
            showing_ = true;
            failed_ = true;
            return;
        }
    }
    showing_ = true;
    // Set after the loop, because keep refills the budget at the replayed keyframe. Say 5 samples
    // gave 3 pictures and the drain gave 2: the replay hides the first 3 again, and the next 2 to
    // come out are skipped here. A budget of 64 less 5 replayed samples leaves 59.
    repeatsToSkip_ = drained;
    replayBudget_ = budgetLeft;
}

bool DecodingSurface::receive(double time, bool displayImmediately) {
    for (;;) {
        const int received = avcodec_receive_frame(context_, frame_);
        if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return true;
        if (received < 0) return false;
        ++picturesOut_;
        // Pictures that come out during the replay are dropped without using up repeatsToSkip_.
        if (!showing_ || repeatsToSkip_ > 0) {
            if (showing_) --repeatsToSkip_;
            av_frame_unref(frame_);
            continue;
        }
        const bool planar420 = frame_->format == AV_PIX_FMT_YUV420P || frame_->format == AV_PIX_FMT_YUVJ420P;
        // The conversion reads 8-bit 4:2:0 planes only, so another format fails the surface, as
        // does a picture the decoder marks as damaged.
        if (!planar420 || (frame_->flags & AV_FRAME_FLAG_CORRUPT) != 0 || frame_->decode_error_flags != 0) {
            av_frame_unref(frame_);
            return false;
        }
        // The picture takes the frame's buffers over: no copy, and they go back to the
        // decoder's pool when the display is done with them.
        AVFrame* owned = av_frame_alloc();
        if (owned == nullptr) {
            av_frame_unref(frame_);
            return false;
        }
        av_frame_move_ref(owned, frame_);
        DecodedPicture picture;
        picture.width = owned->width;
        picture.height = owned->height;
        picture.colours = yuvConstants(*openDescription_, *owned);
        picture.frame = std::shared_ptr<const AVFrame>(owned, [](const AVFrame* f) {
            auto* frame = const_cast<AVFrame*>(f);
            av_frame_free(&frame);
        });
        picture.presentationTime = time;
        picture.displayImmediately = displayImmediately;
        shownSinceFlush_ = true;
        if (display_.show) display_.show(std::move(picture));
    }
}

void DecodingSurface::flush() {
    // The decoder goes with its pictures and their pool (memory a refused stream must give back);
    // the next sample opens it again.
    close();
    failed_ = false;
    shownSinceFlush_ = false;
    if (display_.dropWaiting) display_.dropWaiting();
}

}  // namespace quorvi::app::video
