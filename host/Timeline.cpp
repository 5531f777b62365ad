#include "host/Timeline.h"

#include <algorithm>
#include <cmath>

namespace host {

TimelineSource::TimelineSource(std::unique_ptr<MediaSource> source, double rate)
    : source_(std::move(source)), info_(source_->info())
{
    sourceRate_ = info_.frameRate > 0 ? info_.frameRate : 25.0;
    if (rate > 0 && info_.hasVideo) {
        info_.frameRate = rate;
        if (info_.duration > 0) info_.expectedFrames = std::llround(info_.duration * rate);
    }
}

// Time zero is found from the first picture and the first samples, so both
// are read before anything is written.
void TimelineSource::start()
{
    if (started_) return;
    started_ = true;
    double videoStart = NAN, audioStart = NAN;
    if (info_.hasVideo) {
        haveAhead_ = readSourcePicture(ahead_);
        if (haveAhead_) videoStart = ahead_.time;
    }
    if (info_.hasAudio) audioStart = source_->audioStartTime();
    if (std::isfinite(videoStart) && std::isfinite(audioStart))
        origin_ = std::min(videoStart, audioStart);
    else if (std::isfinite(videoStart))
        origin_ = videoStart;
    else if (std::isfinite(audioStart))
        origin_ = audioStart;
}

// A picture without a time follows the last one; one without a duration
// lasts a frame of the source's rate.
bool TimelineSource::readSourcePicture(VideoPicture& picture)
{
    picture = VideoPicture();
    if (source_->readVideo(picture) != ReadStatus::kOk) return false;
    if (!(picture.duration > 0)) picture.duration = 1.0 / sourceRate_;
    if (!std::isfinite(picture.time)) picture.time = std::isfinite(lastEnd_) ? lastEnd_ : 0;
    lastEnd_ = picture.time + picture.duration;
    return true;
}

double TimelineSource::slotOf(const VideoPicture& picture) const
{
    return (picture.time - origin_) * info_.frameRate;
}

int64_t TimelineSource::videoEndSlot() const
{
    return std::llround((shown_.time + shown_.duration - origin_) * info_.frameRate);
}

// A picture counts as on screen from up to half a frame (of the movie or of
// the picture, whichever is shorter) before its time: times are rounded,
// and an output frame shows the source picture nearest its time without
// skipping a picture that lasts a whole output frame.
bool TimelineSource::onScreenBy(const VideoPicture& picture, int64_t slot) const
{
    const double slack = std::min(0.5, 0.5 * picture.duration * info_.frameRate);
    return slotOf(picture) < double(slot) + slack;
}

bool TimelineSource::settleSlot()
{
    if (!started_) start();
    if (videoEnded_) return false;
    if (!haveShown_) {
        // The first picture also covers the time before it.
        if (!haveAhead_) {
            videoEnded_ = true;
            return false;
        }
        shown_ = ahead_;
        haveShown_ = true;
        haveAhead_ = readSourcePicture(ahead_);
        if (slotOf(shown_) > 0.5) counts_.largestGap = std::max(counts_.largestGap, shown_.time - origin_);
    }
    while (haveAhead_ && onScreenBy(ahead_, nextSlot_)) {
        if (shownTimes_ == 0) ++counts_.framesDropped;
        const double hole = ahead_.time - (shown_.time + shown_.duration);
        if (hole * info_.frameRate > 0.5) counts_.largestGap = std::max(counts_.largestGap, hole);
        shown_ = ahead_;
        shownTimes_ = 0;
        haveAhead_ = readSourcePicture(ahead_);
    }
    if (!haveAhead_ && nextSlot_ > 0 && nextSlot_ >= videoEndSlot()) {
        if (shownTimes_ == 0) ++counts_.framesDropped;
        videoEnded_ = true;
        return false;
    }
    return true;
}

ReadStatus TimelineSource::readVideo(VideoPicture& picture)
{
    if (!settleSlot()) return ReadStatus::kEnd;
    if (shownTimes_ > 0) ++counts_.framesRepeated;
    ++shownTimes_;
    ++nextSlot_;
    picture = shown_;
    return ReadStatus::kOk;
}

int64_t TimelineSource::framesUntil(double time) const
{
    return std::llround((time - origin_) * info_.sampleRate) - soundWritten_;
}

// Where sound that has run out is padded to: the end of the frame due
// next while there is one (the writes go in time order), the end of the
// last frame once the pictures have ended.
int64_t TimelineSource::soundTarget()
{
    if (!info_.hasVideo) return soundWritten_;
    const double frames = double(settleSlot() ? nextSlot_ + 1 : nextSlot_);
    return int64_t(std::ceil(frames * info_.sampleRate / info_.frameRate - 1e-9));
}

int TimelineSource::appendSilence(std::vector<AudioSample>& samples, int64_t frames)
{
    if (frames <= 0) return 0;
    samples.resize(samples.size() + size_t(frames) * size_t(info_.channels), 0);
    soundWritten_ += frames;
    counts_.silenceFrames += frames;
    return int(frames);
}

bool TimelineSource::appendSource(std::vector<AudioSample>& samples, int room)
{
    if (source_->readAudio(block_, room) != ReadStatus::kOk) return false;
    samples.insert(samples.end(), block_.begin(), block_.end());
    soundWritten_ += int64_t(block_.size()) / info_.channels;
    return true;
}

ReadStatus TimelineSource::readAudio(std::vector<AudioSample>& samples, int maxFrames)
{
    if (!started_) start();
    samples.clear();
    if (!info_.hasAudio || maxFrames <= 0) return ReadStatus::kEnd;
    const int64_t jitter = std::llround(kSoundJitterSeconds * info_.sampleRate);
    for (;;) {
        const int room = maxFrames - int(samples.size() / size_t(info_.channels));
        if (room <= 0) break;
        if (pendingSilence_ > 0) {
            pendingSilence_ -= appendSilence(samples, std::min<int64_t>(pendingSilence_, room));
            continue;
        }
        if (sourceSoundEnded_) {
            if (appendSilence(samples, std::min<int64_t>(soundTarget() - soundWritten_, room)) == 0) break;
            continue;
        }
        const double time = source_->nextAudioTime();
        const int64_t offset = std::isfinite(time) ? framesUntil(time) : 0;
        if (offset > jitter) {
            // A late start or a hole: silence until the samples' time.
            pendingSilence_ = offset;
            counts_.largestGap = std::max(counts_.largestGap, double(offset) / info_.sampleRate);
            continue;
        }
        if (offset < -jitter) {
            // Samples for a time already filled: left out.
            if (source_->readAudio(block_, int(std::min<int64_t>(-offset, 1 << 16))) != ReadStatus::kOk)
                sourceSoundEnded_ = true;
            counts_.cutFrames += int64_t(block_.size()) / info_.channels;
            continue;
        }
        if (!appendSource(samples, room)) sourceSoundEnded_ = true;
    }
    return samples.empty() ? ReadStatus::kEnd : ReadStatus::kOk;
}

}  // namespace host
