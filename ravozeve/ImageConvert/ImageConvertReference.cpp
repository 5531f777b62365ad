// The scalar reference of the image conversion library.
//
// Every routine is written as its steps: the planar conversions walk
// the block pass, the odd-column pass and the odd-row pass in that order,
// each plane at its own pitch and each RGB buffer in its routine's row
// order, then the corner: pixel (W - 1, H - 1) of an odd-by-odd image,
// which the three passes leave out, is converted with chroma sample
// ((W - 1) / 2, (H - 1) / 2) (towards YUV that sample is the pixel's own,
// U = cb + 128, V = cr + 128). The Simple routines run the block pass alone.
//
// No entry tests: the exported routines (ImageConvert.cpp) test first. The
// one test that belongs to an algorithm, the per-pair V address test of
// YUY2_2_Yuv420, is here. A zero or negative size converts nothing.
// Written for clarity, not speed: every pixel is addressed from its
// coordinates.
#include "ravozeve/ImageConvert/ImageConvertReference.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "ravozeve/ImageConvert/ImageConvertTables.h"
#include "platform/System/SystemLog.h"

namespace imageconvert {
namespace reference {
namespace {

// ---------------------------------------------------------------------------
// images.

// A plane (or an alpha plane) of 8-bit samples: top row and pitch.
struct Plane {
    unsigned char* top;
    int pitch;
    unsigned char& at(int x, int y) const { return top[ptrdiff_t(y) * pitch + x]; }
};

enum class RowOrder { BottomUp, TopDown };

// An RGB bitmap as one routine sees it.
struct Bitmap {
    unsigned char* bits;
    int width;
    int height;
    int stride;
    int bytesPerPixel;
    RowOrder order;

    // First byte of image pixel (x, y).
    unsigned char* pixel(int x, int y) const
    {
        const int row = order == RowOrder::BottomUp ? height - 1 - y : y;
        return bits + ptrdiff_t(row) * stride + ptrdiff_t(x) * bytesPerPixel;
    }
};

int StrideOf8(int width) { return ((width * 8 + 31) / 32) * 4; }
int StrideOf24(int width) { return ((width * 24 + 31) / 32) * 4; }
int StrideOf32(int width) { return width * 4; }

Bitmap BitmapOf(const tagBITMAPINFOHEADER* header, unsigned char* bits, int bytesPerPixel,
                RowOrder order)
{
    const int width = header->biWidth;
    const int stride = bytesPerPixel == 1   ? StrideOf8(width)
                       : bytesPerPixel == 3 ? StrideOf24(width)
                                            : StrideOf32(width);
    return Bitmap{bits, width, header->biHeight, stride, bytesPerPixel, order};
}

struct Bgr {
    int blue;
    int green;
    int red;
};

int Clamp(int value, int low, int high) { return value < low ? low : value > high ? high : value; }

// ---------------------------------------------------------------------------
// YUV-to-RGB arithmetic, thirteen-bit fixed point with tables.

struct ChromaTerms {
    int b;
    int g;
    int r;
};

ChromaTerms ChromaTermsOf(int U, int V) { return {16532 * U, -3203 * U - mul_6660[V], 13074 * V}; }

Bgr YuvToBgr(int Y, const ChromaTerms& c)
{
    const int y = mul_9536[Y];
    return {Clamp((y + c.b - 2268594) >> 13, 0, 255), Clamp((y + c.g + 1109918) >> 13, 0, 255),
            Clamp((y + c.r - 1826095) >> 13, 0, 255)};
}

// the ten-bit arithmetic of Yuv420_2_rgb24Simple, no tables.
struct SimpleChromaTerms {
    int blue;
    int green;
    int red;
};

SimpleChromaTerms SimpleChromaTermsOf(int U, int V)
{
    const int u = U - 128;
    const int v = V - 128;
    return {2065 * u - 18560, -833 * v - 401 * u - 18560, 1634 * v - 18560};
}

Bgr SimpleYuvToBgr(int Y, const SimpleChromaTerms& c)
{
    const int y = 1192 * Y;
    return {Clamp((y + c.blue) >> 10, 0, 255), Clamp((y + c.green) >> 10, 0, 255),
            Clamp((y + c.red) >> 10, 0, 255)};
}

// ---------------------------------------------------------------------------
// RGB-to-YUV arithmetic, fourteen-bit fixed point with tables.

int LumaOf(const Bgr& p) { return ((mul_1606[p.blue] + mul_8258[p.green] + 4211 * p.red) >> 14) + 16; }

// A pixel's cb and cr, each floored by the shift.
struct FlooredChroma {
    int cb;
    int cr;
};

FlooredChroma FlooredChromaOf(const Bgr& p)
{
    return {(mul_7193[p.blue] - mul_4768[p.green] - 2425 * p.red) >> 14,
            (mul_7193[p.red] - 6029 * p.green - mul_1163[p.blue]) >> 14};
}

// The chroma sample shared by n = 1, 2 or 4 pixels: (sum + 128 n) / n.
struct ChromaSample {
    int cbSum = 0;
    int crSum = 0;
    int n = 0;

    void add(const FlooredChroma& c)
    {
        cbSum += c.cb;
        crSum += c.cr;
        ++n;
    }
    int shift() const { return n == 4 ? 2 : n == 2 ? 1 : 0; }
    unsigned char U() const { return static_cast<unsigned char>((cbSum + 128 * n) >> shift()); }
    unsigned char V() const { return static_cast<unsigned char>((crSum + 128 * n) >> shift()); }
};

// the ten-bit arithmetic of Rgb24_2_yuv420Simple, no tables.
int SimpleLumaOf(const Bgr& p) { return Clamp((263 * p.red + 516 * p.green + 100 * p.blue + 16896) >> 10, 16, 235); }
int SimpleCbOf(const Bgr& p) { return Clamp((450 * p.blue - 298 * p.green - 152 * p.red + 131584) >> 10, 16, 240); }
int SimpleCrOf(const Bgr& p) { return Clamp((450 * p.red - 377 * p.green - 73 * p.blue + 131584) >> 10, 16, 240); }

// ---------------------------------------------------------------------------
// planar YUV 4:2:0 to RGB.

enum class FourthByte {
    None,       // 24-bit pixels
    Untouched,  // Yuv420_2_rgb32: left as it was
    Opaque,     // Yuv420_2_Argb: 255
};

void StorePixel(unsigned char* out, const Bgr& c, FourthByte fourth)
{
    out[0] = static_cast<unsigned char>(c.blue);
    out[1] = static_cast<unsigned char>(c.green);
    out[2] = static_cast<unsigned char>(c.red);
    if (fourth == FourthByte::Opaque) out[3] = 255;
}

void PlanarToRgb(const Bitmap& out, FourthByte fourth, Plane Y, Plane U, Plane V)
{
    const int W = out.width;
    const int H = out.height;
    if (W <= 0 || H <= 0) return;
    const int W2 = W & ~1;
    const int H2 = H & ~1;

    auto chromaOf = [&](int i, int j) { return ChromaTermsOf(U.at(i, j), V.at(i, j)); };
    auto convert = [&](int x, int y, const ChromaTerms& c) {
        StorePixel(out.pixel(x, y), YuvToBgr(Y.at(x, y), c), fourth);
    };

    // 1. Block pass: the four pixels of block (i, j) with chroma sample (i, j).
    for (int j = 0; 2 * j < H2; ++j) {
        for (int i = 0; 2 * i < W2; ++i) {
            const ChromaTerms c = chromaOf(i, j);
            convert(2 * i, 2 * j, c);
            convert(2 * i + 1, 2 * j, c);
            convert(2 * i, 2 * j + 1, c);
            convert(2 * i + 1, 2 * j + 1, c);
        }
    }
    // 2. Odd-column pass: the last column, two rows at a time.
    if (W % 2 == 1 && H2 > 0) {
        for (int j = 0; 2 * j < H2; ++j) {
            const ChromaTerms c = chromaOf((W - 1) / 2, j);
            convert(W - 1, 2 * j, c);
            convert(W - 1, 2 * j + 1, c);
        }
    }
    // 3. Odd-row pass: the last row, two columns at a time.
    if (H % 2 == 1 && W2 > 0) {
        for (int i = 0; 2 * i < W2; ++i) {
            const ChromaTerms c = chromaOf(i, (H - 1) / 2);
            convert(2 * i, H - 1, c);
            convert(2 * i + 1, H - 1, c);
        }
    }
    // The corner pixel of an odd-by-odd image, which the passes leave out.
    if (W % 2 == 1 && H % 2 == 1) convert(W - 1, H - 1, chromaOf((W - 1) / 2, (H - 1) / 2));
}

// ---------------------------------------------------------------------------
// RGB to planar YUV 4:2:0.

// Where a routine reads a pixel's colour (and fourth byte).
struct RgbSource {
    Bitmap bitmap;
    const unsigned char* colourTable;  // 8-bit sources: entry k at 4k (blue, green, red)

    Bgr colourAt(int x, int y) const
    {
        const unsigned char* p = bitmap.pixel(x, y);
        if (colourTable) p = colourTable + 4 * size_t(*p);
        return {p[0], p[1], p[2]};
    }
    unsigned char fourthByteAt(int x, int y) const { return bitmap.pixel(x, y)[3]; }
};

void RgbToPlanar(const RgbSource& source, Plane Y, Plane U, Plane V, std::optional<Plane> alpha)
{
    const int W = source.bitmap.width;
    const int H = source.bitmap.height;
    if (W <= 0 || H <= 0) return;
    const int W2 = W & ~1;
    const int H2 = H & ~1;

    // One pixel: its luma (and alpha) sample, its floored chroma into the sample.
    auto convert = [&](int x, int y, ChromaSample& chroma) {
        const Bgr p = source.colourAt(x, y);
        Y.at(x, y) = static_cast<unsigned char>(LumaOf(p));
        chroma.add(FlooredChromaOf(p));
        if (alpha) alpha->at(x, y) = source.fourthByteAt(x, y);
    };
    auto store = [&](int i, int j, const ChromaSample& chroma) {
        U.at(i, j) = chroma.U();
        V.at(i, j) = chroma.V();
    };

    // 1. Block pass: four pixels, U = (sum of four cb + 512) >> 2, V likewise.
    for (int j = 0; 2 * j < H2; ++j) {
        for (int i = 0; 2 * i < W2; ++i) {
            ChromaSample chroma;
            convert(2 * i, 2 * j, chroma);
            convert(2 * i + 1, 2 * j, chroma);
            convert(2 * i, 2 * j + 1, chroma);
            convert(2 * i + 1, 2 * j + 1, chroma);
            store(i, j, chroma);
        }
    }
    // 2. Odd-column pass: two pixels, U = (cb0 + cb1 + 256) >> 1, V likewise.
    if (W % 2 == 1 && H2 > 0) {
        for (int j = 0; 2 * j < H2; ++j) {
            ChromaSample chroma;
            convert(W - 1, 2 * j, chroma);
            convert(W - 1, 2 * j + 1, chroma);
            store((W - 1) / 2, j, chroma);
        }
    }
    // 3. Odd-row pass: two pixels, as the odd-column pass.
    if (H % 2 == 1 && W2 > 0) {
        for (int i = 0; 2 * i < W2; ++i) {
            ChromaSample chroma;
            convert(2 * i, H - 1, chroma);
            convert(2 * i + 1, H - 1, chroma);
            store(i, (H - 1) / 2, chroma);
        }
    }
    // The corner pixel of an odd-by-odd image, which the passes leave out:
    // U = cb + 128, V = cr + 128.
    if (W % 2 == 1 && H % 2 == 1) {
        ChromaSample chroma;
        convert(W - 1, H - 1, chroma);
        store((W - 1) / 2, (H - 1) / 2, chroma);
    }
}

// ---------------------------------------------------------------------------
// packed 4:2:2 groups.

struct Group {
    int y0;
    int u;
    int y1;
    int v;
};

// bYUY2 nonzero: Y0 U Y1 V; zero: U Y0 V Y1.
Group ReadGroup(const unsigned char* g, int bYUY2)
{
    if (bYUY2) return {g[0], g[1], g[2], g[3]};
    return {g[1], g[0], g[3], g[2]};
}

void StoreGroup(unsigned char* g, const Group& s, int bYUY2)
{
    const int bytes[4] = {bYUY2 ? s.y0 : s.u, bYUY2 ? s.u : s.y0, bYUY2 ? s.y1 : s.v, bYUY2 ? s.v : s.y1};
    for (int b = 0; b < 4; ++b) g[b] = static_cast<unsigned char>(bytes[b]);
}

Bgr BgrAt(const unsigned char* p) { return {p[0], p[1], p[2]}; }

}  // namespace

// ===========================================================================
// planar YUV 4:2:0 to RGB.

void Yuv420_2_rgb24(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                    unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    PlanarToRgb(BitmapOf(lpDstBmi, lpDstBits, 3, RowOrder::BottomUp), FourthByte::None, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V});
}

void Yuv420_2_rgb32(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                    unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    PlanarToRgb(BitmapOf(lpDstBmi, lpDstBits, 4, RowOrder::BottomUp), FourthByte::Untouched,
                {pY, nPt_Y}, {pU, nPt_U}, {pV, nPt_V});
}

void Yuv420_2_Argb(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits, unsigned char* pY,
                   unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U, int nPt_V)
{
    PlanarToRgb(BitmapOf(lpDstBmi, lpDstBits, 4, RowOrder::TopDown), FourthByte::Opaque, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V});
}

// Ten-bit arithmetic, block pass alone: an odd last column or row stays unwritten.
void Yuv420_2_rgb24Simple(tagBITMAPINFOHEADER* lpDstBmi, unsigned char* lpDstBits,
                          unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y,
                          int nPt_U, int nPt_V)
{
    const Bitmap out = BitmapOf(lpDstBmi, lpDstBits, 3, RowOrder::BottomUp);
    const Plane Y{pY, nPt_Y}, U{pU, nPt_U}, V{pV, nPt_V};
    if (out.width <= 0 || out.height <= 0) return;
    const int W2 = out.width & ~1;
    const int H2 = out.height & ~1;

    auto convert = [&](int x, int y, const SimpleChromaTerms& c) {
        StorePixel(out.pixel(x, y), SimpleYuvToBgr(Y.at(x, y), c), FourthByte::None);
    };
    for (int j = 0; 2 * j < H2; ++j) {
        for (int i = 0; 2 * i < W2; ++i) {
            const SimpleChromaTerms c = SimpleChromaTermsOf(U.at(i, j), V.at(i, j));
            convert(2 * i, 2 * j, c);
            convert(2 * i + 1, 2 * j, c);
            convert(2 * i, 2 * j + 1, c);
            convert(2 * i + 1, 2 * j + 1, c);
        }
    }
}

// ===========================================================================
// RGB to planar YUV 4:2:0.

void Rgb24_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                    int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToPlanar({BitmapOf(lpSrcBmi, lpSrcBits, 3, RowOrder::BottomUp), nullptr}, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V}, std::nullopt);
}

void Rgb32_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                    int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToPlanar({BitmapOf(lpSrcBmi, lpSrcBits, 4, RowOrder::BottomUp), nullptr}, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V}, std::nullopt);
}

void Argb_2_yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                   int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi, unsigned char* lpSrcBits)
{
    RgbToPlanar({BitmapOf(lpSrcBmi, lpSrcBits, 4, RowOrder::TopDown), nullptr}, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V}, std::nullopt);
}

// The colour table follows the 40-byte header.
void Rgb8_2_YUV420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                   int nPt_V, tagBITMAPINFO* lpBitmapInfo, unsigned char* lpSrcBits)
{
    const unsigned char* colourTable = reinterpret_cast<const unsigned char*>(lpBitmapInfo) + 40;
    RgbToPlanar({BitmapOf(&lpBitmapInfo->bmiHeader, lpSrcBits, 1, RowOrder::BottomUp), colourTable},
                {pY, nPt_Y}, {pU, nPt_U}, {pV, nPt_V}, std::nullopt);
}

// The fourth byte of every converted pixel goes to the alpha plane (luma pitch).
void Rgb32_2_yuv420A(unsigned char* pY, unsigned char* pU, unsigned char* pV, unsigned char* pA,
                     int nPt_Y, int nPt_U, int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi,
                     unsigned char* lpSrcBits)
{
    RgbToPlanar({BitmapOf(lpSrcBmi, lpSrcBits, 4, RowOrder::BottomUp), nullptr}, {pY, nPt_Y},
                {pU, nPt_U}, {pV, nPt_V}, Plane{pA, nPt_Y});
}

// Ten-bit arithmetic, rounded and clamped per pixel, block pass alone.
void Rgb24_2_yuv420Simple(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y,
                          int nPt_U, int nPt_V, tagBITMAPINFOHEADER* lpSrcBmi,
                          unsigned char* lpSrcBits)
{
    const Bitmap source = BitmapOf(lpSrcBmi, lpSrcBits, 3, RowOrder::BottomUp);
    const Plane Y{pY, nPt_Y}, U{pU, nPt_U}, V{pV, nPt_V};
    if (source.width <= 0 || source.height <= 0) return;
    const int W2 = source.width & ~1;
    const int H2 = source.height & ~1;

    for (int j = 0; 2 * j < H2; ++j) {
        for (int i = 0; 2 * i < W2; ++i) {
            int cbSum = 0;
            int crSum = 0;
            for (int dy = 0; dy < 2; ++dy) {
                for (int dx = 0; dx < 2; ++dx) {
                    const int x = 2 * i + dx;
                    const int y = 2 * j + dy;
                    const Bgr p = BgrAt(source.pixel(x, y));
                    Y.at(x, y) = static_cast<unsigned char>(SimpleLumaOf(p));
                    cbSum += SimpleCbOf(p);
                    crSum += SimpleCrOf(p);
                }
            }
            U.at(i, j) = static_cast<unsigned char>(cbSum >> 2);
            V.at(i, j) = static_cast<unsigned char>(crSum >> 2);
        }
    }
}

// ===========================================================================
// packed 4:2:2 conversions and rectangle copies. The packed side
// starts at pixel xDst (xSrc) as the steps give it; callers give even
// columns, so every group starts at a pixel pair.

void Rgb24_2_YUY2(unsigned char* lpBitsDst, int nPitchDst, int xDst, int yDst, int cxDst, int cy,
                  int bYUY2, unsigned char* lpBitsSrc, int nHeightSrc, int nPitchSrc, int xSrc,
                  int ySrc)
{
    if (cxDst <= 0 || cy <= 0) return;
    for (int r = 0; r < cy; ++r) {
        const unsigned char* src =
            lpBitsSrc + ptrdiff_t(nHeightSrc - 1 - ySrc - r) * nPitchSrc + 3 * ptrdiff_t(xSrc);
        unsigned char* dst = lpBitsDst + ptrdiff_t(yDst + r) * nPitchDst + 2 * ptrdiff_t(xDst);
        // Pixel pairs: U = (cb0 + cb1 + 256) >> 1, V likewise.
        int k = 0;
        for (; k + 1 < cxDst; k += 2) {
            const Bgr p0 = BgrAt(src + 3 * k);
            const Bgr p1 = BgrAt(src + 3 * k + 3);
            ChromaSample chroma;
            chroma.add(FlooredChromaOf(p0));
            chroma.add(FlooredChromaOf(p1));
            StoreGroup(dst + 2 * k, {LumaOf(p0), chroma.U(), LumaOf(p1), chroma.V()}, bYUY2);
        }
        // An odd last pixel fills a whole group: Y twice, U = cb + 128, V = cr + 128.
        if (cxDst % 2 == 1) {
            k = cxDst - 1;
            const Bgr p = BgrAt(src + 3 * k);
            ChromaSample chroma;
            chroma.add(FlooredChromaOf(p));
            StoreGroup(dst + 2 * k, {LumaOf(p), chroma.U(), LumaOf(p), chroma.V()}, bYUY2);
        }
    }
}

void YUY2_2_Rgb24(unsigned char* lpBitsDst, int nHeightDst, int nPitchDst, int xDst, int yDst,
                  int cxDst, int cy, unsigned char* lpBitsSrc, int nPitchSrc, int bYUY2, int xSrc,
                  int ySrc)
{
    if (cxDst <= 0 || cy <= 0) return;
    for (int r = 0; r < cy; ++r) {
        const unsigned char* src = lpBitsSrc + ptrdiff_t(ySrc + r) * nPitchSrc + 2 * ptrdiff_t(xSrc);
        unsigned char* dst =
            lpBitsDst + ptrdiff_t(nHeightDst - 1 - yDst - r) * nPitchDst + 3 * ptrdiff_t(xDst);
        int k = 0;
        for (; k + 1 < cxDst; k += 2) {
            const Group g = ReadGroup(src + 2 * k, bYUY2);
            const ChromaTerms c = ChromaTermsOf(g.u, g.v);
            StorePixel(dst + 3 * k, YuvToBgr(g.y0, c), FourthByte::None);
            StorePixel(dst + 3 * k + 3, YuvToBgr(g.y1, c), FourthByte::None);
        }
        // An odd last pixel: the first luma sample of its group.
        if (cxDst % 2 == 1) {
            k = cxDst - 1;
            const Group g = ReadGroup(src + 2 * k, bYUY2);
            StorePixel(dst + 3 * k, YuvToBgr(g.y0, ChromaTermsOf(g.u, g.v)), FourthByte::None);
        }
    }
}

void YUY2_Blt_fast(unsigned char* lpBitsDst, int nPitchDst, int xDst, int yDst, int cxDst, int cy,
                   int bYUY2Dst, unsigned char* lpBitsSrc, int nPitchSrc, int bYUY2Src, int xSrc,
                   int ySrc)
{
    if (cxDst <= 0 || cy <= 0) return;
    for (int r = 0; r < cy; ++r) {
        const unsigned char* src = lpBitsSrc + ptrdiff_t(ySrc + r) * nPitchSrc + 2 * ptrdiff_t(xSrc);
        unsigned char* dst = lpBitsDst + ptrdiff_t(yDst + r) * nPitchDst + 2 * ptrdiff_t(xDst);
        if (bYUY2Dst == bYUY2Src) {
            std::memcpy(dst, src, 2 * size_t(cxDst));
        } else {
            // Swap the two bytes of every 16-bit unit, a whole group per step.
            for (int k = 0; k < cxDst; k += 2) {
                dst[2 * k] = src[2 * k + 1];
                dst[2 * k + 1] = src[2 * k];
                dst[2 * k + 2] = src[2 * k + 3];
                dst[2 * k + 3] = src[2 * k + 2];
            }
        }
    }
}

void YV12_Blt_fast(unsigned char* pDstY, unsigned char* pDstU, unsigned char* pDstV, int nPtDst_Y,
                   int nPtDst_U, int nPtDst_V, int xDst, int yDst, int cxDst, int yDstEnd,
                   unsigned char* pSrcY, unsigned char* pSrcU, unsigned char* pSrcV, int nPtSrc_Y,
                   int nPtSrc_U, int nPtSrc_V, int xSrc, int ySrc)
{
    if (yDst >= yDstEnd || cxDst <= 0) return;
    const Plane dstY{pDstY, nPtDst_Y}, dstU{pDstU, nPtDst_U}, dstV{pDstV, nPtDst_V};
    const Plane srcY{pSrcY, nPtSrc_Y}, srcU{pSrcU, nPtSrc_U}, srcV{pSrcV, nPtSrc_V};
    const size_t chromaBytes = size_t((cxDst + 1) / 2);
    // Rows in pairs: an odd number of rows copies one row more.
    for (int t = 0; yDst + 2 * t < yDstEnd; ++t) {
        const int y = yDst + 2 * t;
        std::memcpy(&dstY.at(xDst, y), &srcY.at(xSrc, ySrc + 2 * t), size_t(cxDst));
        std::memcpy(&dstY.at(xDst, y + 1), &srcY.at(xSrc, ySrc + 2 * t + 1), size_t(cxDst));
        const int dstRow = (yDst + 1) / 2 + t;
        const int srcRow = (ySrc + 1) / 2 + t;
        std::memcpy(&dstU.at((xDst + 1) / 2, dstRow), &srcU.at((xSrc + 1) / 2, srcRow), chromaBytes);
        std::memcpy(&dstV.at((xDst + 1) / 2, dstRow), &srcV.at((xSrc + 1) / 2, srcRow), chromaBytes);
    }
}

void YUY2_2_Yuv420(unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y, int nPt_U,
                   int nPt_V, int xDst, int yDst, int cxDst, int cy, unsigned char* lpBitsSrc,
                   int nPitchSrc, int bYUY2, int xSrc, int ySrc)
{
    if (cy <= 0) return;
    const Plane Y{pY, nPt_Y}, U{pU, nPt_U}, Vp{pV, nPt_V};
    // The limit of the per-pair V address test, compared as addresses.
    const intptr_t vLimit = reinterpret_cast<intptr_t>(pV) + intptr_t(ySrc + cy) * nPt_V;
    for (int j = 0; 2 * j < cy; ++j) {
        const unsigned char* upper = lpBitsSrc + ptrdiff_t(ySrc + 2 * j) * nPitchSrc + 2 * ptrdiff_t(xSrc);
        const unsigned char* lower = upper + nPitchSrc;
        const int lumaRow = yDst + 2 * j;
        const int chromaRow = yDst / 2 + j;
        for (int k = 0; 2 * k < cxDst; ++k) {
            const unsigned char* V = &Vp.at(xDst / 2 + k, chromaRow);
            if (!(reinterpret_cast<intptr_t>(V) <= vLimit)) {
                platform::SystemLog("YUY2_2_Yuv420: %s", "(char*)V <= ((char*)pV + (ySrc + cy) * nPt_V)");
                return;
            }
            const Group up = ReadGroup(upper + 4 * k, bYUY2);
            const Group lo = ReadGroup(lower + 4 * k, bYUY2);
            Y.at(xDst + 2 * k, lumaRow) = static_cast<unsigned char>(up.y0);
            Y.at(xDst + 2 * k + 1, lumaRow) = static_cast<unsigned char>(up.y1);
            Y.at(xDst + 2 * k, lumaRow + 1) = static_cast<unsigned char>(lo.y0);
            Y.at(xDst + 2 * k + 1, lumaRow + 1) = static_cast<unsigned char>(lo.y1);
            U.at(xDst / 2 + k, chromaRow) = static_cast<unsigned char>((up.u + lo.u) >> 1);
            Vp.at(xDst / 2 + k, chromaRow) = static_cast<unsigned char>((up.v + lo.v) >> 1);
        }
    }
}

void Yuv420_2_YUY2(unsigned char* lpBitsDst, int nPitchDst, int xDst, int yDst, int cxDst, int cy,
                   int bYUY2, unsigned char* pY, unsigned char* pU, unsigned char* pV, int nPt_Y,
                   int nPt_U, int nPt_V, int xSrc, int ySrc)
{
    if (cy <= 0) return;
    const Plane Y{pY, nPt_Y}, U{pU, nPt_U}, V{pV, nPt_V};
    for (int j = 0; 2 * j < cy; ++j) {
        unsigned char* upper = lpBitsDst + ptrdiff_t(yDst + 2 * j) * nPitchDst + 2 * ptrdiff_t(xDst);
        unsigned char* lower = upper + nPitchDst;
        const int lumaRow = ySrc + 2 * j;
        const int chromaRow = ySrc / 2 + j;
        for (int k = 0; 2 * k < cxDst; ++k) {
            // The chroma is repeated for both rows, not interpolated.
            const int u = U.at(xSrc / 2 + k, chromaRow);
            const int v = V.at(xSrc / 2 + k, chromaRow);
            StoreGroup(upper + 4 * k,
                       {Y.at(xSrc + 2 * k, lumaRow), u, Y.at(xSrc + 2 * k + 1, lumaRow), v}, bYUY2);
            StoreGroup(lower + 4 * k,
                       {Y.at(xSrc + 2 * k, lumaRow + 1), u, Y.at(xSrc + 2 * k + 1, lumaRow + 1), v},
                       bYUY2);
        }
    }
}

}  // namespace reference
}  // namespace imageconvert
