#include "host/MovieCheck.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace host {

namespace {

MovieCheck Problem(const std::string& text)
{
    MovieCheck check;
    check.problem = text;
    return check;
}

const AVStream* FirstStream(const AVFormatContext* format, AVMediaType type)
{
    for (unsigned i = 0; i < format->nb_streams; ++i)
        if (format->streams[i]->codecpar->codec_type == type) return format->streams[i];
    return nullptr;
}

}  // namespace

MovieCheck CheckWrittenMovie(const std::string& path, bool hasVideo, int64_t frames, bool hasAudio)
{
    AVFormatContext* format = nullptr;
    // The movie's header gives its tracks and sample counts; nothing is
    // decoded.
    const int result = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {};
        av_strerror(result, text, sizeof text);
        return Problem(std::string("it cannot be read back: ") + text);
    }
    MovieCheck check;
    const AVStream* video = FirstStream(format, AVMEDIA_TYPE_VIDEO);
    if (hasVideo && !video) check = Problem("it has no video track");
    else if (hasVideo && video->nb_frames != frames)
        check = Problem("its video track holds " + std::to_string(video->nb_frames) + " of the " +
                        std::to_string(frames) + " frames written");
    else if (hasAudio && !FirstStream(format, AVMEDIA_TYPE_AUDIO)) check = Problem("it has no audio track");
    else check.complete = true;
    avformat_close_input(&format);
    return check;
}

}  // namespace host
