#include "platform/MovieExport/MovieWriter.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include "platform/MovieExport/FFmpegStatus.h"
#include "platform/MovieExport/VideoEncoder.h"
#include "platform/System/SystemLog.h"

namespace platform {

MovieWriter::~MovieWriter()
{
    if (context_) avio_closep(&context_->pb);
    avformat_free_context(context_);
}

OSErr MovieWriter::openOutput(const std::string& path)
{
    path_ = path;
    int error = avformat_alloc_output_context2(&context_, nullptr, "mov", path.c_str());
    if (error < 0) return StatusOfAVError(error, memFullErr);
    error = avio_open(&context_->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (error < 0) {
        SystemLog("Movie export: cannot create %@: %@", path.c_str(), TextOfAVError(error).c_str());
        return StatusOfAVError(error, writErr);
    }
    return noErr;
}

OSErr MovieWriter::addVideoStream(const VideoEncoder& encoder, TimeScale timeScale, int* streamIndex)
{
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream || stream->index >= 2) return memFullErr;
    const OSErr status = encoder.describe(stream->codecpar);
    if (status != noErr) return status;
    stream->time_base = AVRational{1, timeScale};
    timeBases_[stream->index] = stream->time_base;
    videoTimeScale_ = timeScale;
    *streamIndex = stream->index;
    return noErr;
}

OSErr MovieWriter::addAudioStream(int channelCount, int sampleRate, int* streamIndex)
{
    AVStream* stream = avformat_new_stream(context_, nullptr);
    if (!stream || stream->index >= 2) return memFullErr;
    AVCodecParameters* parameters = stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_AUDIO;
    parameters->codec_id = AV_CODEC_ID_PCM_S16LE;   // 'sowt' in a QuickTime movie
    parameters->sample_rate = sampleRate;
    av_channel_layout_default(&parameters->ch_layout, channelCount);
    parameters->bits_per_coded_sample = 16;
    parameters->block_align = 2 * channelCount;
    stream->time_base = AVRational{1, sampleRate};
    timeBases_[stream->index] = stream->time_base;
    *streamIndex = stream->index;
    return noErr;
}

OSErr MovieWriter::writeHeader(double gamma)
{
    AVDictionary* options = nullptr;
    // The file's sample durations are the sources' own: the video track in
    // the source's time scale, and the movie's in the same units so that
    // its edit list keeps the video track's exact length.
    if (videoTimeScale_ > 0) {
        av_dict_set_int(&options, "video_track_timescale", videoTimeScale_, 0);
        av_dict_set_int(&options, "movie_timescale", videoTimeScale_, 0);
    }
    if (gamma > 0) {
        av_dict_set(&options, "movflags", "+write_gama", 0);
        char text[32];
        snprintf(text, sizeof text, "%.9g", gamma);
        av_dict_set(&options, "mov_gamma", text, 0);
    }
    const int error = avformat_write_header(context_, &options);
    av_dict_free(&options);
    if (error < 0) return statusOfWriteError(error, "cannot start");
    headerWritten_ = true;
    return noErr;
}

OSErr MovieWriter::writePacket(int streamIndex, AVPacket* packet)
{
    packet->stream_index = streamIndex;
    av_packet_rescale_ts(packet, timeBases_[streamIndex], context_->streams[streamIndex]->time_base);
    const int error = av_interleaved_write_frame(context_, packet);
    return error < 0 ? statusOfWriteError(error, "cannot write to") : OSErr(noErr);
}

OSErr MovieWriter::writeAudioBlock(int streamIndex, const uint8_t* bytes, int sampleFrames, int64_t pts)
{
    const int size = sampleFrames * context_->streams[streamIndex]->codecpar->block_align;
    AVPacket* packet = av_packet_alloc();
    if (!packet || av_new_packet(packet, size) < 0) {
        av_packet_free(&packet);
        return memFullErr;
    }
    std::memcpy(packet->data, bytes, size_t(size));
    packet->pts = packet->dts = pts;
    packet->duration = sampleFrames;
    packet->flags |= AV_PKT_FLAG_KEY;
    const OSErr status = writePacket(streamIndex, packet);
    av_packet_free(&packet);
    return status;
}

OSErr MovieWriter::finish()
{
    OSErr status = noErr;
    if (headerWritten_) {
        const int error = av_write_trailer(context_);
        if (error < 0) status = statusOfWriteError(error, "cannot finish");
        headerWritten_ = false;
    }
    const int error = avio_closep(&context_->pb);
    if (error < 0 && status == noErr) status = statusOfWriteError(error, "cannot close");
    return status;
}

OSErr MovieWriter::statusOfWriteError(int error, const char* what)
{
    SystemLog("Movie export: %@ %@: %@", what, path_.c_str(), TextOfAVError(error).c_str());
    return StatusOfAVError(error, writErr);
}

}  // namespace platform
