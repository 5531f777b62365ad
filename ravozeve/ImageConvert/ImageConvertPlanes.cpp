#include "ravozeve/ImageConvert/ImageConvertPlanes.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "ravozeve/ImageConvert/ImageConvertRow.h"

namespace imageconvert {
namespace planes {
namespace {

// ------------------------------------------------------------ dispatch

const row::RowKernels& KernelsOf(InstructionSet set)
{
#if defined(__x86_64__) || defined(__i386__)
    if (set == InstructionSet::Avx2) return row::kAvx2RowKernels;
    if (set == InstructionSet::Sse2) return row::kSse2RowKernels;
#else
    (void)set;
#endif
    return row::kScalarRowKernels;
}

InstructionSet BestOfCpu()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) return InstructionSet::Avx2;
    if (__builtin_cpu_supports("sse2")) return InstructionSet::Sse2;
#endif
    return InstructionSet::Scalar;
}

// The forced kernels of a test, or null for the detected ones.
std::atomic<const row::RowKernels*> g_forcedKernels{nullptr};

const row::RowKernels& ActiveKernels()
{
    static const row::RowKernels& detected = KernelsOf(DetectedInstructionSet());
    const row::RowKernels* forced = g_forcedKernels.load(std::memory_order_acquire);
    return forced ? *forced : detected;
}

// ------------------------------------------------------------ image geometry

int StrideOf24(int width)
{
    return static_cast<int>(((static_cast<int64_t>(width) * 24 + 31) / 32) * 4);
}

int StrideOf32(int width)
{
    return static_cast<int>(static_cast<int64_t>(width) * 4);
}

// Three planes, each at its own pitch.
struct YuvPlanes {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    ptrdiff_t pitchY;
    ptrdiff_t pitchU;
    ptrdiff_t pitchV;

    uint8_t* LumaRow(int row) const { return y + row * pitchY; }
    uint8_t* CbRow(int chromaRow) const { return u + chromaRow * pitchU; }
    uint8_t* CrRow(int chromaRow) const { return v + chromaRow * pitchV; }
};

// An RGB bitmap addressed by image row, whatever its row order.
struct RgbBitmap {
    uint8_t* bits;
    ptrdiff_t stride;
    int height;
    bool bottomUp;
    int bytesPerPixel;

    uint8_t* Row(int imageRow) const
    {
        return bits + (bottomUp ? height - 1 - imageRow : imageRow) * stride;
    }
};

// ------------------------------------------------------------ YUV to RGB

struct YuvToRgbKernels {
    row::YuvToRgbRowPair vector;
    int step;
    row::YuvToRgbRowPair scalar;
    bool opaque;  // the fourth byte of a 32-bit pixel becomes 255
};

// Image rows `top` and `bottom` (the same row for the odd-row pass) with
// chroma row `chromaRow`: the vector kernel up to the last whole step of the
// even part, the portable kernel for the rest of it.
void YuvToRgbRowPair(const YuvPlanes& yuv, const RgbBitmap& rgb, const YuvToRgbKernels& kernels,
                     int top, int bottom, int chromaRow, int evenWidth)
{
    const int vectorWidth = evenWidth - evenWidth % kernels.step;
    const uint8_t* y0 = yuv.LumaRow(top);
    const uint8_t* y1 = yuv.LumaRow(bottom);
    const uint8_t* u = yuv.CbRow(chromaRow);
    const uint8_t* v = yuv.CrRow(chromaRow);
    uint8_t* rgb0 = rgb.Row(top);
    uint8_t* rgb1 = rgb.Row(bottom);
    kernels.vector(y0, y1, u, v, rgb0, rgb1, vectorWidth);
    const int tail = vectorWidth * rgb.bytesPerPixel;
    kernels.scalar(y0 + vectorWidth, y1 + vectorWidth, u + vectorWidth / 2, v + vectorWidth / 2,
                   rgb0 + tail, rgb1 + tail, evenWidth - vectorWidth);
}

void YuvToRgbPasses(const YuvPlanes& yuv, const RgbBitmap& rgb, int width, int height,
                    const YuvToRgbKernels& kernels)
{
    const int evenWidth = width & ~1;
    const int evenHeight = height & ~1;
    const int lastColumn = width - 1;
    const ptrdiff_t lastPixel = static_cast<ptrdiff_t>(lastColumn) * rgb.bytesPerPixel;

    // Block pass.
    for (int j = 0; j < evenHeight / 2; ++j) {
        YuvToRgbRowPair(yuv, rgb, kernels, 2 * j, 2 * j + 1, j, evenWidth);
    }
    // Odd-column pass.
    if (width % 2 != 0) {
        for (int j = 0; j < evenHeight / 2; ++j) {
            row::YuvToRgbColumnPair(
                yuv.LumaRow(2 * j)[lastColumn], yuv.LumaRow(2 * j + 1)[lastColumn],
                yuv.CbRow(j)[lastColumn / 2], yuv.CrRow(j)[lastColumn / 2],
                rgb.Row(2 * j) + lastPixel, rgb.Row(2 * j + 1) + lastPixel, kernels.opaque);
        }
    }
    // Odd-row pass: the last row as a pair of itself.
    if (height % 2 != 0) {
        YuvToRgbRowPair(yuv, rgb, kernels, height - 1, height - 1, (height - 1) / 2, evenWidth);
    }
    // The last pixel of an odd-by-odd image, with its block's chroma.
    if (width % 2 != 0 && height % 2 != 0) {
        const int lastRow = height - 1;
        row::YuvToRgbPixel(yuv.LumaRow(lastRow)[lastColumn], yuv.CbRow(lastRow / 2)[lastColumn / 2],
                           yuv.CrRow(lastRow / 2)[lastColumn / 2], rgb.Row(lastRow) + lastPixel,
                           kernels.opaque);
    }
}

// ------------------------------------------------------------ RGB to YUV

template <bool kAlpha>
using RgbToYuvKernel = std::conditional_t<kAlpha, row::RgbToYuvaRowPair, row::RgbToYuvRowPair>;

template <bool kAlpha>
struct RgbToYuvKernels {
    RgbToYuvKernel<kAlpha> vector;
    int step;
    RgbToYuvKernel<kAlpha> scalar;
};

// The planes written, with the alpha plane at the luma pitch (null when
// there is none).
struct YuvTarget {
    YuvPlanes yuv;
    uint8_t* alpha;

    uint8_t* AlphaRow(int row) const { return alpha + row * yuv.pitchY; }
};

template <bool kAlpha>
void CallRgbToYuv(RgbToYuvKernel<kAlpha> kernel, const uint8_t* rgb0, const uint8_t* rgb1,
                  const YuvTarget& target, int top, int bottom, int chromaRow, int from, int count,
                  int bytesPerPixel)
{
    const ptrdiff_t offset = static_cast<ptrdiff_t>(from) * bytesPerPixel;
    uint8_t* y0 = target.yuv.LumaRow(top) + from;
    uint8_t* y1 = target.yuv.LumaRow(bottom) + from;
    uint8_t* u = target.yuv.CbRow(chromaRow) + from / 2;
    uint8_t* v = target.yuv.CrRow(chromaRow) + from / 2;
    if constexpr (kAlpha) {
        kernel(rgb0 + offset, rgb1 + offset, y0, y1, u, v, target.AlphaRow(top) + from,
               target.AlphaRow(bottom) + from, count);
    } else {
        kernel(rgb0 + offset, rgb1 + offset, y0, y1, u, v, count);
    }
}

template <bool kAlpha>
void RgbToYuvRowPair(const RgbBitmap& rgb, const YuvTarget& target,
                     const RgbToYuvKernels<kAlpha>& kernels, int top, int bottom, int chromaRow,
                     int evenWidth)
{
    const int vectorWidth = evenWidth - evenWidth % kernels.step;
    const uint8_t* rgb0 = rgb.Row(top);
    const uint8_t* rgb1 = rgb.Row(bottom);
    CallRgbToYuv<kAlpha>(kernels.vector, rgb0, rgb1, target, top, bottom, chromaRow, 0, vectorWidth,
                         rgb.bytesPerPixel);
    CallRgbToYuv<kAlpha>(kernels.scalar, rgb0, rgb1, target, top, bottom, chromaRow, vectorWidth,
                         evenWidth - vectorWidth, rgb.bytesPerPixel);
}

template <bool kAlpha>
void RgbToYuvPasses(const RgbBitmap& rgb, const YuvTarget& target, int width, int height,
                    const RgbToYuvKernels<kAlpha>& kernels)
{
    const int evenWidth = width & ~1;
    const int evenHeight = height & ~1;
    const int lastColumn = width - 1;
    const ptrdiff_t lastPixel = static_cast<ptrdiff_t>(lastColumn) * rgb.bytesPerPixel;
    const YuvPlanes& yuv = target.yuv;

    // Block pass.
    for (int j = 0; j < evenHeight / 2; ++j) {
        RgbToYuvRowPair<kAlpha>(rgb, target, kernels, 2 * j, 2 * j + 1, j, evenWidth);
    }
    // Odd-column pass.
    if (width % 2 != 0) {
        for (int j = 0; j < evenHeight / 2; ++j) {
            const uint8_t* pixel0 = rgb.Row(2 * j) + lastPixel;
            const uint8_t* pixel1 = rgb.Row(2 * j + 1) + lastPixel;
            row::RgbToYuvColumnPair(pixel0, pixel1, yuv.LumaRow(2 * j) + lastColumn,
                                    yuv.LumaRow(2 * j + 1) + lastColumn,
                                    yuv.CbRow(j) + lastColumn / 2, yuv.CrRow(j) + lastColumn / 2);
            if constexpr (kAlpha) {
                target.AlphaRow(2 * j)[lastColumn] = pixel0[3];
                target.AlphaRow(2 * j + 1)[lastColumn] = pixel1[3];
            }
        }
    }
    // Odd-row pass: the last row as a pair of itself.
    if (height % 2 != 0) {
        RgbToYuvRowPair<kAlpha>(rgb, target, kernels, height - 1, height - 1, (height - 1) / 2,
                                evenWidth);
    }
    // The last pixel of an odd-by-odd image: its luma, and the chroma sample
    // of its one-pixel block.
    if (width % 2 != 0 && height % 2 != 0) {
        const int lastRow = height - 1;
        const uint8_t* pixel = rgb.Row(lastRow) + lastPixel;
        row::RgbToYuvPixel(pixel, yuv.LumaRow(lastRow) + lastColumn,
                           yuv.CbRow(lastRow / 2) + lastColumn / 2,
                           yuv.CrRow(lastRow / 2) + lastColumn / 2);
        if constexpr (kAlpha) target.AlphaRow(lastRow)[lastColumn] = pixel[3];
    }
}

bool HasPixels(const tagBITMAPINFOHEADER* header)
{
    return header->biWidth > 0 && header->biHeight > 0;
}

YuvPlanes PlanesOf(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                   int nPt_V)
{
    return {pY, pU, pV, nPt_Y, nPt_U, nPt_V};
}

void YuvToRgb(tagBITMAPINFOHEADER* header, unsigned char* bits, const YuvPlanes& yuv,
              int bytesPerPixel, bool bottomUp, row::YuvToRgbRowPair row::RowKernels::*kernel,
              bool opaque)
{
    if (!HasPixels(header)) return;
    const int width = header->biWidth;
    const int height = header->biHeight;
    const int stride = bytesPerPixel == 3 ? StrideOf24(width) : StrideOf32(width);
    const row::RowKernels& active = ActiveKernels();
    YuvToRgbPasses(
        yuv, RgbBitmap{bits, stride, height, bottomUp, bytesPerPixel}, width, height,
        YuvToRgbKernels{active.*kernel, active.step, row::kScalarRowKernels.*kernel, opaque});
}

void RgbToYuv(tagBITMAPINFOHEADER* header, unsigned char* bits, const YuvPlanes& yuv,
              int bytesPerPixel, bool bottomUp, row::RgbToYuvRowPair row::RowKernels::*kernel)
{
    if (!HasPixels(header)) return;
    const int width = header->biWidth;
    const int height = header->biHeight;
    const int stride = bytesPerPixel == 3 ? StrideOf24(width) : StrideOf32(width);
    const row::RowKernels& active = ActiveKernels();
    RgbToYuvPasses<false>(
        RgbBitmap{bits, stride, height, bottomUp, bytesPerPixel}, YuvTarget{yuv, nullptr}, width,
        height,
        RgbToYuvKernels<false>{active.*kernel, active.step, row::kScalarRowKernels.*kernel});
}

}  // namespace

// ------------------------------------------------------------ dispatch

const char* NameOf(InstructionSet set)
{
    return KernelsOf(set).name;
}

bool IsSupported(InstructionSet set)
{
    switch (set) {
    case InstructionSet::Scalar:
        return true;
    case InstructionSet::Sse2:
        return DetectedInstructionSet() != InstructionSet::Scalar;
    case InstructionSet::Avx2:
        return DetectedInstructionSet() == InstructionSet::Avx2;
    }
    return false;
}

InstructionSet DetectedInstructionSet()
{
    static const InstructionSet detected = BestOfCpu();
    return detected;
}

InstructionSet ActiveInstructionSet()
{
    const row::RowKernels& active = ActiveKernels();
    if (&active == &KernelsOf(InstructionSet::Avx2)) return InstructionSet::Avx2;
    if (&active == &KernelsOf(InstructionSet::Sse2)) return InstructionSet::Sse2;
    return InstructionSet::Scalar;
}

bool ForceInstructionSet(InstructionSet set)
{
    if (!IsSupported(set)) return false;
    g_forcedKernels.store(&KernelsOf(set), std::memory_order_release);
    return true;
}

void UseDetectedInstructionSet()
{
    g_forcedKernels.store(nullptr, std::memory_order_release);
}

// ------------------------------------------------------------ the drivers

void Yuv420_2_rgb24(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                    unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    YuvToRgb(lpDstBmi, lpDstBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 3, true,
             &row::RowKernels::yuvToBgr24, false);
}

void Yuv420_2_rgb32(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                    unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    YuvToRgb(lpDstBmi, lpDstBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 4, true,
             &row::RowKernels::yuvToBgrKeep32, false);
}

void Yuv420_2_Argb(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                   unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    YuvToRgb(lpDstBmi, lpDstBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 4, false,
             &row::RowKernels::yuvToBgrOpaque32, true);
}

void Rgb24_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                    int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToYuv(lpSrcBmi, lpSrcBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 3, true,
             &row::RowKernels::bgr24ToYuv);
}

void Rgb32_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                    int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToYuv(lpSrcBmi, lpSrcBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 4, true,
             &row::RowKernels::bgr32ToYuv);
}

void Argb_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                   int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToYuv(lpSrcBmi, lpSrcBits, PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), 4, false,
             &row::RowKernels::bgr32ToYuv);
}

void Rgb32_2_yuv420A(unsigned char* pY, unsigned char* pU, unsigned char* pV, unsigned char* pA,
                     int nPt_Y, int nPt_U, int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi,
                     unsigned char* lpSrcBits)
{
    if (!HasPixels(lpSrcBmi)) return;
    const int width = lpSrcBmi->biWidth;
    const int height = lpSrcBmi->biHeight;
    const row::RowKernels& active = ActiveKernels();
    RgbToYuvPasses<true>(RgbBitmap{lpSrcBits, StrideOf32(width), height, true, 4},
                         YuvTarget{PlanesOf(pY, pU, pV, nPt_Y, nPt_U, nPt_V), pA}, width, height,
                         RgbToYuvKernels<true>{active.bgra32ToYuva, active.step,
                                               row::kScalarRowKernels.bgra32ToYuva});
}

}  // namespace planes
}  // namespace imageconvert
