// Our ProRes encoder from declared Y'CbCr planes against FFmpeg's prores_ks
// on the same planes: sources of several forms (depth, chroma, range,
// matrix) and contents (gradients, grain, bars, solid patches), each
// encoder's frames decoded by libavcodec and measured at the movie's depth
// (10 bits for the 422 profiles, 12 for 4444) against the source.
//
// The source's Y' is read in floating point (its codes mapped to the
// movie's depth and range without rounding); its chroma is the exact row
// conversion's (platform/YCbCr), which is also what prores_ks is given:
// both encoders code the same samples, and prores_ks, which takes 10 bits
// only, gets them at 10 bits.
#ifndef RAVOZEVE_TESTS_PRORESPLANESCOMPARISON_H
#define RAVOZEVE_TESTS_PRORESPLANESCOMPARISON_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "platform/ProRes/ProResEncoder.h"
#include "platform/YCbCr/YCbCrConvert.h"
#include "platform/YCbCr/YCbCrForm.h"

namespace planescompare {

namespace ycbcr = platform::ycbcr;

// Gradient: a steep ramp; Sky: a shallow one, alone and under a light grain.
enum class Content { Gradient, Sky, LightGrain, Grain, Bars, Solid };

// The table is indexed by the enum's value, so its order has to match Content's: a content added
// in the middle of the enum needs its name at the same place here, and one without a name would
// read past the end.
inline const char* NameOf(Content content)
{
    static const char* kNames[] = {"gradient", "sky", "light grain", "grain", "bars", "solid"};
    return kNames[int(content)];
}

struct SourceForm {
    const char* name;
    ycbcr::PlanesForm form;
    int primaries, transfer;  // H.273, for the frame header
};

inline ycbcr::PlanesForm FormOf(ycbcr::Chroma chroma, int bits, bool fullRange, int matrix)
{
    ycbcr::PlanesForm form;
    form.chroma = chroma;
    form.bits = bits;
    form.fullRange = fullRange;
    form.matrix = matrix;
    // Siting says where a subsampled chroma sample lies among the Y' samples, so it has no meaning
    // in 4:4:4, where each Y' sample has its own chroma.
    form.siting = chroma == ycbcr::Chroma::Full444 ? ycbcr::Siting::Unspecified : ycbcr::Siting::Left;
    return form;
}

// The sources' forms of the comparison.
inline std::vector<SourceForm> SourceForms()
{
    // ProResFromPlanes_test.cpp picks its cases by position in this list (2 is the 10-bit 4:2:2
    // form), so new forms belong at the end: one put in between would silently change what the
    // cases measure.
    return {
        {"8-bit 4:2:0 BT.601", FormOf(ycbcr::Chroma::Sub420, 8, false, 6), 6, 6},
        {"8-bit 4:2:0 BT.709 full", FormOf(ycbcr::Chroma::Sub420, 8, true, 1), 1, 1},
        {"10-bit 4:2:2 BT.709", FormOf(ycbcr::Chroma::Sub422, 10, false, 1), 1, 1},
        {"12-bit 4:4:4 BT.709", FormOf(ycbcr::Chroma::Full444, 12, false, 1), 1, 1},
        {"10-bit 4:2:0 BT.2020 HLG", FormOf(ycbcr::Chroma::Sub420, 10, false, 9), 9, 18},
    };
}

// The picture's colour at (u, v) in [0, 1): E'Y in [0, 1], Pb and Pr in
// [-0.5, 0.5], before grain.
inline void ColourAt(Content content, const ycbcr::PlanesForm& form, double u, double v, int frame, double* ey,
                     double* pb, double* pr)
{
    double kr = 0.2126, kb = 0.0722;
    ycbcr::LumaWeightsOf(form.matrix, &kr, &kb);
    // The divisors bring the colour differences to [-0.5, 0.5] for whichever matrix the form
    // names. Pure blue has E'Y = kb, so Pb = (1 - kb) / (2 * (1 - kb)) = 0.5.
    auto fromRgb = [&](double r, double g, double b) {
        *ey = kr * r + (1 - kr - kb) * g + kb * b;
        *pb = (b - *ey) / (2 * (1 - kb));
        *pr = (r - *ey) / (2 * (1 - kr));
    };
    switch (content) {
        case Content::Bars: {
            static const double kBars[8][3] = {{0.75, 0.75, 0.75}, {0.75, 0.75, 0}, {0, 0.75, 0.75}, {0, 0.75, 0},
                                               {0.75, 0, 0.75},    {0.75, 0, 0},    {0, 0, 0.75},    {0, 0, 0}};
            // Eight bars of equal width: u = 0.5 gives index 4, the magenta one. The min keeps the
            // index inside the table should u reach 1.
            const double* bar = kBars[std::min(7, int(u * 8))];
            fromRgb(bar[0], bar[1], bar[2]);
            return;
        }
        case Content::Solid: {
            static const double kPatches[6][3] = {{0.2, 0.6, 0.3}, {0.9, 0.5, 0.1}, {0.5, 0.5, 0.5},
                                                  {0.1, 0.2, 0.8}, {0.7, 0.1, 0.4}, {0, 0.74, 0}};
            // The patches lie in two rows of three. At u = 0.7, v = 0.6 the index is 2 + 3 * 1 =
            // 5, the last patch.
            const double* patch = kPatches[std::min(2, int(u * 3)) + 3 * std::min(1, int(v * 2))];
            fromRgb(patch[0], patch[1], patch[2]);
            return;
        }
        default:
            break;
    }
    // Ramps drift a little from frame to frame, by 0.002 * 219 = 0.44 of a limited-range 8-bit
    // code in Y', so successive frames are not copies. Bars and patches have returned by now and
    // stay still.
    const double t = 0.002 * frame;
    if (content == Content::Sky || content == Content::LightGrain) {
        *ey = 0.35 + 0.15 * (0.6 * u + 0.4 * v) + t;
        *pb = 0.06 * (v - 0.5) + 0.05;
        *pr = -0.04 * (u - 0.5) - t;
        // Y' runs only from 0.35 to 0.5 here, about 131 limited-range codes at 10 bits across the
        // whole picture, against about 701 for the ramp below, which Gradient and Grain share.
        return;
    }
    *ey = 0.08 + 0.8 * (0.7 * u + 0.3 * v) + t;
    *pb = 0.3 * (v - 0.5) - t;
    *pr = 0.25 * (u - 0.5) + 0.1 * (v - 0.5);
}

// The grain's standard deviation in 8-bit codes.
inline double GrainOf(Content content)
{
    // Zero for the other contents makes MakeSource skip the random draw altogether, so they are
    // exact functions of position and frame number.
    return content == Content::LightGrain ? 0.5 : content == Content::Grain ? 3.0 : 0.0;
}

// Frame `frame` of a source: its planes as a sample (YCbCrForm.h's layout).
inline std::vector<uint8_t> MakeSource(Content content, const ycbcr::PlanesForm& form, int width, int height, int frame)
{
    const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(form, width, height);
    std::vector<uint8_t> sample(layout.bytes);
    // The seed depends on the frame number alone: the same frame comes out the same each time it
    // is made, while two frames of one source get different grain.
    std::mt19937 random(unsigned(1 + frame));
    std::normal_distribution<double> grain(0, 1);
    // m carries the 8-bit code levels to the form's depth. At 10 bits it is 4, which puts
    // limited-range black at 16 * 4 = 64 and white at 235 * 4 = 940; top is then 1023, the highest
    // code.
    const double m = std::ldexp(1.0, form.bits - 8), top = std::ldexp(1.0, form.bits) - 1;
    const double sigma = GrainOf(content) * m;
    for (int p = 0; p < 3; ++p) {
        const ycbcr::PlaneSize size = layout.size[p];
        for (int y = 0; y < size.height; ++y)
            for (int x = 0; x < size.width; ++x) {
                double ey = 0, pb = 0, pr = 0;
                // Positions are taken at the sample centres of the plane's own grid, so a
                // half-width chroma plane spans the same picture as Y', and u and v stay below 1.
                ColourAt(content, form, (x + 0.5) / size.width, (y + 0.5) / size.height, frame, &ey, &pb, &pr);
                const double value = p == 0 ? ey : p == 1 ? pb : pr;
                double code = 0;
                // Full range spreads Y' over 0 to top and centres chroma on half the code space;
                // limited range gives Y' 219 steps above 16 and chroma 224 steps around 128, both
                // scaled by m.
                if (form.fullRange)
                    code = p == 0 ? top * value : top * value + std::ldexp(1.0, form.bits - 1);
                else
                    code = p == 0 ? 16 * m + 219 * m * value : 128 * m + 224 * m * value;
                // Chroma takes half the grain of Y'. All planes draw from one generator in turn,
                // so changing the order of the loops changes the grain at each sample.
                if (sigma > 0) code += sigma * grain(random) * (p == 0 ? 1 : 0.5);
                // Rounds to the nearest code and then clamps, since grain can push a value past
                // either end and so can the range itself: a full-range 8-bit Pb of 0.5 gives
                // 255.5, which rounds to 256 and must not wrap to 0.
                const int rounded = int(std::min(top, std::max(0.0, std::floor(code + 0.5))));
                uint8_t* at = sample.data() + layout.offset[p] + size_t(y) * layout.rowBytes[p];
                // Deeper samples take two bytes, low byte first, with the value in the low bits:
                // 940 (0x3AC) is stored as AC 03. Reference() reads them back the same way.
                if (form.bits > 8) {
                    at[2 * x] = uint8_t(rounded);
                    at[2 * x + 1] = uint8_t(rounded >> 8);
                } else {
                    at[x] = uint8_t(rounded);
                }
            }
    }
    return sample;
}

// The planes only point into `sample`, which has to outlive them. Rows are as close as the layout
// allows; StridedPlanes in ProResKeptPicture_test.cpp builds the spaced-out kind.
inline ycbcr::SourcePlanes PlanesOf(const ycbcr::PlanesForm& form, int width, int height, const uint8_t* sample)
{
    const ycbcr::SampleLayout layout = ycbcr::SampleLayoutOf(form, width, height);
    ycbcr::SourcePlanes planes;
    for (int p = 0; p < 3; ++p) {
        planes.plane[p] = sample + layout.offset[p];
        planes.pitch[p] = ptrdiff_t(layout.rowBytes[p]);
    }
    return planes;
}

// Three planes of the movie's layout and depth, row after row.
struct Picture {
    // One height serves all three planes, because 4:2:2 and 4:4:4 both keep a chroma row for each
    // Y' row; only the width differs, and chromaWidth holds for planes 1 and 2.
    int width = 0, chromaWidth = 0, height = 0;
    std::vector<double> plane[3];
};

// What the comparison measures the decoded pictures against: the source's
// Y' in floating point and its exactly converted chroma.
inline Picture Reference(const ycbcr::PlanesForm& form, const ycbcr::SourcePlanes& planes, int width, int height,
                         bool fullChroma)
{
    const int bits = fullChroma ? 12 : 10;
    ycbcr::TargetForm target;
    target.fullChroma = fullChroma;
    target.bits = bits;
    target.matrix = form.matrix;
    const ycbcr::RowConverter converter(form, width, height, target);
    Picture picture;
    picture.width = width;
    picture.height = height;
    picture.chromaWidth = converter.chromaWidth();
    const size_t chromaSamples = size_t(picture.chromaWidth);
    std::vector<uint16_t> y(static_cast<size_t>(width)), cb(chromaSamples), cr(chromaSamples);
    const double m = std::ldexp(1.0, form.bits - 8), to = std::ldexp(1.0, bits - 8);
    for (int row = 0; row < height; ++row) {
        // The converter's Y' row is left unused: it has been brought to whole codes, and measuring
        // against it would hide that rounding. Only cb and cr go into the picture.
        converter.convertRowReference(planes, row, y.data(), cb.data(), cr.data());
        const uint8_t* source = planes.plane[0] + ptrdiff_t(row) * planes.pitch[0];
        for (int x = 0; x < width; ++x) {
            const double code = form.bits > 8 ? double(source[2 * x] | source[2 * x + 1] << 8) : double(source[x]);
            // A limited-range 8-bit code of 126 gives 110 / 219 and lands on 64 + 440 = 504 at 10
            // bits, four times the code. A full-range 128 gives 128 / 255 and lands on about
            // 503.72, a fraction that is kept.
            const double ey = form.fullRange ? code / (std::ldexp(1.0, form.bits) - 1) : (code - 16 * m) / (219 * m);
            picture.plane[0].push_back(16 * to + 219 * to * ey);
        }
        for (int x = 0; x < picture.chromaWidth; ++x) {
            picture.plane[1].push_back(cb[size_t(x)]);
            picture.plane[2].push_back(cr[size_t(x)]);
        }
    }
    return picture;
}

// The converted samples at `bits` as prores_ks takes them.
inline void ConvertInto(const ycbcr::PlanesForm& form, const ycbcr::SourcePlanes& planes, int width, int height,
                        bool fullChroma, int bits, AVFrame* frame)
{
    ycbcr::TargetForm target;
    target.fullChroma = fullChroma;
    target.bits = bits;
    target.matrix = form.matrix;
    const ycbcr::RowConverter converter(form, width, height, target);
    // linesize counts bytes, so the row offset is added to the byte pointer before the cast; added
    // after it, each step would go twice as far.
    for (int row = 0; row < height; ++row)
        converter.convertRow(planes, row, reinterpret_cast<uint16_t*>(frame->data[0] + row * frame->linesize[0]),
                             reinterpret_cast<uint16_t*>(frame->data[1] + row * frame->linesize[1]),
                             reinterpret_cast<uint16_t*>(frame->data[2] + row * frame->linesize[2]));
}

// prores_ks on converted planes; `profile` 3 (HQ) or 4 (4444).
class ProresKs {
public:
    // ok_ turns true only in the last step, so any early return leaves an object that encodes
    // nothing but can still be destroyed. `profile` indexes kNames and must lie in 0 to 4.
    ProresKs(int profile, int width, int height, int matrix) : width_(width), height_(height)
    {
        static const char* kNames[5] = {"proxy", "lt", "standard", "hq", "4444"};
        fullChroma_ = profile == 4;
        const AVCodec* codec = avcodec_find_encoder_by_name("prores_ks");
        if (!codec) return;
        context_ = avcodec_alloc_context3(codec);
        context_->width = width;
        context_->height = height;
        context_->pix_fmt = fullChroma_ ? AV_PIX_FMT_YUV444P10LE : AV_PIX_FMT_YUV422P10LE;
        context_->time_base = AVRational{1001, 30000};
        context_->color_range = AVCOL_RANGE_MPEG;
        context_->colorspace = AVColorSpace(matrix);
        // Zero lets libavcodec choose the number of threads. Slice threading adds no delay, unlike
        // frame threading, and encode() relies on that: it expects each frame's packet straight
        // after sending the frame.
        context_->thread_count = 0;
        context_->thread_type = FF_THREAD_SLICE;
        // Private options have to be set before avcodec_open2, which reads them as it sets the
        // encoder up.
        av_opt_set(context_->priv_data, "profile", kNames[profile], 0);
        av_opt_set(context_->priv_data, "vendor", "apl0", 0);
        if (avcodec_open2(context_, codec, nullptr) < 0) return;
        frame_ = av_frame_alloc();
        frame_->format = context_->pix_fmt;
        frame_->width = width;
        frame_->height = height;
        packet_ = av_packet_alloc();
        ok_ = av_frame_get_buffer(frame_, 0) == 0;
    }
    ~ProresKs()
    {
        // These calls accept a pointer that is still null, so a constructor that stopped halfway
        // needs no special handling.
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&context_);
    }
    ProresKs(const ProresKs&) = delete;
    ProresKs& operator=(const ProresKs&) = delete;
    bool ok() const { return ok_; }

    // Returns an empty vector on failure. Decode() then gives a picture without samples, and
    // Score::add() clears `ok` for it.
    std::vector<uint8_t> encode(const ycbcr::PlanesForm& form, const ycbcr::SourcePlanes& planes)
    {
        std::vector<uint8_t> out;
        // The encoder may still hold a reference to the last frame's buffer; this gives the frame
        // a buffer of its own in that case, so that writing new samples cannot alter the old ones.
        if (!ok_ || av_frame_make_writable(frame_) < 0) return out;
        ConvertInto(form, planes, width_, height_, fullChroma_, 10, frame_);
        frame_->pts = pts_++;
        if (avcodec_send_frame(context_, frame_) == 0 && avcodec_receive_packet(context_, packet_) == 0) {
            out.assign(packet_->data, packet_->data + packet_->size);
            av_packet_unref(packet_);
        }
        return out;
    }

private:
    int width_, height_;
    bool fullChroma_ = false;
    AVCodecContext* context_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
    int64_t pts_ = 0;
    bool ok_ = false;
};

// A frame decoded by libavcodec to the movie's layout at `bits`; empty
// planes when it does not decode cleanly.
inline Picture Decode(const std::vector<uint8_t>& frame, bool fullChroma, int width, int height, int bits)
{
    Picture picture;
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PRORES);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    // A bare frame comes without the movie's codec tag, so the decoder is told here which kind of
    // ProRes it is getting.
    context->codec_tag = fullChroma ? MKTAG('a', 'p', '4', 'h') : MKTAG('a', 'p', 'c', 'h');
    context->thread_count = 1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* decoded = av_frame_alloc();
    // A new decoder for each frame means nothing carries over from the last one. av_new_packet
    // also adds the zeroed padding that libavcodec's readers may run into past the data.
    if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, int(frame.size())) == 0) {
        std::memcpy(packet->data, frame.data(), frame.size());
        if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, decoded) == 0 &&
            !decoded->decode_error_flags) {
            const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(AVPixelFormat(decoded->format));
            // The decoder's own depth may differ from `bits`: 10-bit output measured at 12 bits is
            // multiplied by 4. A power of two keeps this exact.
            const double scale = std::ldexp(1.0, bits - descriptor->comp[0].depth);
            picture.width = width;
            picture.height = height;
            // Rounds up for an odd width: 481 becomes 241 in 4:2:2 and stays 481 in 4:4:4. Adding
            // the shift itself works because it is 0 or 1 here.
            picture.chromaWidth = (width + descriptor->log2_chroma_w) >> descriptor->log2_chroma_w;
            for (int p = 0; p < 3; ++p) {
                const int samples = p == 0 ? width : picture.chromaWidth;
                for (int y = 0; y < height; ++y) {
                    const uint16_t* row =
                        reinterpret_cast<const uint16_t*>(decoded->data[p] + y * decoded->linesize[p]);
                    for (int x = 0; x < samples; ++x) picture.plane[p].push_back(row[x] * scale);
                }
            }
        }
    }
    av_frame_free(&decoded);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    return picture;
}

// The sums of one encoder's frames against their references.
struct Score {
    bool ok = true;
    double bytes = 0;
    double squares[3] = {};
    double samples[3] = {};
    double meanError[3] = {};  // the decoded plane's mean less the reference's, summed over frames
    int frames = 0;

    void add(const Picture& decoded, const Picture& reference, size_t frameBytes)
    {
        ++frames;
        bytes += double(frameBytes);
        for (int p = 0; p < 3; ++p) {
            // A frame that failed to encode or decode arrives with empty planes and ends here.
            // `ok` is never set back to true, so check it before reading the sums, which are
            // incomplete after a failure.
            if (decoded.plane[p].size() != reference.plane[p].size() || reference.plane[p].empty()) {
                ok = false;
                return;
            }
            double difference = 0;
            for (size_t i = 0; i < reference.plane[p].size(); ++i) {
                // Signed errors cancel out in `difference`, which leaves the shift of the plane's
                // mean, while the squares keep every error for the PSNR.
                const double error = decoded.plane[p][i] - reference.plane[p][i];
                squares[p] += error * error;
                difference += error;
            }
            samples[p] += double(reference.plane[p].size());
            meanError[p] += difference / double(reference.plane[p].size());
        }
    }
    static double PsnrOf(double squares, double samples, int bits)
    {
        const double peak = std::ldexp(1.0, bits) - 1;
        // No error at all would divide by zero, so it scores 99. Otherwise a mean squared error of
        // 1 gives about 60.2 dB at 10 bits and 72.2 dB at 12.
        if (squares <= 0) return 99;
        return 10 * std::log10(peak * peak * samples / squares);
    }
    // Over the three planes' samples together.
    double psnr(int bits) const
    {
        // Pooling the samples weights each plane by its size: the two chroma planes together count
        // as much as Y' in 4:2:2 at even widths, and twice as much in 4:4:4.
        return PsnrOf(squares[0] + squares[1] + squares[2], samples[0] + samples[1] + samples[2], bits);
    }
    double planePsnr(int plane, int bits) const { return PsnrOf(squares[plane], samples[plane], bits); }
    // Frame means are averaged with their signs, so offsets of 0.3 and -0.1 over two frames give
    // 0.1.
    double meanOffset(int plane) const { return frames ? meanError[plane] / frames : 0; }
    double worstMeanOffset() const
    {
        return std::max({std::fabs(meanOffset(0)), std::fabs(meanOffset(1)), std::fabs(meanOffset(2))});
    }
};

struct Comparison {
    Score ours, theirs;
};

// `frames` frames of a source through our encoder (ProRes 422 HQ or 4444
// from its planes) and through prores_ks on the same planes.
inline Comparison Compare(const SourceForm& source, Content content, bool fourFourFourFour, int width, int height,
                          int frames, int threads = 0)
{
    Comparison comparison;
    platform::prores::EncoderSettings settings;
    settings.profile = fourFourFourFour ? platform::prores::Profile::FourFourFourFour : platform::prores::Profile::HQ;
    settings.width = width;
    settings.height = height;
    settings.frameRate = 30000.0 / 1001;
    settings.primaries = uint8_t(source.primaries);
    settings.transfer = uint8_t(source.transfer);
    settings.matrix = uint8_t(source.form.matrix);
    settings.threads = threads;
    platform::prores::Encoder ours(settings);
    ProresKs ks(fourFourFourFour ? 4 : 3, width, height, source.form.matrix);
    // If either encoder fails to open, both scores are marked as failed, since one without the
    // other compares nothing.
    if (!ours.ok() || !ks.ok()) {
        comparison.ours.ok = comparison.theirs.ok = false;
        return comparison;
    }
    const int bits = fourFourFourFour ? 12 : 10;
    std::vector<uint8_t> frame;
    for (int i = 0; i < frames; ++i) {
        const std::vector<uint8_t> sample = MakeSource(content, source.form, width, height, i);
        const ycbcr::SourcePlanes planes = PlanesOf(source.form, width, height, sample.data());
        // Both encoders are measured against this one reference, made from the planes they are
        // both given, so a difference between their scores comes from the coding. `sample` backs
        // `planes` and has to live until both have encoded.
        const Picture reference = Reference(source.form, planes, width, height, fourFourFourFour);
        ours.encodePlanes(planes, source.form, &frame);
        comparison.ours.add(Decode(frame, fourFourFourFour, width, height, bits), reference, frame.size());
        const std::vector<uint8_t> peer = ks.encode(source.form, planes);
        comparison.theirs.add(Decode(peer, fourFourFourFour, width, height, bits), reference, peer.size());
    }
    return comparison;
}

}  // namespace planescompare

#endif
