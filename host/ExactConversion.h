// The exact conversion of planar pictures (Y'CbCr at any chroma and depth,
// R'G'B', gray) to another planar Y'CbCr form with zimg: matrix, range and
// depth in floating point, chroma at its siting, resampling to another
// size, dithering when a deeper picture comes down to 8 bits. The host
// brings pictures to what the plug-in reads with it.
#ifndef RAVOZEVE_HOST_EXACTCONVERSION_H
#define RAVOZEVE_HOST_EXACTCONVERSION_H

#include <vector>

struct AVFrame;
struct zimg_filter_graph;

namespace host {

// A picture's layout and colour: an AVPixelFormat, its size, and its
// AVColorSpace (already resolved: never unspecified), AVColorRange (full or
// not) and AVChromaLocation.
struct PlanarShape {
    int format = -1;
    int width = 0;
    int height = 0;
    int matrix = 0;
    bool fullRange = false;
    int chromaLocation = 0;
    bool operator==(const PlanarShape& o) const
    {
        return format == o.format && width == o.width && height == o.height && matrix == o.matrix &&
               fullRange == o.fullRange && chromaLocation == o.chromaLocation;
    }
};

// True for the formats zimg reads: planar Y'CbCr, R'G'B' and gray of 8 to
// 16 bits in native words, without alpha.
bool ReadsExactly(int format);

class ExactConversion {
public:
    ExactConversion() = default;
    ~ExactConversion();
    ExactConversion(const ExactConversion&) = delete;
    ExactConversion& operator=(const ExactConversion&) = delete;

    // Converts `in`, of `from`, into `out`, whose planes are of `to`; a
    // graph is built for each new pair of shapes. False when zimg cannot.
    bool convert(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);

private:
    bool build(const PlanarShape& from, const PlanarShape& to);
    bool process(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);
    bool convertPadded(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);

    zimg_filter_graph* graph_ = nullptr;
    PlanarShape from_, to_;
    std::vector<unsigned char> scratch_;
    AVFrame* aligned_ = nullptr;    // an input copied to rows zimg can read
    AVFrame* paddedIn_ = nullptr;   // an odd-sized input at the even size
    AVFrame* paddedOut_ = nullptr;  // and its conversion
};

}  // namespace host

#endif
