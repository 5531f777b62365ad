// Pictures the host's conversions are tested on: an AVFrame with its own
// buffers, freed with it.
#ifndef RAVOZEVE_TESTS_HOSTFRAMES_H
#define RAVOZEVE_TESTS_HOSTFRAMES_H

#include <gtest/gtest.h>

#include <memory>

extern "C" {
#include <libavutil/frame.h>
}

namespace hosttest {

struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
using Frame = std::unique_ptr<AVFrame, FrameDeleter>;

inline Frame NewFrame(int format, int width, int height)
{
    Frame frame(av_frame_alloc());
    frame->format = format;
    frame->width = width;
    frame->height = height;
    EXPECT_GE(av_frame_get_buffer(frame.get(), 64), 0);
    return frame;
}

}  // namespace hosttest

#endif
