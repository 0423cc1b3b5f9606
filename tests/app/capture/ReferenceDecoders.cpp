/*
 * Runs an encoded stream through one of three decoders, or through ffprobe, and reports what came
 * out. The decode functions follow one path: open a decoder, feed it one access unit at a time,
 * collect the pictures that are ready, flush the end of the stream, and release the decoder.
 * Failures are counted in the DecodeResult rather than thrown, so pictures decoded before or after
 * an error are still returned. The libavcodec path also listens to the process-wide log through
 * the state below, so two such calls must not overlap.
 */
#include "tests/app/capture/ReferenceDecoders.hpp"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
}
#include <libde265/de265.h>
#include <wels/codec_api.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sstream>

namespace quorvi::app::testing {

namespace {

// libavcodec's decoders report damage through the log: every message at error level counts.
std::atomic<int> avErrors{0};
// Guards the text below inside the callback, which libavcodec may call from whichever thread is
// logging.
std::mutex avFirstMutex;
std::string avFirst;

void countAvErrors(void* ptr, int level, const char* format, va_list args) {
    // Lower levels are more severe: fatal messages (8) pass this test along with errors (16),
    // while warnings (24) are dropped.
    if (level > AV_LOG_ERROR) return;
    char line[512];
    int prefix = 1;
    av_log_format_line(ptr, level, format, args, line, sizeof line, &prefix);
    ++avErrors;
    const std::lock_guard lock(avFirstMutex);
    // Keeps the first message only; later ones just raise the count.
    if (avFirst.empty()) avFirst = line;
}

void fail(DecodeResult& result, const std::string& what) {
    // The test sees the count before the increment, so only the call that moves it from 0 to 1
    // stores its text.
    if (result.errors++ == 0) result.firstError = what;
}

// Copies row by row because linesize may be larger than the width; DecodedPicture's accessors
// index planes that have no padding. The caller keeps ownership of the frame and unreferences it
// afterwards.
void takeFrame(const AVFrame* frame, DecodeResult& result) {
    DecodedPicture picture;
    picture.width = frame->width;
    picture.height = frame->height;
    // Chroma sides round up, as in DecodedPicture::cb and cr: a width of 161 gives 81 chroma
    // samples a row.
    const int cw = (frame->width + 1) / 2, ch = (frame->height + 1) / 2;
    for (int y = 0; y < frame->height; ++y)
        picture.y.insert(picture.y.end(), frame->data[0] + y * frame->linesize[0],
                         frame->data[0] + y * frame->linesize[0] + frame->width);
    for (int y = 0; y < ch; ++y) {
        picture.u.insert(picture.u.end(), frame->data[1] + y * frame->linesize[1], frame->data[1] + y * frame->linesize[1] + cw);
        picture.v.insert(picture.v.end(), frame->data[2] + y * frame->linesize[2], frame->data[2] + y * frame->linesize[2] + cw);
    }
    result.pictures.push_back(std::move(picture));
    ++result.frames;
}

// The planes point into the decoder's own memory, so the picture is copied out before the next
// decoder call. Both chroma planes share iStride[1].
void takeOpenH264Picture(unsigned char* const planes[3], const SBufferInfo& info, DecodeResult& result) {
    const SSysMEMBuffer& buffer = info.UsrData.sSystemBuffer;
    DecodedPicture picture;
    picture.width = buffer.iWidth;
    picture.height = buffer.iHeight;
    const int cw = (picture.width + 1) / 2, ch = (picture.height + 1) / 2;
    for (int y = 0; y < picture.height; ++y)
        picture.y.insert(picture.y.end(), planes[0] + y * buffer.iStride[0], planes[0] + y * buffer.iStride[0] + picture.width);
    for (int y = 0; y < ch; ++y) {
        picture.u.insert(picture.u.end(), planes[1] + y * buffer.iStride[1], planes[1] + y * buffer.iStride[1] + cw);
        picture.v.insert(picture.v.end(), planes[2] + y * buffer.iStride[1], planes[2] + y * buffer.iStride[1] + cw);
    }
    result.pictures.push_back(std::move(picture));
    ++result.frames;
}

}  // namespace

DecodeResult decodeWithLibavcodec(VideoCodec codec, const std::vector<std::vector<std::uint8_t>>& units) {
    DecodeResult result;
    const AVCodec* decoder = avcodec_find_decoder(codec == VideoCodec::h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_HEVC);
    AVCodecContext* context = decoder ? avcodec_alloc_context3(decoder) : nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    // A failure here skips to the frees at the end, which accept null pointers.
    if (!context || !packet || !frame) {
        fail(result, "no libavcodec decoder");
    } else {
        context->flags |= AV_CODEC_FLAG_LOW_DELAY;
        // Asks for strict checking and for an error on damage, where the decoder might otherwise
        // carry on.
        context->err_recognition = AV_EF_CRCCHECK | AV_EF_BITSTREAM | AV_EF_BUFFER | AV_EF_EXPLODE;
        // Frame threading would add delay and spread log messages over several threads.
        context->thread_count = 1;
        // Both are reset before the callback goes in, so messages from an earlier call are not
        // charged to this stream.
        avErrors = 0;
        avFirst.clear();
        av_log_set_callback(countAvErrors);
        if (avcodec_open2(context, decoder, nullptr) < 0) fail(result, "decoder does not open");
        const auto drain = [&] {
            int got;
            while ((got = avcodec_receive_frame(context, frame)) >= 0) {
                takeFrame(frame, result);
                av_frame_unref(frame);
            }
            // EAGAIN means that the decoder wants more input and EOF that the flush is complete;
            // both end the loop normally.
            if (got != AVERROR(EAGAIN) && got != AVERROR_EOF) fail(result, "receive_frame failed");
        };
        for (const auto& unit : units) {
            packet->data = const_cast<std::uint8_t*>(unit.data());
            packet->size = static_cast<int>(unit.size());
            // Draining after each unit leaves no finished frames waiting, which could make the
            // next send return EAGAIN.
            if (avcodec_send_packet(context, packet) < 0) fail(result, "send_packet refused a unit");
            drain();
        }
        // A null packet starts the flush, so the drain after it also gets frames the decoder was
        // holding back.
        avcodec_send_packet(context, nullptr);
        drain();
        av_log_set_callback(av_log_default_callback);
        // Adds one error however many messages were logged, so the error count is not the number
        // of log lines.
        if (avErrors > 0) fail(result, "libavcodec logged: " + avFirst);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return result;
}

DecodeResult decodeWithOpenH264(const std::vector<std::vector<std::uint8_t>>& units) {
    DecodeResult result;
    ISVCDecoder* decoder = nullptr;
    if (WelsCreateDecoder(&decoder) != 0 || !decoder) {
        fail(result, "no openh264 decoder");
        return result;
    }
    SDecodingParam param{};
    param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
    // With concealment off, a damaged unit shows up as a decoding state instead of a patched-up
    // picture.
    param.eEcActiveIdc = ERROR_CON_DISABLE;
    if (decoder->Initialize(&param) != 0) fail(result, "openh264 does not initialise");
    for (const auto& unit : units) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        const DECODING_STATE state =
            decoder->DecodeFrameNoDelay(unit.data(), static_cast<int>(unit.size()), planes, &info);
        if (state != dsErrorFree) fail(result, "openh264 state " + std::to_string(state));
        // A status of 1 means that a picture is ready; otherwise the planes are not read.
        if (info.iBufferStatus == 1) takeOpenH264Picture(planes, info, result);
    }
    // The end of the stream. For profiles above Baseline openh264 holds a picture back for
    // display order whatever the stream's reorder depth; it comes out here.
    int remaining = 0;
    decoder->GetOption(DECODER_OPTION_NUM_OF_FRAMES_REMAINING_IN_BUFFER, &remaining);
    for (int i = 0; i < remaining; ++i) {
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        if (decoder->FlushFrame(planes, &info) != dsErrorFree) fail(result, "openh264 flush failed");
        if (info.iBufferStatus == 1) takeOpenH264Picture(planes, info, result);
    }
    decoder->Uninitialize();
    WelsDestroyDecoder(decoder);
    return result;
}

// Fills in only the frame count and the errors; pictures stays empty.
DecodeResult decodeWithLibde265(const std::vector<std::vector<std::uint8_t>>& units) {
    DecodeResult result;
    de265_decoder_context* decoder = de265_new_decoder();
    if (!decoder) {
        fail(result, "no libde265 decoder");
        return result;
    }
    const auto run = [&] {
        int more = 1;
        while (more) {
            // One call may do only part of the work and sets more while there is some left, so
            // pictures are collected after each step.
            const de265_error error = de265_decode(decoder, &more);
            while (de265_get_next_picture(decoder)) ++result.frames;
            // Running out of input is the normal end of a unit, so it is tested before the error
            // check.
            if (error == DE265_ERROR_WAITING_FOR_INPUT_DATA) break;
            if (!de265_isOK(error)) {
                fail(result, std::string("libde265: ") + de265_get_error_text(error));
                if (!more) break;
            }
        }
        // Takes queued warnings until DE265_OK says there are none left; each one counts as an
        // error.
        for (de265_error warning; (warning = de265_get_warning(decoder)) != DE265_OK;)
            fail(result, std::string("libde265 warning: ") + de265_get_error_text(warning));
    };
    std::int64_t pts = 0;
    for (const auto& unit : units) {
        de265_push_data(decoder, unit.data(), static_cast<int>(unit.size()), pts++, nullptr);
        // Marks the picture as complete, so the decoder need not wait for the next unit to find
        // its end.
        de265_push_end_of_frame(decoder);
        run();
    }
    de265_flush_data(decoder);
    run();
    de265_free_decoder(decoder);
    return result;
}

std::map<std::string, std::string> probeStream(const std::filesystem::path& file, VideoCodec codec) {
    std::map<std::string, std::string> fields;
    // timeout(1) bounds the wait for the child.
    const std::string command = std::string("timeout 60 ffprobe -v error -f ") + (codec == VideoCodec::h264 ? "h264" : "hevc") +
                                " -select_streams v:0 -show_entries "
                                "stream=profile,color_range,color_space,color_transfer,color_primaries "
                                "-of default=noprint_wrappers=1 '" + file.string() + "'";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return fields;
    char line[256];
    while (std::fgets(line, sizeof line, pipe)) {
        std::string text(line);
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
        const auto equals = text.find('=');
        // Splits at the first equals sign: "profile=High" becomes the key "profile" with the value
        // "High".
        if (equals != std::string::npos) fields[text.substr(0, equals)] = text.substr(equals + 1);
    }
    const int status = pclose(pipe);
    // timeout exits with 124 when the time runs out, so that case, like an ffprobe failure, drops
    // fields already read and returns an empty map.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) fields.clear();
    return fields;
}

}  // namespace quorvi::app::testing
