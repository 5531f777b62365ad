// Video encoding for the movie export component: pictures from a data
// source in, packets for the movie writer out. ProRes and DNxHD go through
// our own encoders (platform/ProRes, platform/Dnxhd), which convert 24-bit
// BGR pictures themselves (studio range, the matrix of the description's
// 'nclc'); uncompressed BGR pictures are written as they come, 3 bytes a
// pixel, top-down. BGR pictures of another size than the movie's are scaled
// by libswscale first, still as BGR. Pictures of planar Y'CbCr go to ProRes
// as they are (its encoder reads the planes) and are written uncompressed
// as '2vuy' (8 bits) or 'v210' (deeper), at the source's size; DNxHD takes
// them as 8-bit 4:2:2 in BT.709's matrix, each row converted as its
// encoder reads it, or converted and scaled by libswscale first when its
// frame size is another.
#ifndef RAVOZEVE_PLATFORM_VIDEOENCODER_H
#define RAVOZEVE_PLATFORM_VIDEOENCODER_H

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/Dnxhd/DnxhdEncoder.h"
#include "platform/ProRes/ProResEncoder.h"
#include "platform/System/MacTypes.h"
#include "platform/VideoEncoder/VideoCodecs.h"
#include "platform/YCbCr/YCbCrConvert.h"

namespace platform {

// The pictures' colour: the code points of primaries, transfer function
// and matrix that an 'nclc' colour description holds.
struct VideoColour {
    uint16_t primaries;
    uint16_t transferFunction;
    uint16_t matrix;
};

struct VideoTrackFormat {
    int sourceWidth = 0;  // of the pictures the source hands over
    int sourceHeight = 0;
    int width = 0;  // of the movie's frames
    int height = 0;
    TimeScale timeScale = 0;
    double frameRate = 0;    // frames per second; 0 when unknown
    bool hasColour = false;  // the description's 'nclc'
    VideoColour colour = {0, 0, 0};
    // Pictures of planar Y'CbCr (platform/YCbCr/YCbCrForm.h) rather than BGR.
    bool planar = false;
    ycbcr::PlanesForm planes;
};

// Takes each packet the encoder makes, its times in the track's time scale.
using PacketSink = std::function<OSErr(AVPacket* packet)>;

class VideoEncoder {
public:
    VideoEncoder() = default;
    VideoEncoder(const VideoEncoder&) = delete;
    VideoEncoder& operator=(const VideoEncoder&) = delete;
    ~VideoEncoder();

    OSErr open(const VideoCodecEntry& codec, const VideoTrackFormat& format);
    // The stream's codec parameters, for the writer.
    OSErr describe(AVCodecParameters* parameters) const;

    // `picture` holds exactly PictureBytes(); they are not used after the
    // call returns. A picture's packet may reach the sink in a later call
    // (codecs, and ProRes with frames in flight) or in finish().
    OSErr encodePicture(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink);
    // A source picture's bytes: sourceWidth x sourceHeight x 3 for BGR, the
    // three planes for Y'CbCr.
    static int64_t PictureBytes(const VideoTrackFormat& format);
    // The last picture again, as the same coded sample, without encoding
    // it. False when there was none.
    bool hasPicture() const;
    OSErr repeatPicture(int64_t pts, int64_t duration, const PacketSink& sink);
    // True when `bgr` (a picture as encodePicture takes it) holds the bytes
    // of the last picture encoded, whose coded sample can then be repeated.
    bool isLastPicture(const uint8_t* bgr) const;
    // Drains the encoder.
    OSErr finish(const PacketSink& sink);

private:
    OSErr openConverter(AVPixelFormat target);
    OSErr newConverter(int sourceRows, int targetRows, int threads, SwsContext** converter);
    OSErr newTargetFrame(AVFrame** frame);
    OSErr convertPicture(const uint8_t* bgr, AVFrame* target);
    OSErr convertRows(SwsContext* converter, const uint8_t* bgr, int sourceRows, AVFrame* target, int firstRow,
                      int rows);
    OSErr openProRes(const VideoCodecEntry& codec);
    OSErr openDnxhd(const VideoCodecEntry& codec);
    OSErr openScalingForEncoder();
    OSErr writeUncompressed(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr openPlanar(const VideoCodecEntry& codec);
    OSErr openPlanarDnxhd(const VideoCodecEntry& codec);
    OSErr newPlanarScaler();
    OSErr convertPlanesTo422p8(const uint8_t* picture, AVFrame* target);
    OSErr encodePlanarFrame(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink);
    ycbcr::SourcePlanes planesOf(const uint8_t* picture) const;
    OSErr writeUncompressedPlanes(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr writeEncoded(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr encodeFrame(const uint8_t* bgr, ptrdiff_t rowBytes, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr encodeKeepingPicture(const uint8_t* bgr, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr sendDnxhd(const dnxhd::Picture& picture, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr submitProRes(const uint8_t* bgr, ptrdiff_t rowBytes, int64_t pts, int64_t duration, const PacketSink& sink,
                       uint8_t* copy = nullptr);
    OSErr submitProResPlanes(const uint8_t* picture, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr sendProResFrame(const PacketSink& sink);
    OSErr sendPacket(const std::vector<uint8_t>& bytes, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr sendKeyPacket(AVPacket* packet, int64_t pts, int64_t duration, const PacketSink& sink);
    OSErr sendRepeat(int64_t pts, int64_t duration, const PacketSink& sink);
    size_t pictureBytes() const;
    bool sampleIsThePicture() const;

    VideoTrackFormat format_;
    bool uncompressed_ = false;
    std::unique_ptr<prores::Encoder> prores_;
    std::unique_ptr<dnxhd::Encoder> dnxhd_;
    const VideoCodecEntry* codec_ = nullptr;
    std::vector<uint8_t> coded_;  // the frame being made
    // ProRes: the times of the pictures handed to the encoder whose frames
    // have not come back, in order, each with the repeats asked for after it.
    struct PendingPicture {
        int64_t pts;
        int64_t duration;
        std::vector<std::pair<int64_t, int64_t>> repeats;  // pts, duration
    };
    std::deque<PendingPicture> pending_;
    AVPixelFormat targetFormat_ = AV_PIX_FMT_NONE;
    bool scaling_ = false;
    SwsContext* converter_ = nullptr;      // the whole picture, or all but its last rows
    SwsContext* tailConverter_ = nullptr;  // the last rows, from padded_
    int tailRows_ = 0;
    std::vector<uint8_t> padded_;   // source rows with room to read past them
    AVBufferPool* pool_ = nullptr;  // null when pictures pass as they are
    int poolSize_ = 0;
    bool hasPicture_ = false;
    AVPacket* lastPacket_ = nullptr;  // the last coded picture handed to the sink
    // The last picture's bytes, where its coded sample is not a copy of them
    // (uncompressed pictures of the movie's size are).
    std::vector<uint8_t> lastPicture_;
    bool pictureKept_ = false;  // this picture's bytes already in lastPicture_
    // Y'CbCr: each row converted to 4:2:2, for '2vuy', 'v210' or DNxHD.
    bool v210_ = false;
    std::unique_ptr<ycbcr::RowConverter> rows_;
    // DNxHD from declared planes of another size: the rows at the source's
    // size, 8-bit 4:2:2, kept from picture to picture.
    AVFrame* planarSource_ = nullptr;
};

}  // namespace platform

#endif
