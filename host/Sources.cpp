#include "host/Sources.h"

#include <sys/stat.h>

#include <algorithm>

#include "host/ExitCodes.h"
#include "host/InputDecoder.h"
#include "host/TestPattern.h"

namespace host {

PairedSource::PairedSource(std::unique_ptr<MediaSource> video, std::unique_ptr<MediaSource> audio)
    : video_(std::move(video)), audio_(std::move(audio))
{
    if (video_) {
        const SourceInfo& v = video_->info();
        info_.hasVideo = v.hasVideo;
        info_.width = v.width;
        info_.height = v.height;
        info_.frameRate = v.frameRate;
        info_.expectedFrames = v.expectedFrames;
        info_.duration = v.duration;
        info_.form = v.form;
    }
    if (audio_) {
        const SourceInfo& a = audio_->info();
        info_.hasAudio = a.hasAudio;
        info_.sampleRate = a.sampleRate;
        info_.channels = a.channels;
        info_.duration = std::max(info_.duration, a.duration);
        info_.form.soundBits = a.form.soundBits;
    }
}

ReadStatus PairedSource::readVideo(VideoPicture& picture)
{
    return video_ ? video_->readVideo(picture) : ReadStatus::kEnd;
}

ReadStatus PairedSource::readAudio(std::vector<AudioSample>& samples, int maxFrames)
{
    if (audio_) return audio_->readAudio(samples, maxFrames);
    samples.clear();
    return ReadStatus::kEnd;
}

double PairedSource::nextAudioTime()
{
    return audio_ ? audio_->nextAudioTime() : NAN;
}

double PairedSource::audioStartTime()
{
    return audio_ ? audio_->audioStartTime() : NAN;
}

bool PairedSource::sawInterlaced() const
{
    return video_ && video_->sawInterlaced();
}

std::string PairedSource::error() const
{
    const std::string videoError = video_ ? video_->error() : std::string();
    const std::string audioError = audio_ ? audio_->error() : std::string();
    if (videoError.empty() || audioError.empty()) return videoError + audioError;
    return videoError + "; " + audioError;
}

int PairedSource::skippedPackets() const
{
    return (video_ ? video_->skippedPackets() : 0) + (audio_ ? audio_->skippedPackets() : 0);
}

namespace {

OpenedSource Failure(int exitCode, const std::string& message)
{
    OpenedSource opened;
    opened.exitCode = exitCode;
    opened.message = message;
    return opened;
}

// The source with its pictures fitted into the encoder's frame, when they
// need bars for it.
std::unique_ptr<MediaSource> FitToFrame(std::unique_ptr<MediaSource> source, const Options& options,
                                        const EncoderFrame& frame, FrameFit& fit)
{
    const SourceInfo& info = source->info();
    if (frame.width <= 0 || frame.height <= 0 || options.stretch || !info.hasVideo) return source;
    fit = FitIntoShape(info.width, info.height, frame.width, frame.height);
    if (!fit.hasBars()) return source;
    return std::make_unique<FittedSource>(std::move(source), fit);
}

// The sources on the movie's timeline, started: the first picture and
// sound are read before anything is written.
OpenedSource OnTimeline(std::unique_ptr<MediaSource> source, const Options& options, const EncoderFrame& frame,
                        double rate)
{
    OpenedSource opened;
    source = FitToFrame(std::move(source), options, frame, opened.fit);
    opened.source = std::make_unique<TimelineSource>(std::move(source), rate);
    opened.source->start();
    return opened;
}

OpenedSource OpenPattern(const Options& options, const EncoderFrame& frame)
{
    PatternShape shape;
    shape.width = options.width;
    shape.height = options.height;
    shape.rate = options.rate;
    shape.duration = options.duration;
    shape.video = !options.noVideo;
    shape.audio = !options.noAudio;
    return OnTimeline(std::make_unique<TestPattern>(shape), options, frame, 0);
}

PictureSettings PictureSettingsOf(const Options& options, bool sourceForm)
{
    PictureSettings settings;
    settings.sourceForm = sourceForm && !options.throughRgb;
    settings.matrix = options.inputMatrix;
    settings.autorotate = !options.noAutorotate;
    settings.squarePixels = !options.keepPixelAspect;
    return settings;
}

bool IsRegularFile(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// A file whose packets of one track lie far from those of the other (all
// the audio after all the video, say) would make one decoder hold every
// picture in memory while it looks for the audio. A file that can be read
// twice is, once for each track, so each is read at its own pace.
std::unique_ptr<MediaSource> ReadTracksApart(std::unique_ptr<InputDecoder> decoder, const std::string& path,
                                             const std::string& formatName, const PictureSettings& settings,
                                             bool (*stopRequested)())
{
    if (!IsRegularFile(path)) return decoder;
    auto audio = std::make_unique<InputDecoder>();
    audio->setPictureSettings(settings);
    audio->setFormatName(formatName);
    if (audio->open(path, false, true, stopRequested) != OpenStatus::kOk) return decoder;
    decoder->dropAudio();
    return std::make_unique<PairedSource>(std::move(decoder), std::move(audio));
}

}  // namespace

OpenedSource OpenSource(const Options& options, bool (*stopRequested)(), const EncoderFrame& frame, bool sourceForm)
{
    if (options.inputs.empty()) return OpenPattern(options, frame);
    std::unique_ptr<MediaSource> video, audio, both;
    std::string videoInput;  // the input that gives the video
    for (size_t i = 0; i < options.inputs.size(); ++i) {
        const std::string& path = options.inputs[i];
        const std::string formatName = i < options.inputFormats.size() ? options.inputFormats[i] : std::string();
        const bool wantVideo = !options.noVideo && !video && !both;
        const bool wantAudio = !options.noAudio && !audio && !both;
        if (!wantVideo && !wantAudio)
            return Failure(kExitUsage,
                           InputName(path) + " adds no track: the inputs before it give the video and the audio");
        auto decoder = std::make_unique<InputDecoder>();
        decoder->setPictureSettings(PictureSettingsOf(options, sourceForm));
        decoder->setFormatName(formatName);
        const OpenStatus status = decoder->open(path, wantVideo, wantAudio, stopRequested);
        if (status == OpenStatus::kUnreadable)
            return Failure(kExitInputUnreadable, "cannot read " + InputName(path) + ": " + decoder->error());
        if (status == OpenStatus::kNoStream)
            return Failure(kExitNoStream, InputName(path) + " has " + decoder->error());
        const SourceInfo& info = decoder->info();
        if (info.hasVideo) videoInput = path;
        if (info.hasVideo && info.hasAudio)
            both = ReadTracksApart(std::move(decoder), path, formatName, PictureSettingsOf(options, sourceForm),
                                   stopRequested);
        else if (info.hasVideo)
            video = std::move(decoder);
        else
            audio = std::move(decoder);
    }
    if (!both) both = std::make_unique<PairedSource>(std::move(video), std::move(audio));
    OpenedSource opened = OnTimeline(std::move(both), options, frame, options.rateGiven ? options.rate : 0);
    if (opened.source->info().hasVideo && !opened.source->hasPicture())
        return Failure(kExitInputUnreadable, "cannot read " + InputName(videoInput) + ": " + opened.source->error());
    return opened;
}

}  // namespace host
