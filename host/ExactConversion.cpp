#include "host/ExactConversion.h"

#include <sched.h>
#include <zimg.h>

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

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

// zimg's ordered dither repeats every 16 rows of a plane, every 32 of the
// picture in a plane of half height. A strip's picture begins at a
// multiple of this many rows, so that each of its samples meets the
// dither it meets in the whole picture.
constexpr int kDitherRows = 32;
// The rows above and below a strip that its filters read: at one size the
// chroma filters (linear, up to full size and back) reach two rows, so
// these leave every row of the strip as the whole picture's, at any siting.
constexpr int kContextRows = 8;
// A strip has at least this many rows of its own, lest its context cost
// more than the thread saves.
constexpr int kLeastStripRows = 32;
// More threads than this take the encoder's cores for little gain.
constexpr int kMostThreads = 4;

int ThreadsToRunOn()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::clamp(CPU_COUNT(&set), 1, kMostThreads);
}

// The graph that converts pictures of `from` to `to`, and the scratch it
// needs; null when zimg cannot.
zimg_filter_graph* BuildGraph(const PlanarShape& from, const PlanarShape& to, std::vector<unsigned char>& scratch)
{
    zimg_image_format source, target;
    if (!FormatOf(from, source) || !FormatOf(to, target)) return nullptr;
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
    zimg_filter_graph* graph = zimg_filter_graph_build(&source, &target, &params);
    size_t size = 0;
    if (!graph || zimg_filter_graph_get_tmp_size(graph, &size) != ZIMG_ERROR_SUCCESS) {
        zimg_filter_graph_free(graph);
        return nullptr;
    }
    scratch.resize(size + kAlignment);
    return graph;
}

// The planes of `out` as zimg writes them: the whole picture, or (with
// `ring` rows, a power of two) rows kept in turn in a few of its own.
zimg_image_buffer TargetOf(AVFrame* out, unsigned ring = 0)
{
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(out->format));
    zimg_image_buffer target = {ZIMG_API_VERSION, {}};
    for (int p = 0; p < PlaneCount(desc); ++p) {
        const unsigned sy = p == 0 ? 0 : desc.log2_chroma_h;
        target.plane[p].data = out->data[p];
        target.plane[p].stride = out->linesize[p];
        target.plane[p].mask = ring ? (ring >> sy) - 1 : ZIMG_BUFFER_MAX;
    }
    return target;
}

// Runs `graph` from `in`'s rows from `first` on into `target`, calling
// `pack` on each group of rows written.
bool RunGraph(const zimg_filter_graph* graph, std::vector<unsigned char>& scratch, const AVFrame* in, int first,
              const zimg_image_buffer& target, zimg_filter_graph_callback pack = nullptr, void* packUser = nullptr)
{
    const AVPixFmtDescriptor& inDesc = *av_pix_fmt_desc_get(AVPixelFormat(in->format));
    zimg_image_buffer_const source = {ZIMG_API_VERSION, {}};
    for (int p = 0; p < PlaneCount(inDesc); ++p) {
        const int plane = FramePlane(inDesc, p);
        const int sy = p == 0 || (inDesc.flags & AV_PIX_FMT_FLAG_RGB) ? 0 : inDesc.log2_chroma_h;
        source.plane[p].data = in->data[plane] + ptrdiff_t(first >> sy) * in->linesize[plane];
        source.plane[p].stride = in->linesize[plane];
        source.plane[p].mask = ZIMG_BUFFER_MAX;
    }
    unsigned char* tmp = scratch.data();
    tmp += (kAlignment - reinterpret_cast<uintptr_t>(tmp) % kAlignment) % kAlignment;
    return zimg_filter_graph_process(graph, &source, &target, tmp, nullptr, nullptr, pack, packUser) ==
           ZIMG_ERROR_SUCCESS;
}

// Where a strip's rows go as zimg writes them into its ring: rows from
// `skip` on, `rows` of them, into `out` from row `top`.
struct StripRows {
    const AVFrame* ring;
    unsigned mask;  // the ring's rows less one
    int skip, rows, top;
    AVFrame* out;
};

// Copies the columns `left` to `right` of the group of rows from `i` that
// zimg has written into the ring, where they are the strip's own.
int CopyStripRows(void* user, unsigned i, unsigned left, unsigned right)
{
    const StripRows& to = *static_cast<const StripRows*>(user);
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(to.out->format));
    const int bytes = desc.comp[0].depth > 8 ? 2 : 1;
    const int group = 1 << desc.log2_chroma_h;
    for (int p = 0; p < PlaneCount(desc); ++p) {
        const int sx = p == 0 ? 0 : desc.log2_chroma_w, sy = p == 0 ? 0 : desc.log2_chroma_h;
        const int from = int(left) >> sx, end = (int(right) + (1 << sx) - 1) >> sx;
        for (int r = int(i); r < int(i) + group; r += 1 << sy) {
            if (r < to.skip || r >= to.skip + to.rows) continue;
            const int ringRow = int(unsigned(r >> sy) & (to.mask >> sy));
            const int outRow = (to.top + r - to.skip) >> sy;
            std::memcpy(to.out->data[p] + ptrdiff_t(outRow) * to.out->linesize[p] + from * bytes,
                        to.ring->data[p] + ptrdiff_t(ringRow) * to.ring->linesize[p] + from * bytes,
                        size_t(end - from) * size_t(bytes));
        }
    }
    return 0;
}

// The least power of two rows that holds what `graph` writes at once.
unsigned RingRows(const zimg_filter_graph* graph)
{
    unsigned lines = 0;
    if (zimg_filter_graph_get_output_buffering(graph, &lines) != ZIMG_ERROR_SUCCESS) return 0;
    unsigned rows = 2;
    while (rows < lines) rows *= 2;
    return rows;
}

}  // namespace

// A few threads that run the strips of a picture beside the caller's. It
// owns their waiting and their ending.
class StripCrew {
public:
    // As many helpers as the system gives, up to `helpers`: with none, the
    // caller runs every job.
    explicit StripCrew(int helpers)
    {
        try {
            threads_.reserve(size_t(helpers));
            for (int i = 0; i < helpers; ++i) threads_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        } catch (const std::bad_alloc&) {
        }
    }

    ~StripCrew()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        start_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }

    StripCrew(const StripCrew&) = delete;
    StripCrew& operator=(const StripCrew&) = delete;

    // Runs job(k) for every k below `count`, the caller taking its share,
    // and returns once every one has run.
    void run(int count, const std::function<void(int)>& job)
    {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            job_ = &job;
            count_ = count;
            next_ = 0;
            pending_ = count;
            ++generation_;
        }
        start_.notify_all();
        runJobs();
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [this] { return pending_ == 0; });
        job_ = nullptr;
    }

private:
    // Takes and runs the jobs that nobody has taken yet.
    void runJobs()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        while (next_ < count_) {
            const int k = next_++;
            const std::function<void(int)>& job = *job_;
            lock.unlock();
            job(k);
            lock.lock();
            if (--pending_ == 0) finished_.notify_all();
        }
    }

    void work()
    {
        unsigned seen = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex_);
                start_.wait(lock, [&] { return ending_ || generation_ != seen; });
                if (ending_) return;
                seen = generation_;
            }
            runJobs();
        }
    }

    std::mutex mutex_;
    std::condition_variable start_, finished_;
    std::vector<std::thread> threads_;
    const std::function<void(int)>* job_ = nullptr;
    int count_ = 0, next_ = 0, pending_ = 0;
    unsigned generation_ = 0;
    bool ending_ = false;
};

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

ExactConversion::ExactConversion() : ExactConversion(ThreadsToRunOn()) {}

ExactConversion::ExactConversion(int threads) : threads_(std::max(threads, 1)) {}

ExactConversion::~ExactConversion()
{
    crew_.reset();
    for (Strip& strip : strips_) {
        zimg_filter_graph_free(strip.graph);
        av_frame_free(&strip.out);
    }
    zimg_filter_graph_free(graph_);
    av_frame_free(&aligned_);
    av_frame_free(&paddedIn_);
    av_frame_free(&paddedOut_);
}

bool ExactConversion::build(const PlanarShape& from, const PlanarShape& to)
{
    zimg_filter_graph_free(graph_);
    graph_ = BuildGraph(from, to, scratch_);
    if (!graph_) return false;
    from_ = from;
    to_ = to;
    return true;
}

bool ExactConversion::convert(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    const AVPixFmtDescriptor* inDesc = av_pix_fmt_desc_get(AVPixelFormat(from.format));
    const AVPixFmtDescriptor* outDesc = av_pix_fmt_desc_get(AVPixelFormat(to.format));
    if (!inDesc || !outDesc) return false;
    if (direct_ && ChangesMatrixOnly(from, to) && changeMatrix(in, from, out, to)) return true;
    const bool halvesWidth = inDesc->log2_chroma_w > 0 || outDesc->log2_chroma_w > 0;
    const bool halvesHeight = inDesc->log2_chroma_h > 0 || outDesc->log2_chroma_h > 0;
    if ((halvesWidth && (from.width & 1)) || (halvesHeight && (from.height & 1)) || (halvesWidth && (to.width & 1)) ||
        (halvesHeight && (to.height & 1)))
        return convertPadded(in, from, out, to);
    return process(in, from, out, to);
}

// On the caller's thread alone: the change is bound by memory, and in
// strips on four threads it took a quarter or more again of processor
// time, more than libswscale's pass that it replaces.
bool ExactConversion::changeMatrix(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    if (changeFrom_ != from.matrix || changeTo_ != to.matrix) {
        MatrixCoefficients coefficients;
        changeFrom_ = changeTo_ = -1;
        if (!MatrixCoefficientsOf(from.matrix, to.matrix, coefficients) || !change_.prepare(coefficients)) return false;
        changeFrom_ = from.matrix;
        changeTo_ = to.matrix;
    }
    const AVPixFmtDescriptor& desc = *av_pix_fmt_desc_get(AVPixelFormat(from.format));
    ChangeLayout layout;
    layout.width = from.width;
    layout.height = from.height;
    layout.shiftX = desc.log2_chroma_w;
    layout.shiftY = desc.log2_chroma_h;
    layout.siting = from.chromaLocation;
    ChangePlanes planes{};
    ChangeTargets targets{};
    for (int p = 0; p < 3; ++p) {
        planes.data[p] = in->data[p];
        planes.pitch[p] = in->linesize[p];
        targets.data[p] = out->data[p];
        targets.pitch[p] = out->linesize[p];
    }
    change_.convert(layout, planes, targets);
    return true;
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

// The strips of a picture at one size, each with a graph of its own
// height; none when the picture is too small to share or is resampled
// (a resampled row's taps are not those of a strip's).
bool ExactConversion::buildStrips(const PlanarShape& from, const PlanarShape& to)
{
    for (Strip& strip : strips_) {
        zimg_filter_graph_free(strip.graph);
        av_frame_free(&strip.out);
    }
    strips_.clear();
    stripsFrom_ = from;
    stripsTo_ = to;
    const int count = std::min(threads_, from.height / kLeastStripRows);
    if (from.width != to.width || from.height != to.height || count < 2) return true;
    // Each strip after the first begins its context at a multiple of the
    // dither's rows (so its own rows begin at an even row).
    const int height = from.height;
    std::vector<int> tops{0};
    for (int k = 1; k < count; ++k) {
        const int top = (k * height / count - kContextRows) / kDitherRows * kDitherRows + kContextRows;
        if (top > tops.back() && top < height) tops.push_back(top);
    }
    tops.push_back(height);
    for (size_t k = 0; k + 1 < tops.size(); ++k) {
        Strip strip;
        strip.top = tops[k];
        strip.rows = tops[k + 1] - tops[k];
        strip.first = std::max(0, strip.top - kContextRows);
        strip.height = std::min(height, tops[k + 1] + kContextRows) - strip.first;
        PlanarShape stripFrom = from, stripTo = to;
        stripFrom.height = stripTo.height = strip.height;
        strip.graph = BuildGraph(stripFrom, stripTo, strip.scratch);
        strip.ring = strip.graph ? RingRows(strip.graph) : 0;
        const bool made = strip.ring && Fit(strip.out, to.format, to.width, int(strip.ring));
        strips_.push_back(std::move(strip));
        if (!made) return false;
    }
    if (!crew_) crew_ = std::make_unique<StripCrew>(threads_ - 1);
    return true;
}

bool ExactConversion::processStrips(const AVFrame* in, AVFrame* out)
{
    struct Picture {
        const AVFrame* in;
        AVFrame* out;
    } picture{in, out};
    // Two pointers captured: small enough to be held within the function.
    const std::function<void(int)> job = [this, &picture](int k) {
        const AVFrame* in = picture.in;
        AVFrame* out = picture.out;
        Strip& strip = strips_[size_t(k)];
        StripRows rows{strip.out, strip.ring - 1, strip.top - strip.first, strip.rows, strip.top, out};
        strip.done = RunGraph(strip.graph, strip.scratch, in, strip.first, TargetOf(strip.out, strip.ring),
                              CopyStripRows, &rows);
    };
    crew_->run(int(strips_.size()), job);
    return std::all_of(strips_.begin(), strips_.end(), [](const Strip& strip) { return strip.done; });
}

bool ExactConversion::process(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to)
{
    const AVPixFmtDescriptor* inDesc = av_pix_fmt_desc_get(AVPixelFormat(from.format));
    const AVPixFmtDescriptor* outDesc = av_pix_fmt_desc_get(AVPixelFormat(to.format));
    if (!IsAligned(in, PlaneCount(*inDesc))) {
        // Decoders' rows are aligned as a rule; a picture whose are not is copied.
        if (!Fit(aligned_, in->format, in->width, in->height) || av_frame_copy(aligned_, in) < 0) return false;
        in = aligned_;
    }
    if (!IsAligned(out, PlaneCount(*outDesc))) return false;
    if (threads_ > 1) {
        if (!(from == stripsFrom_) || !(to == stripsTo_)) {
            if (!buildStrips(from, to)) {
                stripsFrom_ = stripsTo_ = PlanarShape{};
                return false;
            }
        }
        if (!strips_.empty()) return processStrips(in, out);
    }
    if (!graph_ || !(from == from_) || !(to == to_)) {
        if (!build(from, to)) return false;
    }
    return RunGraph(graph_, scratch_, in, 0, TargetOf(out));
}

}  // namespace host
