#include "platform/VideoEncoder/VideoEncoder.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>

extern "C" {
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include "platform/ProRes/ProResEncoder.h"
#include "platform/System/SystemLog.h"
#include "platform/System/Threads.h"
#include "platform/VideoEncoder/FFmpegStatus.h"
#include "platform/YCbCr/YCbCrPack.h"

namespace platform {

namespace {

constexpr int kFrameAlign = 64;  // plane rows, for the SIMD of both libraries
// More than libswscale's row readers ever read past the end of a row.
constexpr int kSourcePadding = 256;
// The ProRes encoder's frames in flight: with three the next picture's read
// fills the crew while a frame's plan runs alone (a 1080p frame's
// coefficients and slices, about 10 MB, for each one more).
constexpr int kProResFramesInFlight = 3;

// The converter's matrix for the 'nclc' matrix code; BT.709 when none.
int SwsMatrixOfNclc(const VideoTrackFormat& format)
{
    if (!format.hasColour) return SWS_CS_ITU709;
    switch (format.colour.matrix) {
        case 4:
            return SWS_CS_FCC;
        case 5:
        case 6:
            return SWS_CS_ITU601;  // SMPTE 170M's matrix is BT.601's
        case 7:
            return SWS_CS_SMPTE240M;
        case 9:
        case 10:
            return SWS_CS_BT2020;
        default:
            return SWS_CS_ITU709;
    }
}

// Colour tags of the stream, from 'nclc'; codes FFmpeg does not know stay
// unspecified.
void SetColourTags(const VideoTrackFormat& format, AVColorPrimaries* primaries, AVColorTransferCharacteristic* transfer,
                   AVColorSpace* matrix)
{
    if (!format.hasColour) return;
    if (av_color_primaries_name(AVColorPrimaries(format.colour.primaries)))
        *primaries = AVColorPrimaries(format.colour.primaries);
    if (av_color_transfer_name(AVColorTransferCharacteristic(format.colour.transferFunction)))
        *transfer = AVColorTransferCharacteristic(format.colour.transferFunction);
    if (av_color_space_name(AVColorSpace(format.colour.matrix))) *matrix = AVColorSpace(format.colour.matrix);
}

void KeepSourceBytes(void*, uint8_t*) {}

// The encoder's threads already keep every core busy, and a picture's
// conversion waits for the last of its slices: a few slice threads cut the
// conversion's time per picture several-fold, more would mostly wait for
// busy cores.
int ConverterThreads()
{
    return std::max(1, std::min(4, av_cpu_count() / 4));
}

// What a libswscale context of the movie's pictures is made from.
struct ScalerForm {
    int sourceWidth, sourceRows;
    AVPixelFormat sourceFormat;
    int targetWidth, targetRows;
    AVPixelFormat targetFormat;
    int flags;
    int threads;
};

// A context of that form in `*out` (which owns it, made or not); the
// status of its initialisation.
int NewScaler(const ScalerForm& form, SwsContext** out)
{
    SwsContext* scaler = sws_alloc_context();
    *out = scaler;
    if (!scaler) return AVERROR(ENOMEM);
    av_opt_set_int(scaler, "srcw", form.sourceWidth, 0);
    av_opt_set_int(scaler, "srch", form.sourceRows, 0);
    av_opt_set_pixel_fmt(scaler, "src_format", form.sourceFormat, 0);
    av_opt_set_int(scaler, "dstw", form.targetWidth, 0);
    av_opt_set_int(scaler, "dsth", form.targetRows, 0);
    av_opt_set_pixel_fmt(scaler, "dst_format", form.targetFormat, 0);
    av_opt_set_int(scaler, "sws_flags", form.flags, 0);
    av_opt_set_int(scaler, "threads", form.threads, 0);
    return sws_init_context(scaler, nullptr, nullptr);
}

// Rows 0 .. rows - 1 of a picture in strips, each strip(first, end) on a
// thread of its own (the calling thread takes the first; a strip without a
// thread is done here), as many as the conversions have threads and at
// least 64 rows each, since below that a thread costs more than its rows.
void InStrips(int rows, const std::function<void(int first, int end)>& strip)
{
    constexpr int kStripRows = 64;
    const int strips = std::max(1, std::min(ConverterThreads(), rows / kStripRows));
    std::vector<BackgroundThread> helpers(size_t(strips - 1));
    for (int s = 1; s < strips; ++s) {
        const int first = rows * s / strips, end = rows * (s + 1) / strips;
        if (!helpers[size_t(s - 1)].start([&strip, first, end] { strip(first, end); })) strip(first, end);
    }
    strip(0, rows / strips);
    for (BackgroundThread& helper : helpers) helper.join();
}

// A row's samples as the converter makes them.
struct RowSamples {
    explicit RowSamples(const ycbcr::RowConverter& converter)
        : samples(size_t(converter.width()) + 2 * size_t(converter.chromaWidth())),
          y(samples.data()),
          cb(y + converter.width()),
          cr(cb + converter.chromaWidth())
    {
    }
    std::vector<uint16_t> samples;
    uint16_t* y;
    uint16_t* cb;
    uint16_t* cr;
};

// A host's declared planes as the DNxHD encoder reads them: each row
// converted to 8-bit 4:2:2 when the encoder's threads ask for it.
class DeclaredRows : public dnxhd::RowSource {
public:
    DeclaredRows(const ycbcr::RowConverter& converter, const ycbcr::SourcePlanes& planes)
        : converter_(converter), planes_(planes)
    {
    }
    void row(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const override
    {
        converter_.convertRow(planes_, row, y, cb, cr);
    }

private:
    const ycbcr::RowConverter& converter_;
    ycbcr::SourcePlanes planes_;
};

}  // namespace

VideoEncoder::~VideoEncoder()
{
    prores_.reset();
    dnxhd_.reset();
    av_packet_free(&lastPacket_);
    sws_freeContext(converter_);
    sws_freeContext(tailConverter_);
    av_buffer_pool_uninit(&pool_);
    av_frame_free(&planarSource_);
}

OSErr VideoEncoder::open(const VideoCodecEntry& codec, const VideoTrackFormat& format)
{
    format_ = format;
    if (format.planar) return openPlanar(codec);
    if (codec.family == VideoCodecFamily::Uncompressed) {
        uncompressed_ = true;
        if (format.width == format.sourceWidth && format.height == format.sourceHeight) return noErr;
        return openConverter(codec.pixelFormat);
    }
    if (codec.family == VideoCodecFamily::ProRes) return openProRes(codec);
    if (codec.family == VideoCodecFamily::DNxHD) return openDnxhd(codec);
    return noCodecErr;
}

// Planar Y'CbCr keeps the source's size, but for DNxHD's frame sizes.
OSErr VideoEncoder::openPlanar(const VideoCodecEntry& codec)
{
    if (codec.family == VideoCodecFamily::DNxHD) return openPlanarDnxhd(codec);
    if (format_.width != format_.sourceWidth || format_.height != format_.sourceHeight) {
        SystemLog("Movie export: Y'CbCr pictures of %dx%d are written at their own size, not %dx%d",
                  format_.sourceWidth, format_.sourceHeight, format_.width, format_.height);
        return paramErr;
    }
    if (codec.family == VideoCodecFamily::ProRes) return openProRes(codec);
    if (codec.family != VideoCodecFamily::Uncompressed) {
        SystemLog("Movie export: %@ takes 24-bit BGR pictures, not planar Y'CbCr", codec.name);
        return noCodecErr;
    }
    uncompressed_ = true;
    v210_ = format_.planes.bits > 8;
    ycbcr::TargetForm target;
    target.fullChroma = false;
    target.bits = v210_ ? 10 : 8;
    target.matrix = format_.planes.matrix;  // as declared: the movie says so
    rows_.reset(new ycbcr::RowConverter(format_.planes, format_.width, format_.height, target));
    return noErr;
}

// DNxHD is 8-bit 4:2:2 in BT.709's matrix: the rows are converted to it at
// the source's size, exactly. At the frame's size the encoder converts
// each row as it reads it, on its threads; at another size the rows are
// converted first and scaled (the same planar format: no colour step).
OSErr VideoEncoder::openPlanarDnxhd(const VideoCodecEntry& codec)
{
    ycbcr::TargetForm target;
    target.fullChroma = false;
    target.bits = 8;
    target.matrix = 1;
    rows_.reset(new ycbcr::RowConverter(format_.planes, format_.sourceWidth, format_.sourceHeight, target));
    if (format_.hasColour) format_.colour.matrix = 1;
    targetFormat_ = codec.pixelFormat;
    scaling_ = format_.width != format_.sourceWidth || format_.height != format_.sourceHeight;
    if (scaling_) {
        const OSErr status = newPlanarScaler();
        if (status != noErr) return status;
    }
    if (scaling_) {
        poolSize_ = av_image_get_buffer_size(targetFormat_, format_.width, format_.height, kFrameAlign);
        pool_ = av_buffer_pool_init(size_t(poolSize_), nullptr);
        if (!pool_) return memFullErr;
    }
    codec_ = &codec;
    dnxhd::EncoderSettings settings;
    settings.width = format_.width;
    settings.height = format_.height;
    dnxhd_.reset(new dnxhd::Encoder(settings));
    if (!dnxhd_->ok()) {
        SystemLog("Movie export: no %@ frames of %dx%d", codec.name, format_.width, format_.height);
        dnxhd_.reset();
        return paramErr;
    }
    return noErr;
}

// The scaling of 8-bit 4:2:2 rows at the source's size to the frame's, on
// libswscale's threads, and the picture that holds those rows.
OSErr VideoEncoder::newPlanarScaler()
{
    const ScalerForm form{format_.sourceWidth, format_.sourceHeight, AV_PIX_FMT_YUV422P, format_.width,
                          format_.height,      targetFormat_,        SWS_BICUBIC,        ConverterThreads()};
    const int error = NewScaler(form, &converter_);
    if (!converter_) return memFullErr;
    if (error < 0) {
        SystemLog("Movie export: no scaling from %dx%d to %dx%d", format_.sourceWidth, format_.sourceHeight,
                  format_.width, format_.height);
        return paramErr;
    }
    planarSource_ = av_frame_alloc();
    if (!planarSource_) return memFullErr;
    planarSource_->format = AV_PIX_FMT_YUV422P;
    planarSource_->width = format_.sourceWidth;
    planarSource_->height = format_.sourceHeight;
    return av_frame_get_buffer(planarSource_, kFrameAlign) >= 0 ? OSErr(noErr) : OSErr(memFullErr);
}

// The picture's rows as 8-bit 4:2:2 into `target`, of the source's size.
OSErr VideoEncoder::convertPlanesTo422p8(const uint8_t* picture, AVFrame* target)
{
    const ycbcr::SourcePlanes planes = planesOf(picture);
    const ycbcr::RowConverter& converter = *rows_;
    InStrips(format_.sourceHeight, [&planes, &converter, target](int first, int end) {
        RowSamples samples(converter);
        for (int row = first; row < end; ++row) {
            converter.convertRow(planes, row, samples.y, samples.cb, samples.cr);
            const uint16_t* const rows[3] = {samples.y, samples.cb, samples.cr};
            for (int p = 0; p < 3; ++p) {
                uint8_t* out = target->data[p] + ptrdiff_t(row) * target->linesize[p];
                const int count = p == 0 ? converter.width() : converter.chromaWidth();
                for (int i = 0; i < count; ++i) out[i] = uint8_t(rows[p][i]);
            }
        }
    });
    return noErr;
}

OSErr VideoEncoder::encodePlanarFrame(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink)
{
    if (!scaling_) {
        const DeclaredRows rows(*rows_, planesOf(picture));
        const dnxhd::Picture source = dnxhd::Picture::OfRows(&rows, format_.width, format_.height);
        return sendDnxhd(source, pts, duration, sink);
    }
    AVFrame* frame = nullptr;
    OSErr status = newTargetFrame(&frame);
    if (status == noErr) status = convertPlanesTo422p8(picture, planarSource_);
    if (status == noErr) {
        const int error = sws_scale_frame(converter_, frame, planarSource_);
        if (error < 0) {
            SystemLog("Movie export: picture scaling failed: %@", TextOfAVError(error).c_str());
            status = StatusOfAVError(error, paramErr);
        }
    }
    if (status == noErr) {
        const dnxhd::Picture rows =
            dnxhd::Picture::OfYuv422p8(frame->data[0], frame->data[1], frame->data[2], format_.width, format_.height,
                                       frame->linesize[0], frame->linesize[1]);
        status = sendDnxhd(rows, pts, duration, sink);
    }
    av_frame_free(&frame);
    return status;
}

int64_t VideoEncoder::PictureBytes(const VideoTrackFormat& format)
{
    if (format.planar)
        return int64_t(ycbcr::SampleLayoutOf(format.planes, format.sourceWidth, format.sourceHeight).bytes);
    return int64_t(format.sourceWidth) * format.sourceHeight * 3;
}

ycbcr::SourcePlanes VideoEncoder::planesOf(const uint8_t* picture) const
{
    const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(format_.planes, format_.sourceWidth, format_.sourceHeight);
    ycbcr::SourcePlanes planes;
    for (int p = 0; p < 3; ++p) {
        planes.plane[p] = picture + layout.offset[p];
        planes.pitch[p] = ptrdiff_t(layout.rowBytes[p]);
    }
    return planes;
}

OSErr VideoEncoder::writeUncompressedPlanes(const uint8_t* picture, int64_t pts, int64_t duration,
                                            const PacketSink& sink)
{
    const size_t rowBytes = v210_ ? ycbcr::V210RowBytes(format_.width) : ycbcr::TwoVuyRowBytes(format_.width);
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(rowBytes * size_t(format_.height))) < 0) {
        av_packet_free(&packet);
        return memFullErr;
    }
    const ycbcr::SourcePlanes planes = planesOf(picture);
    const ycbcr::RowConverter& converter = *rows_;
    uint8_t* const data = packet->data;
    const bool v210 = v210_;
    InStrips(format_.height, [&planes, &converter, data, rowBytes, v210](int first, int end) {
        RowSamples samples(converter);
        for (int row = first; row < end; ++row) {
            converter.convertRow(planes, row, samples.y, samples.cb, samples.cr);
            uint8_t* out = data + size_t(row) * rowBytes;
            if (v210)
                ycbcr::PackV210Row(samples.y, samples.cb, samples.cr, converter.width(), out);
            else
                ycbcr::Pack2vuyRow(samples.y, samples.cb, samples.cr, converter.width(), out);
        }
    });
    const OSErr status = sendKeyPacket(packet, pts, duration, sink);
    av_packet_free(&packet);
    return status;
}

// The encoder converts the movie's pictures itself; pictures of another
// size are scaled to it first, as uncompressed ones are.
OSErr VideoEncoder::openProRes(const VideoCodecEntry& codec)
{
    codec_ = &codec;
    prores::EncoderSettings settings;
    if (!prores::ProfileOfTag(codec.codecType, &settings.profile)) return noCodecErr;
    settings.width = format_.width;
    settings.height = format_.height;
    settings.frameRate = format_.frameRate;
    if (format_.hasColour) {
        settings.primaries = uint8_t(format_.colour.primaries);
        settings.transfer = uint8_t(format_.colour.transferFunction);
        settings.matrix = uint8_t(format_.colour.matrix);
    }
    // The export thread hands over the next picture while the crew finishes
    // the last frame: the frames' serial parts overlap the next one's slices.
    settings.framesInFlight = kProResFramesInFlight;
    prores_.reset(new prores::Encoder(settings));
    if (!prores_->ok()) {
        SystemLog("Movie export: no %@ frames of %dx%d", codec.name, format_.width, format_.height);
        prores_.reset();
        return paramErr;
    }
    return openScalingForEncoder();
}

// The encoder's compression ID is its frame size's, and it converts the
// movie's pictures itself, as ProRes does.
OSErr VideoEncoder::openDnxhd(const VideoCodecEntry& codec)
{
    codec_ = &codec;
    dnxhd::EncoderSettings settings;
    settings.width = format_.width;
    settings.height = format_.height;
    if (format_.hasColour) settings.matrix = uint8_t(format_.colour.matrix);
    dnxhd_.reset(new dnxhd::Encoder(settings));
    if (!dnxhd_->ok()) {
        SystemLog("Movie export: no %@ frames of %dx%d", codec.name, format_.width, format_.height);
        dnxhd_.reset();
        return paramErr;
    }
    return openScalingForEncoder();
}

// Pictures of another size are scaled to the movie's, still BGR, so that
// the encoder's colour pass runs once, at the movie's size.
OSErr VideoEncoder::openScalingForEncoder()
{
    if (format_.width == format_.sourceWidth && format_.height == format_.sourceHeight) return noErr;
    return openConverter(AV_PIX_FMT_BGR24);
}

// BGR to the codec's format and frame size, in slices on a few threads.
// libswscale's row readers may run a few dozen bytes past the end of a
// row, and nothing may be read past a sample's bytes: at the same size the
// last rows are converted from a padded copy of their own; a picture that
// is scaled is copied whole.
OSErr VideoEncoder::openConverter(AVPixelFormat target)
{
    targetFormat_ = target;
    scaling_ = format_.width != format_.sourceWidth || format_.height != format_.sourceHeight;
    const int rowBytes = format_.sourceWidth * 3;
    OSErr status = noErr;
    if (scaling_) {
        status = newConverter(format_.sourceHeight, format_.height, ConverterThreads(), &converter_);
        padded_.resize(size_t(rowBytes) * format_.sourceHeight + kSourcePadding);
    } else {
        tailRows_ = std::min(format_.sourceHeight, 1 + (kSourcePadding + rowBytes - 1) / rowBytes);
        const int bodyRows = format_.sourceHeight - tailRows_;
        if (bodyRows > 0) status = newConverter(bodyRows, bodyRows, ConverterThreads(), &converter_);
        if (status == noErr) status = newConverter(tailRows_, tailRows_, 1, &tailConverter_);
        padded_.resize(size_t(rowBytes) * tailRows_ + kSourcePadding);
    }
    if (status != noErr) return status;
    poolSize_ = av_image_get_buffer_size(target, format_.width, format_.height, kFrameAlign);
    pool_ = av_buffer_pool_init(size_t(poolSize_), nullptr);
    return pool_ ? OSErr(noErr) : OSErr(memFullErr);
}

OSErr VideoEncoder::newConverter(int sourceRows, int targetRows, int threads, SwsContext** out)
{
    // Chroma from pixel pairs is cheap but comes out wrong at the end of an
    // odd row: odd widths get chroma from every pixel.
    const bool oddWidth = format_.sourceWidth % 2 != 0;
    const ScalerForm form{format_.sourceWidth,
                          sourceRows,
                          AV_PIX_FMT_BGR24,
                          format_.width,
                          targetRows,
                          targetFormat_,
                          SWS_BICUBIC | (oddWidth ? SWS_FULL_CHR_H_INP : 0),
                          threads};
    const int error = NewScaler(form, out);
    if (!*out) return memFullErr;
    SwsContext* converter = *out;
    if (error < 0) {
        SystemLog("Movie export: no conversion from %dx%d BGR to %dx%d %@: %@", format_.sourceWidth,
                  format_.sourceHeight, format_.width, format_.height, av_get_pix_fmt_name(targetFormat_),
                  TextOfAVError(error).c_str());
        return StatusOfAVError(error, paramErr);
    }
    if (targetFormat_ != AV_PIX_FMT_BGR24) {
        // Full-range RGB in, studio-range YUV out.
        sws_setColorspaceDetails(converter, sws_getCoefficients(SWS_CS_DEFAULT), 1,
                                 sws_getCoefficients(SwsMatrixOfNclc(format_)), 0, 0, 1 << 16, 1 << 16);
    }
    return noErr;
}

OSErr VideoEncoder::describe(AVCodecParameters* parameters) const
{
    if (prores_ || dnxhd_) {
        // What libavcodec's ProRes and DNxHD encoders describe, so that the
        // sample descriptions are the ones players know.
        parameters->codec_type = AVMEDIA_TYPE_VIDEO;
        parameters->codec_id = prores_ ? AV_CODEC_ID_PRORES : AV_CODEC_ID_DNXHD;
        parameters->codec_tag = MKTAG(char(codec_->codecType >> 24), char(codec_->codecType >> 16),
                                      char(codec_->codecType >> 8), char(codec_->codecType));
        parameters->format = codec_->pixelFormat;
        parameters->bits_per_raw_sample = prores_ ? 10 : 8;
        parameters->width = format_.width;
        parameters->height = format_.height;
        parameters->color_range = AVCOL_RANGE_MPEG;
        SetColourTags(format_, &parameters->color_primaries, &parameters->color_trc, &parameters->color_space);
        return noErr;
    }
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AV_CODEC_ID_RAWVIDEO;
    parameters->codec_tag = MKTAG('2', '4', 'B', 'G');
    parameters->format = AV_PIX_FMT_BGR24;
    parameters->bits_per_coded_sample = 24;
    if (format_.planar) {
        parameters->codec_id = v210_ ? AV_CODEC_ID_V210 : AV_CODEC_ID_RAWVIDEO;
        parameters->codec_tag = v210_ ? MKTAG('v', '2', '1', '0') : MKTAG('2', 'v', 'u', 'y');
        parameters->format = v210_ ? AV_PIX_FMT_YUV422P10LE : AV_PIX_FMT_UYVY422;
        parameters->bits_per_coded_sample = v210_ ? 20 : 16;
        parameters->color_range = AVCOL_RANGE_MPEG;  // the rows are converted to studio range
    }
    parameters->width = format_.width;
    parameters->height = format_.height;
    SetColourTags(format_, &parameters->color_primaries, &parameters->color_trc, &parameters->color_space);
    return noErr;
}

OSErr VideoEncoder::newTargetFrame(AVFrame** out)
{
    AVFrame* frame = av_frame_alloc();
    if (!frame) return memFullErr;
    frame->format = targetFormat_;
    frame->width = format_.width;
    frame->height = format_.height;
    frame->buf[0] = av_buffer_pool_get(pool_);
    if (!frame->buf[0]) {
        av_frame_free(&frame);
        return memFullErr;
    }
    av_image_fill_arrays(frame->data, frame->linesize, frame->buf[0]->data, targetFormat_, format_.width,
                         format_.height, kFrameAlign);
    *out = frame;
    return noErr;
}

// Rows [firstRow, firstRow + rows) of the target from `bgr`, which holds
// those rows of the source (the same rows: no scaling) or the whole source.
// The bytes are wrapped, not copied; the converter lets go of them before
// this returns.
OSErr VideoEncoder::convertRows(SwsContext* converter, const uint8_t* bgr, int sourceRows, AVFrame* target,
                                int firstRow, int rows)
{
    AVFrame* source = av_frame_alloc();
    AVFrame* band = av_frame_alloc();
    int error = source && band ? av_frame_ref(band, target) : AVERROR(ENOMEM);
    if (error >= 0) {
        const int rowBytes = format_.sourceWidth * 3;
        source->format = AV_PIX_FMT_BGR24;
        source->width = format_.sourceWidth;
        source->height = sourceRows;
        source->buf[0] = av_buffer_create(const_cast<uint8_t*>(bgr), size_t(rowBytes) * sourceRows, KeepSourceBytes,
                                          nullptr, AV_BUFFER_FLAG_READONLY);
        source->data[0] = const_cast<uint8_t*>(bgr);
        source->linesize[0] = rowBytes;
        // Every target format has full-height planes.
        for (int plane = 0; plane < AV_NUM_DATA_POINTERS && band->data[plane]; ++plane)
            band->data[plane] += ptrdiff_t(firstRow) * band->linesize[plane];
        band->height = rows;
        error = source->buf[0] ? sws_scale_frame(converter, band, source) : AVERROR(ENOMEM);
    }
    av_frame_free(&band);
    av_frame_free(&source);
    if (error < 0) {
        SystemLog("Movie export: picture conversion failed: %@", TextOfAVError(error).c_str());
        return StatusOfAVError(error, paramErr);
    }
    return noErr;
}

OSErr VideoEncoder::convertPicture(const uint8_t* bgr, AVFrame* target)
{
    const size_t rowBytes = size_t(format_.sourceWidth) * 3;
    if (scaling_) {
        std::memcpy(padded_.data(), bgr, rowBytes * format_.sourceHeight);
        return convertRows(converter_, padded_.data(), format_.sourceHeight, target, 0, format_.height);
    }
    const int bodyRows = format_.sourceHeight - tailRows_;
    if (bodyRows > 0) {
        const OSErr status = convertRows(converter_, bgr, bodyRows, target, 0, bodyRows);
        if (status != noErr) return status;
    }
    std::memcpy(padded_.data(), bgr + rowBytes * bodyRows, rowBytes * tailRows_);
    return convertRows(tailConverter_, padded_.data(), tailRows_, target, bodyRows, tailRows_);
}

OSErr VideoEncoder::encodePicture(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink)
{
    OSErr status = noErr;
    if (format_.planar && uncompressed_) {
        status = writeUncompressedPlanes(bgr, pts, duration, sink);
    } else if (format_.planar && dnxhd_) {
        status = encodePlanarFrame(bgr, pts, duration, sink);
    } else if (format_.planar) {
        status = submitProResPlanes(bgr, pts, duration, sink);
    } else if (uncompressed_) {
        status = writeUncompressed(bgr, pts, duration, sink);
    } else {
        status = writeEncoded(bgr, pts, duration, sink);
    }
    const bool kept = pictureKept_;
    pictureKept_ = false;
    if (status != noErr) {
        lastPicture_.clear();
        return status;
    }
    hasPicture_ = true;
    if (sampleIsThePicture())
        lastPicture_.clear();
    else if (!kept)
        lastPicture_.assign(bgr, bgr + pictureBytes());
    return status;
}

size_t VideoEncoder::pictureBytes() const
{
    return size_t(PictureBytes(format_));
}

// Uncompressed pictures of the movie's size are written as they come.
// Uncompressed BGR of the movie's size; Y'CbCr is packed anew.
bool VideoEncoder::sampleIsThePicture() const
{
    return uncompressed_ && !pool_ && !format_.planar;
}

bool VideoEncoder::isLastPicture(const uint8_t* bgr) const
{
    if (!hasPicture_) return false;
    if (sampleIsThePicture())
        return lastPacket_ && size_t(lastPacket_->size) == pictureBytes() &&
               std::memcmp(lastPacket_->data, bgr, pictureBytes()) == 0;
    return lastPicture_.size() == pictureBytes() && std::memcmp(lastPicture_.data(), bgr, pictureBytes()) == 0;
}

OSErr VideoEncoder::writeUncompressed(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink)
{
    const int rowBytes = format_.width * 3;
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, rowBytes * format_.height) < 0) {
        av_packet_free(&packet);
        return memFullErr;
    }
    OSErr status = noErr;
    if (!pool_) {
        std::memcpy(packet->data, bgr, size_t(packet->size));
    } else {
        // Scaled into a frame of aligned rows, then packed 3W bytes a row.
        AVFrame* scaled = nullptr;
        status = newTargetFrame(&scaled);
        if (status == noErr) status = convertPicture(bgr, scaled);
        if (status == noErr)
            av_image_copy_plane(packet->data, rowBytes, scaled->data[0], scaled->linesize[0], rowBytes, format_.height);
        av_frame_free(&scaled);
    }
    if (status == noErr) status = sendKeyPacket(packet, pts, duration, sink);
    av_packet_free(&packet);
    return status;
}

OSErr VideoEncoder::writeEncoded(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink)
{
    if (!pool_) return encodeKeepingPicture(bgr, pts, duration, sink);
    AVFrame* scaled = nullptr;
    OSErr status = newTargetFrame(&scaled);
    if (status == noErr) status = convertPicture(bgr, scaled);
    if (status == noErr) status = encodeFrame(scaled->data[0], scaled->linesize[0], pts, duration, sink);
    av_frame_free(&scaled);
    return status;
}

// The movie's picture, BGR at the movie's size: ProRes keeps frames in
// flight on its crew, DNxHD codes the frame at once. Either encoder copies
// the picture's rows, kept for the next picture's comparison, as its
// colour pass reads them on its threads: no copy of the export thread's own.
OSErr VideoEncoder::encodeKeepingPicture(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink)
{
    lastPicture_.resize(pictureBytes());
    pictureKept_ = true;
    const ptrdiff_t rowBytes = ptrdiff_t(format_.width) * 3;
    if (prores_) return submitProRes(bgr, rowBytes, pts, duration, sink, lastPicture_.data());
    dnxhd::Picture picture = dnxhd::Picture::OfBgr(bgr, format_.width, format_.height, rowBytes);
    picture.bgrCopy = lastPicture_.data();
    return sendDnxhd(picture, pts, duration, sink);
}

OSErr VideoEncoder::encodeFrame(const uint8_t* bgr, ptrdiff_t rowBytes, int64_t pts, int64_t duration,
                                const PacketSink& sink)
{
    if (prores_) return submitProRes(bgr, rowBytes, pts, duration, sink);
    return sendDnxhd(dnxhd::Picture::OfBgr(bgr, format_.width, format_.height, rowBytes), pts, duration, sink);
}

// DNxHD codes the frame at once, straight into its packet.
OSErr VideoEncoder::sendDnxhd(const dnxhd::Picture& picture, int64_t pts, int64_t duration, const PacketSink& sink)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, int(dnxhd_->compression().frameBytes)) < 0) {
        av_packet_free(&packet);
        return memFullErr;
    }
    OSErr status = paramErr;
    if (dnxhd_->encode(picture, packet->data)) status = sendKeyPacket(packet, pts, duration, sink);
    av_packet_free(&packet);
    return status;
}

// The encoder reads the picture before it returns (copying it to `copy`,
// when given); the frame of the oldest picture in flight comes back once
// the encoder has as many as it keeps in flight.
OSErr VideoEncoder::submitProRes(const uint8_t* picture, ptrdiff_t rowBytes, int64_t pts, int64_t duration,
                                 const PacketSink& sink, uint8_t* copy)
{
    pending_.push_back(PendingPicture{pts, duration, {}});
    if (!prores_->submit(picture, rowBytes, &coded_, copy)) return prores_->ok() ? OSErr(noErr) : OSErr(paramErr);
    return sendProResFrame(sink);
}

// Y'CbCr planes as they are, the encoder copying them, kept for the next
// picture's comparison, as it reads their rows.
OSErr VideoEncoder::submitProResPlanes(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink)
{
    lastPicture_.resize(pictureBytes());
    pictureKept_ = true;
    pending_.push_back(PendingPicture{pts, duration, {}});
    if (!prores_->submitPlanes(planesOf(picture), format_.planes, &coded_, lastPicture_.data()))
        return prores_->ok() ? OSErr(noErr) : OSErr(paramErr);
    return sendProResFrame(sink);
}

// The oldest picture's frame in `coded_`, and the repeats of it asked for
// while it was in flight.
OSErr VideoEncoder::sendProResFrame(const PacketSink& sink)
{
    if (pending_.empty()) return paramErr;
    const PendingPicture picture = pending_.front();
    pending_.pop_front();
    OSErr status = sendPacket(coded_, picture.pts, picture.duration, sink);
    for (const std::pair<int64_t, int64_t>& repeat : picture.repeats)
        if (status == noErr) status = sendRepeat(repeat.first, repeat.second, sink);
    return status;
}

OSErr VideoEncoder::sendPacket(const std::vector<uint8_t>& bytes, int64_t pts, int64_t duration, const PacketSink& sink)
{
    AVPacket* packet = av_packet_alloc();
    if (!packet || bytes.empty() || av_new_packet(packet, int(bytes.size())) < 0) {
        av_packet_free(&packet);
        return memFullErr;
    }
    std::memcpy(packet->data, bytes.data(), bytes.size());
    const OSErr status = sendKeyPacket(packet, pts, duration, sink);
    av_packet_free(&packet);
    return status;
}

// Hands `packet` to the sink as a key frame, and keeps a reference to its
// bytes for repeats.
OSErr VideoEncoder::sendKeyPacket(AVPacket* packet, int64_t pts, int64_t duration, const PacketSink& sink)
{
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    packet->flags |= AV_PKT_FLAG_KEY;
    av_packet_free(&lastPacket_);
    lastPacket_ = av_packet_clone(packet);
    return lastPacket_ ? sink(packet) : OSErr(memFullErr);
}

bool VideoEncoder::hasPicture() const
{
    return hasPicture_;
}

OSErr VideoEncoder::repeatPicture(int64_t pts, int64_t duration, const PacketSink& sink)
{
    if (!hasPicture_) return paramErr;
    // A repeat of a picture still in the encoder follows its frame.
    if (!pending_.empty()) {
        pending_.back().repeats.push_back({pts, duration});
        return noErr;
    }
    return sendRepeat(pts, duration, sink);
}

// A copy of the last coded picture, sharing its bytes, at another time.
OSErr VideoEncoder::sendRepeat(int64_t pts, int64_t duration, const PacketSink& sink)
{
    if (!lastPacket_) return paramErr;  // the picture was never coded
    AVPacket* packet = av_packet_clone(lastPacket_);
    if (!packet) return memFullErr;
    packet->pts = packet->dts = pts;
    packet->duration = duration;
    const OSErr status = sink(packet);
    av_packet_free(&packet);
    return status;
}

OSErr VideoEncoder::finish(const PacketSink& sink)
{
    if (!prores_) return noErr;
    OSErr status = noErr;
    while (prores_->finish(&coded_)) {
        const OSErr sent = sendProResFrame(sink);
        if (status == noErr) status = sent;
    }
    return status;
}

}  // namespace platform
