#include "host/ExactConversion.h"

#include <zimg.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace host {

namespace {

// zimg reads and writes rows at this alignment with AVX2, which it is
// held to: its AVX-512 kernels are no faster here and slow the core's other
// work down.
constexpr uintptr_t kAlignment = 32;

bool IsAligned(const AVFrame* frame, int planes)
{
    for (int p = 0; p < planes; ++p)
        if (reinterpret_cast<uintptr_t>(frame->data[p]) % kAlignment != 0 || frame->linesize[p] % int(kAlignment) != 0)
            return false;
    return true;
}

int PlaneCount(const AVPixFmtDescriptor& desc)
{
    return desc.nb_components >= 3 ? 3 : 1;
}

// The image format zimg is given for a shape.
bool FormatOf(const PlanarShape& shape, zimg_image_format& format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(shape.format));
    if (!desc) return false;
    zimg_image_format_default(&format, ZIMG_API_VERSION);
    format.width = unsigned(shape.width);
    format.height = unsigned(shape.height);
    format.depth = unsigned(desc->comp[0].depth);
    format.pixel_type = desc->comp[0].depth > 8 ? ZIMG_PIXEL_WORD : ZIMG_PIXEL_BYTE;
    format.subsample_w = desc->log2_chroma_w;
    format.subsample_h = desc->log2_chroma_h;
    const bool rgb = (desc->flags & AV_PIX_FMT_FLAG_RGB) != 0;
    format.color_family = rgb ? ZIMG_COLOR_RGB : desc->nb_components >= 3 ? ZIMG_COLOR_YUV : ZIMG_COLOR_GREY;
    // H.273 numbers, as FFmpeg's.
    format.matrix_coefficients = rgb ? ZIMG_MATRIX_RGB : zimg_matrix_coefficients_e(shape.matrix);
    // The transfer and primaries stay as they are: only the matrix changes.
    format.transfer_characteristics = ZIMG_TRANSFER_UNSPECIFIED;
    format.color_primaries = ZIMG_PRIMARIES_UNSPECIFIED;
    format.pixel_range = rgb || shape.fullRange ? ZIMG_RANGE_FULL : ZIMG_RANGE_LIMITED;
    // FFmpeg numbers the sitings from 1 (left), zimg from 0; unknown is left.
    format.chroma_location = shape.chromaLocation >= 1 && shape.chromaLocation <= 6
                                 ? zimg_chroma_location_e(shape.chromaLocation - 1)
                                 : ZIMG_CHROMA_LEFT;
    return true;
}

// Which planes of a frame zimg's planes are: R'G'B' in FFmpeg's planar
// order (G, B, R).
int FramePlane(const AVPixFmtDescriptor& desc, int p)
{
    if (!(desc.flags & AV_PIX_FMT_FLAG_RGB)) return p;
    static constexpr int kRgb[3] = {2, 0, 1};
    return kRgb[p];
}

// `frame` as a picture of `format` and `width` x `height`, allocated anew
// when it is not one.
bool Fit(AVFrame*& frame, int format, int width, int height)
{
    if (frame && frame->format == format && frame->width == width && frame->height == height) return true;
    av_frame_free(&frame);
    frame = av_frame_alloc();
    if (!frame) return false;
    frame->format = format;
    frame->width = width;
    frame->height = height;
    if (av_frame_get_buffer(frame, int(kAlignment)) >= 0) return true;
    av_frame_free(&frame);
    return false;
}

// The samples and rows of plane `p` of a picture of `width` x `height`,
// and the bytes of a sample.
struct PlaneSize {
    int samples, rows, bytes;
};

PlaneSize SizeOf(const AVPixFmtDescriptor& desc, int p, int width, int height)
{
    const int sx = p == 0 || (desc.flags & AV_PIX_FMT_FLAG_RGB) ? 0 : desc.log2_chroma_w;
    const int sy = p == 0 || (desc.flags & AV_PIX_FMT_FLAG_RGB) ? 0 : desc.log2_chroma_h;
    return PlaneSize{(width + (1 << sx) - 1) >> sx, (height + (1 << sy) - 1) >> sy, desc.comp[0].depth > 8 ? 2 : 1};
}

// `in`, of `width` x `height`, into the larger `out`, its last sample of
// each row and its last row repeated to the edges.
void CopyPadded(const AVFrame* in, int width, int height, AVFrame* out)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(out->format));
    for (int p = 0; p < PlaneCount(desc); ++p) {
        const PlaneSize have = SizeOf(desc, p, width, height);
        const PlaneSize want = SizeOf(desc, p, out->width, out->height);
        const auto bytes = size_t(have.bytes);
        for (int y = 0; y < want.rows; ++y) {
            const uint8_t* from = in->data[p] + ptrdiff_t(std::min(y, have.rows - 1)) * in->linesize[p];
            uint8_t* to = out->data[p] + ptrdiff_t(y) * out->linesize[p];
            std::memcpy(to, from, size_t(have.samples) * bytes);
            for (int x = have.samples; x < want.samples; ++x)
                std::memcpy(to + size_t(x) * bytes, from + size_t(have.samples - 1) * bytes, bytes);
        }
    }
}

// The `width` x `height` corner of `in` into `out`.
void CopyCut(const AVFrame* in, int width, int height, AVFrame* out)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(out->format));
    for (int p = 0; p < PlaneCount(desc); ++p) {
        const PlaneSize size = SizeOf(desc, p, width, height);
        for (int y = 0; y < size.rows; ++y)
            std::memcpy(out->data[p] + ptrdiff_t(y) * out->linesize[p], in->data[p] + ptrdiff_t(y) * in->linesize[p],
                        size_t(size.samples) * size_t(size.bytes));
    }
}

}  // namespace

bool ReadsExactly(int format)
{
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(AVPixelFormat(format));
    if (!desc || !(desc->flags & AV_PIX_FMT_FLAG_PLANAR) == (desc->nb_components > 1)) return false;
    if (desc->flags & (AV_PIX_FMT_FLAG_ALPHA | AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_BITSTREAM |
                       AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_FLOAT | AV_PIX_FMT_FLAG_BE))
        return false;
    if (desc->nb_components != 1 && desc->nb_components != 3) return false;
    if (desc->log2_chroma_w > 1 || desc->log2_chroma_h > 1) return false;
    for (int c = 0; c < desc->nb_components; ++c) {
        const AVComponentDescriptor& comp = desc->comp[c];
        // Each component alone in its plane, in the low bits of its sample.
        if (comp.shift != 0 || comp.offset != 0 || comp.depth != desc->comp[0].depth ||
            comp.step != (comp.depth > 8 ? 2 : 1))
            return false;
    }
    return desc->comp[0].depth >= 8 && desc->comp[0].depth <= 16;
}

ExactConversion::~ExactConversion()
{
    zimg_filter_graph_free(graph_);
    av_frame_free(&aligned_);
    av_frame_free(&paddedIn_);
    av_frame_free(&paddedOut_);
}

bool ExactConversion::build(const PlanarShape& from, const PlanarShape& to)
{
    zimg_filter_graph_free(graph_);
    graph_ = nullptr;
    zimg_image_format source, target;
    if (!FormatOf(from, source) || !FormatOf(to, target)) return false;
    zimg_graph_builder_params params;
    zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
    params.resample_filter = ZIMG_RESIZE_BICUBIC;
    // Chroma goes to full size and back for the matrix; linearly, zimg's
    // own choice, it is as exact as the cubic on what cameras record and
    // costs less than libswscale's pass that it replaces.
    params.resample_filter_uv = ZIMG_RESIZE_BILINEAR;
    // A deeper picture brought to fewer bits is dithered, by a pattern of
    // each sample's place; one of the same depth is rounded.
    params.dither_type = source.depth > target.depth ? ZIMG_DITHER_ORDERED : ZIMG_DITHER_NONE;
    params.cpu_type = ZIMG_CPU_AUTO;
    graph_ = zimg_filter_graph_build(&source, &target, &params);
    size_t size = 0;
    if (!graph_ || zimg_filter_graph_get_tmp_size(graph_, &size) != ZIMG_ERROR_SUCCESS) {
        zimg_filter_graph_free(graph_);
        graph_ = nullptr;
        return false;
    }
    scratch_.resize(size + kAlignment);
    from_ = from;
    to_ = to;
    return true;
}

bool ExactConversion::convert(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    const AVPixFmtDescriptor* inDesc = av_pix_fmt_desc_get(AVPixelFormat(from.format));
    const AVPixFmtDescriptor* outDesc = av_pix_fmt_desc_get(AVPixelFormat(to.format));
    if (!inDesc || !outDesc) return false;
    const bool halvesWidth = inDesc->log2_chroma_w > 0 || outDesc->log2_chroma_w > 0;
    const bool halvesHeight = inDesc->log2_chroma_h > 0 || outDesc->log2_chroma_h > 0;
    if ((halvesWidth && (from.width & 1)) || (halvesHeight && (from.height & 1)) || (halvesWidth && (to.width & 1)) ||
        (halvesHeight && (to.height & 1)))
        return convertPadded(in, from, out, to);
    return process(in, from, out, to);
}

// zimg takes subsampled pictures of whole chroma samples only: a picture of
// an odd size is padded to the even one with its last column and row,
// converted, and cut back. Only at one size: a resampled picture's scale
// would change with the padding.
bool ExactConversion::convertPadded(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    if (from.width != to.width || from.height != to.height) return false;
    PlanarShape evenFrom = from, evenTo = to;
    evenFrom.width = evenTo.width = from.width + (from.width & 1);
    evenFrom.height = evenTo.height = from.height + (from.height & 1);
    if (!Fit(paddedIn_, from.format, evenFrom.width, evenFrom.height) ||
        !Fit(paddedOut_, to.format, evenTo.width, evenTo.height))
        return false;
    CopyPadded(in, from.width, from.height, paddedIn_);
    if (!process(paddedIn_, evenFrom, paddedOut_, evenTo)) return false;
    CopyCut(paddedOut_, to.width, to.height, out);
    return true;
}

bool ExactConversion::process(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    if (!graph_ || !(from == from_) || !(to == to_)) {
        if (!build(from, to)) return false;
    }
    const AVPixFmtDescriptor* inDesc = av_pix_fmt_desc_get(AVPixelFormat(from.format));
    const AVPixFmtDescriptor* outDesc = av_pix_fmt_desc_get(AVPixelFormat(to.format));
    if (!IsAligned(in, PlaneCount(*inDesc))) {
        // Decoders' rows are aligned as a rule; a picture whose are not is copied.
        if (!aligned_ || aligned_->width != in->width || aligned_->height != in->height ||
            aligned_->format != in->format) {
            av_frame_free(&aligned_);
            aligned_ = av_frame_alloc();
            if (!aligned_) return false;
            aligned_->format = in->format;
            aligned_->width = in->width;
            aligned_->height = in->height;
            if (av_frame_get_buffer(aligned_, int(kAlignment)) < 0) return false;
        }
        if (av_frame_copy(aligned_, in) < 0) return false;
        in = aligned_;
    }
    if (!IsAligned(out, PlaneCount(*outDesc))) return false;
    zimg_image_buffer_const source = {ZIMG_API_VERSION, {}};
    zimg_image_buffer target = {ZIMG_API_VERSION, {}};
    for (int p = 0; p < PlaneCount(*inDesc); ++p) {
        const int plane = FramePlane(*inDesc, p);
        source.plane[p].data = in->data[plane];
        source.plane[p].stride = in->linesize[plane];
        source.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    for (int p = 0; p < PlaneCount(*outDesc); ++p) {
        target.plane[p].data = out->data[p];
        target.plane[p].stride = out->linesize[p];
        target.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    unsigned char* scratch = scratch_.data();
    scratch += (kAlignment - reinterpret_cast<uintptr_t>(scratch) % kAlignment) % kAlignment;
    return zimg_filter_graph_process(graph_, &source, &target, scratch, nullptr, nullptr, nullptr, nullptr) ==
           ZIMG_ERROR_SUCCESS;
}

}  // namespace host
