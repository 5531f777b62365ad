// The host's timeline on a scripted source: sound runs at given times
// placed on the movie's clock, with the jitter of real files absorbed,
// holes filled with silence and overlaps cut, and the picture chosen for
// each frame by the pictures' times.
#ifdef RAVOZEVE_HAVE_HOST

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "host/Timeline.h"

namespace {

using namespace host;

constexpr int kRate = 48000;
constexpr int16_t kLevel = 1000;  // every source sample; the timeline's silence is 0

struct SoundRun {
    double time;  // seconds
    int frames;
};

struct Picture {
    double time;
    double duration;
};

// Sound in runs of samples at their times and pictures at theirs, as a
// decoder hands them out; each picture's first sample is its index.
class ScriptedSource : public MediaSource {
public:
    ScriptedSource(std::vector<SoundRun> runs, std::vector<Picture> pictures, double frameRate)
        : runs_(std::move(runs)), pictures_(std::move(pictures))
    {
        info_.hasAudio = !runs_.empty();
        info_.sampleRate = kRate;
        info_.channels = 1;
        info_.hasVideo = !pictures_.empty();
        info_.width = 2;
        info_.height = 2;
        info_.frameRate = frameRate;
        planes_.resize(pictures_.size() * 6);
    }

    const SourceInfo& info() const override { return info_; }
    ReadStatus readVideo(VideoPicture& picture) override
    {
        if (nextPicture_ >= pictures_.size()) return ReadStatus::kEnd;
        uint8_t* y = &planes_[nextPicture_ * 6];
        y[0] = uint8_t(nextPicture_);
        picture.planes[0] = y;
        picture.planes[1] = y + 4;
        picture.planes[2] = y + 5;
        picture.pitches[0] = 2;
        picture.pitches[1] = picture.pitches[2] = 1;
        picture.width = picture.height = 2;
        picture.time = pictures_[nextPicture_].time;
        picture.duration = pictures_[nextPicture_].duration;
        ++nextPicture_;
        return ReadStatus::kOk;
    }
    ReadStatus readAudio(std::vector<host::AudioSample>& samples, int maxFrames) override
    {
        samples.clear();
        if (nextRun_ >= runs_.size()) return ReadStatus::kEnd;
        const int count = std::min(maxFrames, runs_[nextRun_].frames - taken_);
        samples.assign(size_t(count), kLevel);
        taken_ += count;
        if (taken_ == runs_[nextRun_].frames) {
            ++nextRun_;
            taken_ = 0;
        }
        return ReadStatus::kOk;
    }
    double nextAudioTime() override
    {
        return nextRun_ < runs_.size() ? runs_[nextRun_].time + double(taken_) / kRate : NAN;
    }
    std::string error() const override { return std::string(); }

private:
    std::vector<SoundRun> runs_;
    std::vector<Picture> pictures_;
    std::vector<uint8_t> planes_;
    SourceInfo info_;
    size_t nextRun_ = 0;
    int taken_ = 0;
    size_t nextPicture_ = 0;
};

// The sound the timeline gives, as runs of silence (0) and source samples.
struct Stretch {
    bool silent;
    int64_t frames;
    bool operator==(const Stretch& o) const { return silent == o.silent && frames == o.frames; }
};

std::string Described(const std::vector<Stretch>& stretches)
{
    std::string text;
    for (const Stretch& s : stretches) text += (s.silent ? "silence " : "sound ") + std::to_string(s.frames) + "; ";
    return text;
}

std::vector<Stretch> SoundOf(TimelineSource& timeline)
{
    std::vector<Stretch> stretches;
    std::vector<host::AudioSample> block;
    while (timeline.readAudio(block, 1000) == ReadStatus::kOk)
        for (host::AudioSample sample : block) {
            const bool silent = sample == 0;
            if (stretches.empty() || stretches.back().silent != silent) stretches.push_back({silent, 0});
            ++stretches.back().frames;
        }
    return stretches;
}

struct SoundCase {
    const char* name;
    std::vector<SoundRun> runs;
    std::vector<Picture> pictures;  // at 1 frame a second
    std::vector<Stretch> expected;
    int64_t silence, cut;
};

TEST(HostTimelineSound, PlacesSoundByItsTimes)
{
    const SoundCase cases[] = {
        {"contiguous", {{0, 4800}, {0.1, 4800}}, {}, {{false, 9600}}, 0, 0},
        // A few milliseconds either way, as containers round times: nothing added or cut.
        {"jitter", {{0, 4800}, {0.1 + 0.004, 4800}, {0.2 - 0.003, 4800}}, {}, {{false, 14400}}, 0, 0},
        {"hole", {{0, 4800}, {0.2, 4800}}, {}, {{false, 4800}, {true, 4800}, {false, 4800}}, 4800, 0},
        {"overlap", {{0, 4800}, {0.05, 4800}}, {}, {{false, 7200}}, 0, 2400},
        // Time zero is the picture's start: silence before the sound and
        // after it, to the end of the picture.
        {"late and short under a picture",
         {{0.5, 4800}},
         {{0, 1}},
         {{true, 24000}, {false, 4800}, {true, 19200}},
         43200,
         0},
        // The sound starts first: the picture is held from zero.
        {"before the picture", {{0, 96000}}, {{1, 1}}, {{false, 96000}}, 0, 0},
    };
    for (const SoundCase& c : cases) {
        TimelineSource timeline(std::make_unique<ScriptedSource>(c.runs, c.pictures, 1), 0);
        const std::vector<Stretch> sound = SoundOf(timeline);
        EXPECT_EQ(sound, c.expected) << c.name << ": " << Described(sound);
        EXPECT_EQ(timeline.counts().silenceFrames, c.silence) << c.name;
        EXPECT_EQ(timeline.counts().cutFrames, c.cut) << c.name;
    }
}

struct PictureCase {
    const char* name;
    std::vector<Picture> pictures;
    double rate;             // the movie's
    std::vector<int> shown;  // the source picture of each output frame
    int64_t repeated, dropped;
};

TEST(HostTimelinePictures, EachFrameShowsThePictureOnScreenAtItsTime)
{
    const PictureCase cases[] = {
        {"steady", {{0, 0.04}, {0.04, 0.04}, {0.08, 0.04}}, 25, {0, 1, 2}, 0, 0},
        // Times a millisecond off, as Matroska rounds them at 29.97.
        {"rounded times", {{0, 0.033}, {0.033, 0.034}, {0.067, 0.033}}, 30000.0 / 1001, {0, 1, 2}, 0, 0},
        {"hole", {{0, 0.04}, {0.16, 0.04}}, 25, {0, 0, 0, 0, 1}, 3, 0},
        {"denser", {{0, 0.02}, {0.02, 0.02}, {0.04, 0.02}, {0.06, 0.02}}, 25, {0, 2}, 0, 2},
        // A picture that lasts a whole frame of the movie is not skipped
        // for the next one, though that one is nearer the frame's time.
        {"lower rate", {{0, 0.04}, {0.04, 0.04}, {0.08, 0.04}, {0.12, 0.04}, {0.16, 0.04}}, 10, {0, 2}, 0, 3},
    };
    for (const PictureCase& c : cases) {
        TimelineSource timeline(std::make_unique<ScriptedSource>(std::vector<SoundRun>{}, c.pictures, 25), c.rate);
        std::vector<int> shown;
        VideoPicture picture;
        while (timeline.readVideo(picture) == ReadStatus::kOk) shown.push_back(picture.planes[0][0]);
        EXPECT_EQ(shown, c.shown) << c.name;
        EXPECT_EQ(timeline.counts().framesRepeated, c.repeated) << c.name;
        EXPECT_EQ(timeline.counts().framesDropped, c.dropped) << c.name;
    }
}

}  // namespace

#endif
