#include "host/InputDecoder.h"

#include "host/AvErrorText.h"
#include "host/ExactConversion.h"
#include "host/InputOpening.h"
#include "host/Options.h"
#include "host/PictureForm.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace host {

namespace {

// `orientation` of pictures that are `width` x `height` once turned.
SitingTurn SitingTurnOf(const Orientation& orientation, int width, int height)
{
    return SitingTurn{orientation.transpose, orientation.flipHorizontal, orientation.flipVertical, (width & 1) != 0,
                      (height & 1) != 0};
}

int InterruptTrampoline(void* opaque)
{
    auto stopRequested = reinterpret_cast<bool (*)()>(opaque);
    return stopRequested && stopRequested() ? 1 : 0;
}

// The full-range ("J") formats are libswscale's deprecated names for the
// plain formats at full range: it is given the plain format and the range.
AVPixelFormat PlainFormat(int format)
{
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return AVPixelFormat(format);
    }
}

bool IsFullRange(const AVFrame* frame)
{
    return frame->color_range == AVCOL_RANGE_JPEG || PlainFormat(frame->format) != frame->format;
}

// The libswscale coefficients of a stream's matrix; untagged and unknown
// matrices read as BT.601, as FFmpeg reads them.
int SwsColourspace(int matrix)
{
    switch (matrix) {
        case AVCOL_SPC_RGB:
        case AVCOL_SPC_BT709:
            return SWS_CS_ITU709;
        case AVCOL_SPC_FCC:
            return SWS_CS_FCC;
        case AVCOL_SPC_SMPTE240M:
            return SWS_CS_SMPTE240M;
        case AVCOL_SPC_BT2020_NCL:
        case AVCOL_SPC_BT2020_CL:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU601;
    }
}

// The nearest even size: planar 4:2:0 halves both.
int EvenSize(double size)
{
    return std::max(2, int(2 * std::lround(size / 2)));
}

// Sound deeper than 16 bits: PCM and lossless codecs whose samples say
// more. Lossy codecs decode to floats whose depth is the decoder's, not
// the recording's: their sound stays 16-bit, as it always was.
bool IsDeepSound(const AVCodecContext* codec)
{
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->codec_id);
    if (!descriptor || (descriptor->props & AV_CODEC_PROP_LOSSY) || !(descriptor->props & AV_CODEC_PROP_LOSSLESS))
        return false;
    const int depth =
        codec->bits_per_raw_sample > 0 ? codec->bits_per_raw_sample : 8 * av_get_bytes_per_sample(codec->sample_fmt);
    return depth > 16;
}

// The matrix zimg reads a picture with: its tag where zimg has it without
// the transfer's help, BT.2020's for its constant-luminance form, BT.601's
// for the untagged and the rest, as FFmpeg reads them.
int ExactMatrix(int matrix)
{
    switch (matrix) {
        case AVCOL_SPC_BT709:
        case AVCOL_SPC_FCC:
        case AVCOL_SPC_BT470BG:
        case AVCOL_SPC_SMPTE170M:
        case AVCOL_SPC_SMPTE240M:
        case AVCOL_SPC_YCGCO:
        case AVCOL_SPC_BT2020_NCL:
            return matrix;
        case AVCOL_SPC_BT2020_CL:
            return AVCOL_SPC_BT2020_NCL;
        default:
            return AVCOL_SPC_SMPTE170M;
    }
}

// The matrix whose weights read samples tagged `matrix`, as zimg reads
// them: BT.470BG's are BT.601's.
int ReadMatrix(int matrix)
{
    const int exact = ExactMatrix(matrix);
    return exact == AVCOL_SPC_BT470BG ? int(AVCOL_SPC_SMPTE170M) : exact;
}

// libswscale has no YCgCo: it would read such samples as BT.601.
bool SwscaleReads(int matrix)
{
    return ExactMatrix(matrix) != AVCOL_SPC_YCGCO;
}

// The planes zimg reads that a packed, semi-planar or palette picture is
// unpacked to, at its own depth: R'G'B' for R'G'B' and palettes, Y'CbCr
// for Y'CbCr and gray.
int UnpackedFormat(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    if (!desc || (desc->flags & AV_PIX_FMT_FLAG_HWACCEL)) return AV_PIX_FMT_NONE;
    const int depth = desc->comp[0].depth;
    if (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL))
        return depth <= 8    ? AV_PIX_FMT_GBRP
               : depth <= 10 ? AV_PIX_FMT_GBRP10LE
               : depth <= 12 ? AV_PIX_FMT_GBRP12LE
                             : AV_PIX_FMT_GBRP16LE;
    MediaForm form = {};
    int planar = AV_PIX_FMT_NONE;
    return DeclaredForm(SourceColour{format}, -1, form, planar) ? planar : AV_PIX_FMT_NONE;
}

bool IsInterlaced(const AVCodecParameters* parameters)
{
    return parameters->field_order != AV_FIELD_UNKNOWN && parameters->field_order != AV_FIELD_PROGRESSIVE;
}

// A layout as given, or the usual one for its channel count when it names
// none: samples leave the resampler in the stream's layout and enter it in
// the frame's.
void UsableLayout(const AVChannelLayout& given, AVChannelLayout* layout)
{
    if (given.order == AV_CHANNEL_ORDER_UNSPEC || av_channel_layout_copy(layout, &given) < 0)
        av_channel_layout_default(layout, given.nb_channels);
}

// The length of one stream in seconds: its own duration, or the DURATION
// tag that Matroska files give each stream; 0 when neither is there.
// Matroska's "DURATION" tag, "HH:MM:SS.nnnnnnnnn"; 0 for anything else (the
// tag is the file's text, not to be trusted with sscanf's overflows).
double ClockSeconds(const char* text)
{
    char* end = nullptr;
    errno = 0;
    const long hours = std::strtol(text, &end, 10);
    if (end == text || *end != ':' || errno || hours < 0 || hours > 1000000) return 0;
    const char* minutesText = end + 1;
    const long minutes = std::strtol(minutesText, &end, 10);
    if (end == minutesText || *end != ':' || errno || minutes < 0 || minutes > 59) return 0;
    const char* secondsText = end + 1;
    const double seconds = std::strtod(secondsText, &end);
    if (end == secondsText || *end != '\0' || errno || !(seconds >= 0 && seconds < 60)) return 0;
    return double(hours) * 3600.0 + double(minutes) * 60.0 + seconds;
}

double StreamSeconds(const AVStream* stream)
{
    if (stream->duration > 0 && stream->duration != AV_NOPTS_VALUE)
        return double(stream->duration) * av_q2d(stream->time_base);
    const AVDictionaryEntry* tag = av_dict_get(stream->metadata, "DURATION", nullptr, 0);
    return tag ? ClockSeconds(tag->value) : 0;
}

// A picture of `format` and `width` x `height` with the times and flags of
// `props` (none when null); null when there is no memory for it.
AVFrame* NewPicture(int format, int width, int height, const AVFrame* props)
{
    AVFrame* picture = av_frame_alloc();
    if (!picture) return nullptr;
    picture->format = format;
    picture->width = width;
    picture->height = height;
    if ((props && av_frame_copy_props(picture, props) < 0) || av_frame_get_buffer(picture, 64) < 0)
        av_frame_free(&picture);
    return picture;
}

}  // namespace

InputDecoder::InputDecoder() : packet_(av_packet_alloc()), decoded_(av_frame_alloc()) {}

InputDecoder::~InputDecoder()
{
    for (AVFrame* picture : pictures_) av_frame_free(&picture);
    av_frame_free(&current_);
    av_frame_free(&previous_);
    av_frame_free(&scaled_);
    av_frame_free(&decoded_);
    av_packet_free(&packet_);
    sws_freeContext(scaler_.context);
    sws_freeContext(unpacker_.context);
    av_frame_free(&unpacked_);
    swr_free(&resampler_);
    avcodec_free_context(&video_.codec);
    avcodec_free_context(&audio_.codec);
    OpenedInput input{format_, io_, {}};
    CloseInput(input);
}

OpenStatus InputDecoder::open(const std::string& path, bool wantVideo, bool wantAudio, bool (*stopRequested)())
{
    if (!packet_ || !decoded_) {
        error_ = "out of memory";
        return OpenStatus::kUnreadable;
    }
    stopRequested_ = stopRequested;
    OpenedInput input = OpenInput(path, formatName_, {InterruptTrampoline, reinterpret_cast<void*>(stopRequested_)});
    format_ = input.format;
    io_ = input.io;
    if (!format_) {
        error_ = input.error;
        return OpenStatus::kUnreadable;
    }
    const int result = avformat_find_stream_info(format_, nullptr);
    if (result < 0) {
        error_ = "no stream information: " + AvErrorText(result);
        return OpenStatus::kUnreadable;
    }
    if (wantVideo && openTrack(AVMEDIA_TYPE_VIDEO, video_)) describeVideo();
    if (wantAudio && openTrack(AVMEDIA_TYPE_AUDIO, audio_)) describeAudio();
    if (!info_.hasVideo && !info_.hasAudio) {
        error_ = std::string("no decodable ") +
                 (wantVideo && wantAudio ? "video or audio"
                  : wantVideo            ? "video"
                                         : "audio") +
                 " stream";
        return OpenStatus::kNoStream;
    }
    // Only the chosen streams are read from the file.
    for (unsigned i = 0; i < format_->nb_streams; ++i)
        if (int(i) != video_.index && int(i) != audio_.index) format_->streams[i]->discard = AVDISCARD_ALL;
    if (format_->duration > 0) info_.duration = double(format_->duration) / AV_TIME_BASE;
    if (info_.hasVideo) {
        const AVStream* stream = format_->streams[video_.index];
        const double seconds = StreamSeconds(stream) > 0 ? StreamSeconds(stream) : info_.duration;
        info_.expectedFrames = stream->nb_frames > 0 ? stream->nb_frames : int64_t(seconds * info_.frameRate + 0.5);
    }
    return OpenStatus::kOk;
}

void InputDecoder::dropAudio()
{
    if (!audio_.codec) return;
    format_->streams[audio_.index]->discard = AVDISCARD_ALL;
    avcodec_free_context(&audio_.codec);
    audio_.index = -1;
    info_.hasAudio = false;
    info_.sampleRate = 0;
    info_.channels = 0;
}

bool InputDecoder::openTrack(int mediaType, Track& track)
{
    const AVCodec* decoder = nullptr;
    const int index = av_find_best_stream(format_, AVMediaType(mediaType), -1, -1, &decoder, 0);
    if (index < 0 || !decoder) return false;
    AVStream* stream = format_->streams[index];
    // A cover picture is not a video track.
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC) return false;
    AVCodecContext* codec = avcodec_alloc_context3(decoder);
    if (!codec) return false;
    codec->thread_count = 0;
    codec->pkt_timebase = stream->time_base;
    if (avcodec_parameters_to_context(codec, stream->codecpar) < 0 || avcodec_open2(codec, decoder, nullptr) < 0) {
        avcodec_free_context(&codec);
        return false;
    }
    track.index = index;
    track.codec = codec;
    return true;
}

void InputDecoder::describeVideo()
{
    if (video_.codec->width <= 0 || video_.codec->height <= 0) {
        avcodec_free_context(&video_.codec);
        video_.index = -1;
        return;
    }
    AVStream* stream = format_->streams[video_.index];
    info_.hasVideo = true;
    scaledWidth_ = video_.codec->width;
    scaledHeight_ = video_.codec->height;
    const AVRational aspect = av_guess_sample_aspect_ratio(format_, stream, nullptr);
    if (settings_.squarePixels && aspect.num > 0 && aspect.den > 0 && aspect.num != aspect.den)
        scaledWidth_ = EvenSize(scaledWidth_ * av_q2d(aspect));
    if (settings_.autorotate)
        orientation_ = OrientationOf(
            reinterpret_cast<const int32_t*>(av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr)));
    info_.width = orientation_.transpose ? scaledHeight_ : scaledWidth_;
    info_.height = orientation_.transpose ? scaledWidth_ : scaledHeight_;
    target_ = Target{AV_PIX_FMT_YUV420P, SWS_CS_ITU601, AVCOL_SPC_SMPTE170M, false};
    if (settings_.sourceForm) declareForm(stream);
    sawInterlaced_ = IsInterlaced(stream->codecpar);
    const AVRational rate = av_guess_frame_rate(format_, stream, nullptr);
    info_.frameRate = rate.num > 0 && rate.den > 0 ? av_q2d(rate) : 25.0;
}

// The source's own form, kept from its stream's format and tags; a turn
// across the diagonal takes 4:2:2 to 4:4:4, which turns into itself.
void InputDecoder::declareForm(const AVStream* stream)
{
    const AVCodecParameters* parameters = stream->codecpar;
    const SourceColour colour{parameters->format,          parameters->color_range, parameters->color_space,
                              parameters->color_primaries, parameters->color_trc,   parameters->chroma_location};
    MediaForm form = info_.form;
    int format = AV_PIX_FMT_NONE;
    if (!DeclaredForm(colour, settings_.matrix, form, format)) return;
    if (orientation_.transpose && form.pictures == kMediaFormPictures422) {
        form.pictures = kMediaFormPictures444;
        format = PlanarFormatOf(form.pictures, form.bits);
    }
    if (form.pictures != kMediaFormPictures444)
        form.siting = TurnedSiting(form.siting, SitingTurnOf(orientation_, info_.width, info_.height));
    else
        form.siting = 0;
    info_.form = form;
    target_ = Target{format, SwsColourspace(form.matrix), form.matrix, form.range == kMediaFormRangeFull};
}

AVFrame* InputDecoder::newPicture(int width, int height, const AVFrame* props) const
{
    return NewPicture(target_.format, width, height, props);
}

void InputDecoder::describeAudio()
{
    if (audio_.codec->sample_rate <= 0 || audio_.codec->ch_layout.nb_channels <= 0) {
        avcodec_free_context(&audio_.codec);
        audio_.index = -1;
        return;
    }
    info_.hasAudio = true;
    info_.sampleRate = audio_.codec->sample_rate;
    info_.channels = audio_.codec->ch_layout.nb_channels;
    if (settings_.sourceForm && IsDeepSound(audio_.codec)) info_.form.soundBits = 24;
}

ReadStatus InputDecoder::readPacket()
{
    if (inputEnded_) return ReadStatus::kEnd;
    const int result = av_read_frame(format_, packet_);
    if (result < 0) {
        // The end of the file, a stop request or a read failure all end the
        // tracks after what the decoders still hold; only a failure is kept.
        if (result != AVERROR_EOF && result != AVERROR_EXIT)
            error_ = "reading the input failed: " + AvErrorText(result);
        if (video_.codec) decode(video_, nullptr);
        if (audio_.codec) decode(audio_, nullptr);
        flushResampler();
        inputEnded_ = true;
        return ReadStatus::kEnd;
    }
    if (packet_->stream_index == video_.index)
        decode(video_, packet_);
    else if (packet_->stream_index == audio_.index)
        decode(audio_, packet_);
    av_packet_unref(packet_);
    return ReadStatus::kOk;
}

void InputDecoder::decode(Track& track, const AVPacket* packet)
{
    int result = avcodec_send_packet(track.codec, packet);
    if (result < 0) {
        if (packet) refuse(track, packet, result);
        return;
    }
    for (;;) {
        result = avcodec_receive_frame(track.codec, decoded_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF) return;
        if (result < 0) {
            refuse(track, packet, result);
            return;
        }
        if (&track == &video_)
            takeVideoFrame(decoded_);
        else
            takeAudioFrame(decoded_);
        av_frame_unref(decoded_);
    }
}

// A damaged packet is skipped, as players do. The decoder's reason is kept
// for a video track that yields no picture at all, and a sound packet
// refused before any sound is where the track starts: a hole at its own
// time, not a later start.
void InputDecoder::refuse(const Track& track, const AVPacket* packet, int result)
{
    ++skippedPackets_;
    if (&track == &video_) {
        videoRefusal_ = AvErrorText(result);
        return;
    }
    if (!packet || audioTaken_ + int64_t(bufferedAudioFrames()) > 0) return;
    const double time = secondsOf(audio_, packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
    if (std::isfinite(time) && !(time >= refusedAudioStart_)) refusedAudioStart_ = time;
}

void InputDecoder::takeVideoFrame(AVFrame* frame)
{
    if (frame->interlaced_frame) sawInterlaced_ = true;
    // Frames are reordered into display order by the decoder; their best
    // time is the one the rest of the host goes by.
    frame->pts = frame->best_effort_timestamp;
    AVFrame* picture = convertPicture(frame);
    if (!picture) {
        ++skippedPackets_;
        videoRefusal_ = info_.form.pictures == kMediaFormPicturesConverted
                            ? "a picture could not be brought to planar 4:2:0"
                            : "a picture could not be brought to planar Y'CbCr";
        return;
    }
    pictures_.push_back(picture);
}

int InputDecoder::sourceMatrix(const AVFrame* frame) const
{
    return settings_.matrix >= 0 ? settings_.matrix : frame->colorspace;
}

int InputDecoder::matrixOf(const AVFrame* frame) const
{
    return SwsColourspace(sourceMatrix(frame));
}

// Already what the host hands over: nothing to convert. The matrices are
// compared as zimg reads them, which tells YCgCo from BT.601.
bool InputDecoder::isReady(const AVFrame* frame) const
{
    return PlainFormat(frame->format) == target_.format && frame->width == scaledWidth_ &&
           frame->height == scaledHeight_ && IsFullRange(frame) == target_.fullRange &&
           ReadMatrix(sourceMatrix(frame)) == ReadMatrix(target_.exactMatrix);
}

bool InputDecoder::configureScaler(const AVFrame* frame, const ScalerKey& target, Scaler& scaler)
{
    const ScalerKey key{frame->width, frame->height, PlainFormat(frame->format), matrixOf(frame), IsFullRange(frame)};
    if (scaler.context && key == scaler.source && target == scaler.target) return true;
    sws_freeContext(scaler.context);
    scaler.context = sws_alloc_context();
    if (!scaler.context) return false;
    SwsContext* context = scaler.context;
    av_opt_set_int(context, "srcw", key.width, 0);
    av_opt_set_int(context, "srch", key.height, 0);
    av_opt_set_int(context, "src_format", key.format, 0);
    av_opt_set_int(context, "dstw", target.width, 0);
    av_opt_set_int(context, "dsth", target.height, 0);
    av_opt_set_int(context, "dst_format", target.format, 0);
    av_opt_set_int(context, "sws_flags", SWS_BICUBIC, 0);
    // Without a declaration full-range pictures come down to the limited
    // range of planar 4:2:0 video, which the plug-in reads every picture as;
    // declared pictures keep their range.
    av_opt_set_int(context, "src_range", key.fullRange ? 1 : 0, 0);
    av_opt_set_int(context, "dst_range", target.fullRange ? 1 : 0, 0);
    // The samples are read with the source's matrix and range and written
    // with the target's.
    if (sws_init_context(context, nullptr, nullptr) < 0 ||
        sws_setColorspaceDetails(context, sws_getCoefficients(key.matrix), key.fullRange ? 1 : 0,
                                 sws_getCoefficients(target.matrix), target.fullRange ? 1 : 0, 0, 1 << 16,
                                 1 << 16) < 0) {
        sws_freeContext(context);
        scaler.context = nullptr;
        return false;
    }
    scaler.source = key;
    scaler.target = target;
    return true;
}

bool InputDecoder::swsScale(const AVFrame* frame, AVFrame* picture, Scaler& scaler)
{
    const ScalerKey target{picture->width, picture->height, picture->format, target_.matrix, target_.fullRange};
    return configureScaler(frame, target, scaler) && sws_scale(scaler.context, frame->data, frame->linesize, 0,
                                                               frame->height, picture->data, picture->linesize) > 0;
}

// What `picture` is to hold: the plug-in's own BT.601 studio-range 4:2:0,
// or the declared form. A picture to be turned is converted upright, with
// its chroma where the turn takes it to the siting the pictures are read
// with.
PlanarShape InputDecoder::targetShape(const AVFrame* picture) const
{
    PlanarShape shape{AV_PIX_FMT_YUV420P,  picture->width, picture->height,
                      AVCOL_SPC_SMPTE170M, false,          AVCHROMA_LOC_LEFT};
    if (settings_.sourceForm) {
        const MediaForm& form = info_.form;
        shape = PlanarShape{target_.format, picture->width,    picture->height,
                            form.matrix,    target_.fullRange, form.siting > 0 ? form.siting : AVCHROMA_LOC_LEFT};
    }
    if (!orientation_.upright())
        shape.chromaLocation =
            UprightSiting(shape.chromaLocation, SitingTurnOf(orientation_, info_.width, info_.height));
    return shape;
}

// Matrix, range, depth, siting and size by zimg's exact arithmetic. A
// picture zimg cannot read (packed, semi-planar, palette) is first unpacked
// by libswscale to planes of its own depth and colour; one zimg cannot
// convert at all goes through libswscale as a whole.
bool InputDecoder::convertExactly(const AVFrame* frame, AVFrame* picture)
{
    const AVFrame* planar = frame;
    if (!ReadsExactly(PlainFormat(frame->format))) {
        const int format = UnpackedFormat(frame->format);
        if (format == AV_PIX_FMT_NONE) return false;
        if (!unpacked_ || unpacked_->format != format || unpacked_->width != frame->width ||
            unpacked_->height != frame->height) {
            av_frame_free(&unpacked_);
            unpacked_ = NewPicture(format, frame->width, frame->height, nullptr);
            if (!unpacked_) return false;
        }
        const ScalerKey same{frame->width, frame->height, format, matrixOf(frame), IsFullRange(frame)};
        if (!configureScaler(frame, same, unpacker_) ||
            sws_scale(unpacker_.context, frame->data, frame->linesize, 0, frame->height, unpacked_->data,
                      unpacked_->linesize) <= 0)
            return false;
        unpacked_->color_range = frame->color_range;
        unpacked_->colorspace = frame->colorspace;
        unpacked_->chroma_location = frame->chroma_location;
        planar = unpacked_;
    }
    const PlanarShape from{PlainFormat(planar->format),      planar->width,       planar->height,
                           ExactMatrix(sourceMatrix(frame)), IsFullRange(planar), planar->chroma_location};
    const PlanarShape to = targetShape(picture);
    // Unpacked into the very planes wanted: nothing more to do.
    if (planar == unpacked_ && from == to) return av_frame_copy(picture, planar) >= 0;
    return exact_.convert(planar, from, picture, to);
}

// libswscale is the way for what zimg cannot convert, where it reads the
// samples' matrix: a picture it would colour wrongly is refused.
bool InputDecoder::scale(const AVFrame* frame, AVFrame* picture)
{
    return convertExactly(frame, picture) || (SwscaleReads(sourceMatrix(frame)) && swsScale(frame, picture, scaler_));
}

AVFrame* InputDecoder::convertPicture(AVFrame* frame)
{
    if (!orientation_.upright()) return turnPicture(frame);
    if (isReady(frame)) return av_frame_clone(frame);
    AVFrame* picture = newPicture(scaledWidth_, scaledHeight_, frame);
    if (picture && !scale(frame, picture)) av_frame_free(&picture);
    return picture;
}

// A picture to be turned is scaled, when it needs to be, into the one frame
// kept for that, and turned from there into a frame of its own: only the
// turned picture is allocated for each frame.
AVFrame* InputDecoder::turnPicture(const AVFrame* frame)
{
    const AVFrame* upright = frame;
    if (!isReady(frame)) {
        if (!scaled_) scaled_ = newPicture(scaledWidth_, scaledHeight_, nullptr);
        if (!scaled_ || !scale(frame, scaled_)) return nullptr;
        upright = scaled_;
    }
    AVFrame* turned = newPicture(info_.width, info_.height, frame);
    if (!turned) return nullptr;
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(target_.format));
    const int bytes = desc->comp[0].depth > 8 ? 2 : 1;
    for (int plane = 0; plane < 3; ++plane) {
        const int shiftX = plane == 0 ? 0 : desc->log2_chroma_w;
        const int shiftY = plane == 0 ? 0 : desc->log2_chroma_h;
        // A transposed picture's chroma is as wide as it was tall: 4:2:0 and
        // 4:4:4 turn into themselves.
        OrientPlane(upright->data[plane], upright->linesize[plane], (scaledWidth_ + (1 << shiftX) - 1) >> shiftX,
                    (scaledHeight_ + (1 << shiftY) - 1) >> shiftY, turned->data[plane], turned->linesize[plane],
                    orientation_, bytes);
    }
    return turned;
}

double InputDecoder::secondsOf(const Track& track, int64_t value) const
{
    if (value == AV_NOPTS_VALUE || track.index < 0) return NAN;
    return double(value) * av_q2d(format_->streams[track.index]->time_base);
}

bool InputDecoder::configureResampler(const AVFrame* frame)
{
    const ResamplerKey key{frame->format, frame->sample_rate, frame->ch_layout.nb_channels,
                           frame->ch_layout.order == AV_CHANNEL_ORDER_NATIVE ? frame->ch_layout.u.mask : 0};
    if (resampler_ && key == resamplerKey_) return true;
    if (key.channels <= 0 || key.rate <= 0) return false;
    // Samples the old resampler still holds belong before the new frame.
    flushResampler();
    swr_free(&resampler_);
    AVChannelLayout in = {}, out = {};
    UsableLayout(frame->ch_layout, &in);
    UsableLayout(audio_.codec->ch_layout, &out);
    const int result =
        swr_alloc_set_opts2(&resampler_, &out, deepSound() ? AV_SAMPLE_FMT_S32 : AV_SAMPLE_FMT_S16, info_.sampleRate,
                            &in, AVSampleFormat(frame->format), frame->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (result < 0 || swr_init(resampler_) < 0) {
        swr_free(&resampler_);
        return false;
    }
    resamplerKey_ = key;
    return true;
}

// Resamples `frames` sample frames of `in` (none: what the resampler still
// holds) onto the end of the buffer; the sample frames added.
int InputDecoder::resampleOnto(const uint8_t** in, int frames)
{
    const int room = swr_get_out_samples(resampler_, frames);
    if (room <= 0) return 0;
    const size_t values = size_t(room) * size_t(info_.channels);
    const bool deep = deepSound();
    resampled_.resize(values * (deep ? sizeof(int32_t) : sizeof(int16_t)));
    uint8_t* out = resampled_.data();
    const int converted = std::max(0, swr_convert(resampler_, &out, room, in, frames));
    const size_t count = size_t(converted) * size_t(info_.channels);
    const size_t start = audioBuffer_.size();
    audioBuffer_.resize(start + count);
    // 24-bit sound keeps the top 24 bits of the resampler's 32.
    for (size_t i = 0; i < count; ++i) {
        if (deep) {
            int32_t value = 0;
            std::memcpy(&value, out + 4 * i, 4);
            audioBuffer_[start + i] = value / 256 - (value % 256 < 0 ? 1 : 0);
        } else {
            int16_t value = 0;
            std::memcpy(&value, out + 2 * i, 2);
            audioBuffer_[start + i] = value;
        }
    }
    return converted;
}

void InputDecoder::takeAudioFrame(const AVFrame* frame)
{
    if (!configureResampler(frame)) {
        ++skippedPackets_;
        return;
    }
    // The first sample out is the resampler's oldest held one.
    const double time = secondsOf(audio_, frame->best_effort_timestamp) -
                        double(swr_get_delay(resampler_, info_.sampleRate)) / info_.sampleRate;
    const int64_t first = audioTaken_ + int64_t(bufferedAudioFrames());
    if (resampleOnto(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples) > 0 && std::isfinite(time))
        audioMarks_.push_back({first, time});
}

void InputDecoder::flushResampler()
{
    if (resampler_) resampleOnto(nullptr, 0);
}

size_t InputDecoder::bufferedAudioFrames() const
{
    return info_.channels > 0 ? (audioBuffer_.size() - audioHead_) / size_t(info_.channels) : 0;
}

ReadStatus InputDecoder::readVideo(VideoPicture& picture)
{
    if (!video_.codec) return ReadStatus::kEnd;
    while (pictures_.empty() && readPacket() == ReadStatus::kOk) {}
    if (pictures_.empty()) {
        // A track that ends before its first picture cannot be read.
        if (!current_ && error_.empty())
            error_ = "its video decodes to no picture" +
                     (videoRefusal_.empty() ? std::string(": the track holds none") : ": " + videoRefusal_);
        return ReadStatus::kEnd;
    }
    av_frame_free(&previous_);
    previous_ = current_;
    current_ = pictures_.front();
    pictures_.pop_front();
    for (int i = 0; i < 3; ++i) {
        picture.planes[i] = current_->data[i];
        picture.pitches[i] = current_->linesize[i];
    }
    picture.width = current_->width;
    picture.height = current_->height;
    picture.keyFrame = current_->key_frame != 0;
    picture.time = secondsOf(video_, current_->pts);
    const double duration = secondsOf(video_, current_->pkt_duration);
    picture.duration = std::isfinite(duration) ? duration : 0;
    return ReadStatus::kOk;
}

void InputDecoder::dropPassedMarks()
{
    while (audioMarks_.size() >= 2 && audioMarks_[1].frame <= audioTaken_) audioMarks_.pop_front();
}

size_t InputDecoder::framesBeforeNextMark() const
{
    for (const AudioMark& mark : audioMarks_)
        if (mark.frame > audioTaken_) return size_t(mark.frame - audioTaken_);
    return SIZE_MAX;
}

double InputDecoder::audioStartTime()
{
    const double first = nextAudioTime();
    return std::isfinite(refusedAudioStart_) && !(refusedAudioStart_ >= first) ? refusedAudioStart_ : first;
}

double InputDecoder::nextAudioTime()
{
    if (!audio_.codec) return NAN;
    while (bufferedAudioFrames() == 0 && readPacket() == ReadStatus::kOk) {}
    dropPassedMarks();
    if (bufferedAudioFrames() == 0 || audioMarks_.empty() || audioMarks_.front().frame > audioTaken_) return NAN;
    return audioMarks_.front().time + double(audioTaken_ - audioMarks_.front().frame) / info_.sampleRate;
}

ReadStatus InputDecoder::readAudio(std::vector<AudioSample>& samples, int maxFrames)
{
    samples.clear();
    if (!audio_.codec || maxFrames <= 0) return ReadStatus::kEnd;
    const size_t wanted = size_t(maxFrames);
    while (bufferedAudioFrames() < wanted && readPacket() == ReadStatus::kOk) {}
    dropPassedMarks();
    const size_t count = std::min({wanted, bufferedAudioFrames(), framesBeforeNextMark()});
    if (count == 0) return ReadStatus::kEnd;
    audioTaken_ += int64_t(count);
    const size_t values = count * size_t(info_.channels);
    samples.assign(audioBuffer_.begin() + ptrdiff_t(audioHead_), audioBuffer_.begin() + ptrdiff_t(audioHead_ + values));
    audioHead_ += values;
    // Drop what was read once it is the larger part of the buffer.
    if (audioHead_ > (1u << 16) && audioHead_ * 2 > audioBuffer_.size()) {
        audioBuffer_.erase(audioBuffer_.begin(), audioBuffer_.begin() + ptrdiff_t(audioHead_));
        audioHead_ = 0;
    }
    return ReadStatus::kOk;
}

}  // namespace host
