// The exact conversion of planar pictures (Y'CbCr at any chroma and depth,
// R'G'B', gray) to another planar Y'CbCr form with zimg: matrix, range and
// depth in floating point, chroma at its siting, resampling to another
// size, dithering when a deeper picture comes down to 8 bits. The host
// brings pictures to what the plug-in reads with it.
#ifndef RAVOZEVE_HOST_EXACTCONVERSION_H
#define RAVOZEVE_HOST_EXACTCONVERSION_H

#include <memory>
#include <vector>

#include "host/MatrixChange.h"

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

class StripCrew;

class ExactConversion {
public:
    // Converts with zimg on as many threads as the process may run on, up
    // to four.
    ExactConversion();
    // Converts on `threads` threads (one: on the caller's alone). Pictures
    // at one size are cut into horizontal strips, one for each thread; the
    // result is the same on any number of threads.
    explicit ExactConversion(int threads);
    ~ExactConversion();
    ExactConversion(const ExactConversion&) = delete;
    ExactConversion& operator=(const ExactConversion&) = delete;

    // Converts `in`, of `from`, into `out`, whose planes are of `to`; a
    // graph is built for each new pair of shapes. A change of matrix alone
    // between 8-bit studio-range pictures of one form is made directly,
    // without zimg's way through R'G'B' (see MatrixChange). False when
    // neither can.
    bool convert(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);

    // Whether a change of matrix alone is made directly (the default) or
    // by zimg as every other conversion: for comparing the two.
    void setDirectMatrixChange(bool direct) { direct_ = direct; }

private:
    bool changeMatrix(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);
    bool build(const PlanarShape& from, const PlanarShape& to);
    bool process(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);
    bool convertPadded(const AVFrame* in, const PlanarShape& from, AVFrame* out, const PlanarShape& to);
    bool buildStrips(const PlanarShape& from, const PlanarShape& to);
    bool processStrips(const AVFrame* in, AVFrame* out);

    // One horizontal strip of a picture: its own rows, the rows around them
    // that its filters read, its graph, and the few rows that zimg writes
    // in turn before they are copied out.
    struct Strip {
        int top = 0, rows = 0;      // the strip's own rows
        int first = 0, height = 0;  // the rows it is converted from
        zimg_filter_graph* graph = nullptr;
        std::vector<unsigned char> scratch;
        AVFrame* out = nullptr;
        unsigned ring = 0;
        bool done = false;
    };

    int threads_ = 1;
    bool direct_ = true;
    MatrixChange change_;
    int changeFrom_ = -1, changeTo_ = -1;  // the matrices change_ is prepared for
    std::unique_ptr<StripCrew> crew_;
    std::vector<Strip> strips_;
    PlanarShape stripsFrom_, stripsTo_;

    zimg_filter_graph* graph_ = nullptr;
    PlanarShape from_, to_;
    std::vector<unsigned char> scratch_;
    AVFrame* aligned_ = nullptr;    // an input copied to rows zimg can read
    AVFrame* paddedIn_ = nullptr;   // an odd-sized input at the even size
    AVFrame* paddedOut_ = nullptr;  // and its conversion
};

}  // namespace host

#endif
