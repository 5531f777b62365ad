// The movie writer read back as a host reads it: every sample's position,
// size and time after a normal close; the movie that a kill at any point
// (between writes, inside a write, inside a checkpoint), a power cut (a copy
// of the file taken while the writer runs, a file cut short, a disk that
// keeps each sector's writes since the last flush only up to a point) and a
// full disk leave; and the constant rate of the video track at the usual
// frame rates, for clips of any length.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "platform/MovieExport/EncoderDescription.h"
#include "platform/MovieExport/MovieExport.h"
#include "platform/MovieWriter/MovieWriter.h"
#include "platform/System/Threads.h"
#include "platform/VideoEncoder/VideoCodecs.h"
#include "platform/VideoEncoder/VideoEncoder.h"
#include "tests/FailingDiskSupport.h"
#include "tests/MovieReader.h"
#include "tests/TestSupport.h"

namespace {

using platform::MovieWriteStep;

constexpr int kWidth = 16, kHeight = 8;
constexpr int kSourceScale = 3000;
constexpr int kSampleRate = 48000;
constexpr int kSoundFrames = 1600;  // a block per picture

std::vector<uint8_t> Picture(int index, int width = kWidth, int height = kHeight)
{
    std::vector<uint8_t> bytes(size_t(width) * height * 3);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + size_t(index) * 31);
    return bytes;
}

std::vector<uint8_t> SoundBlock(int index)
{
    std::vector<uint8_t> bytes(size_t(kSoundFrames) * 4);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 3 + size_t(index) * 17);
    return bytes;
}

// The durations the video data callback hands over at `rate` in 3000: the
// fraction of a frame carried to the next.
std::vector<int64_t> CarriedDurations(double rate, int count)
{
    std::vector<int64_t> durations;
    const double ideal = kSourceScale / rate;
    double carry = 0;
    for (int i = 0; i < count; ++i) {
        const double whole = std::floor(ideal);
        const double fraction = ideal - whole + carry;
        carry = fraction - std::floor(fraction);
        durations.push_back(int64_t(whole) + int64_t(fraction));
    }
    return durations;
}

// Counts the writer's steps, which come from the run's thread and from the
// thread that flushes checkpoints.
struct Progress {
    std::atomic<int> pictures{0};  // written
    // Handed to the writer: a kill may land after a picture is in the file
    // and before its write returns.
    std::atomic<int> handed{0};
    std::atomic<int> described{0};  // in the movie once the last visible write is done
    std::atomic<int> pending{0};
    // The fragments written: where each starts and ends, the pictures it
    // makes visible, and the media data atom it follows (once its hidden
    // size is written), which its visible write sizes.
    static constexpr int kMaxFragments = 256;
    std::atomic<uint64_t> fragmentAt[kMaxFragments];
    std::atomic<uint64_t> fragmentEnd[kMaxFragments];
    std::atomic<uint64_t> fragmentAtom[kMaxFragments];
    std::atomic<int> fragmentPictures[kMaxFragments];
    std::atomic<int> fragments{0};
    std::atomic<int> checkpoints{0};      // fragments made visible
    std::atomic<uint64_t> visibleEnd{0};  // where the last fragment shown ends
    std::vector<uint64_t> offsets;        // of the pictures (the run's thread only)
};

struct KillPlan {
    bool active = false;
    MovieWriteStep step = MovieWriteStep::Samples;
    int occurrence = 0;     // the how-manyth write of that step, during the run or during the close
    bool midWrite = false;  // half of the bytes written first
    bool inTheClose = false;
};

Progress* gProgress = nullptr;  // shared with the parent when in a child
KillPlan gPlan;
std::atomic<int> gSeen{0};
std::atomic<bool> gClosing{false};  // the final movie header has been written
bool gPictureNext = false;

void Hook(MovieWriteStep step, int descriptor, uint64_t offset, const uint8_t* bytes, size_t size)
{
    if (step == MovieWriteStep::FinalMovie) gClosing = true;
    if (!gProgress) return;
    // A flush or the final header comes only once the fragment shown
    // before it is in the file.
    if (step == MovieWriteStep::Flush || step == MovieWriteStep::FinalMovie)
        gProgress->described = gProgress->pending.load();
    if (step == MovieWriteStep::Fragment && size > 16) {
        const int index = gProgress->fragments.load();
        if (index < Progress::kMaxFragments) {
            gProgress->fragmentAt[index] = offset;
            gProgress->fragmentEnd[index] = offset + size;
            gProgress->fragmentAtom[index] = UINT64_MAX;
            // A picture being written is in the fragment its write made due.
            gProgress->fragmentPictures[index] = gProgress->pictures.load() + (gPictureNext ? 1 : 0);
            gProgress->fragments = index + 1;
        }
    }
    if (step == MovieWriteStep::HiddenSize) {  // the size of the atom that a fragment follows
        uint64_t atomSize = 0;
        for (int i = 0; i < 8; ++i) atomSize = atomSize << 8 | bytes[i];
        for (int i = 0; i < gProgress->fragments.load(); ++i)
            if (gProgress->fragmentAt[i].load() == offset - 8 + atomSize) gProgress->fragmentAtom[i] = offset - 8;
    }
    if (gPlan.active && step == gPlan.step && gPlan.inTheClose == gClosing && ++gSeen == gPlan.occurrence) {
        if (gPlan.midWrite && bytes) (void)!pwrite(descriptor, bytes, size / 2, off_t(offset));
        raise(SIGKILL);
    }
    if (step == MovieWriteStep::Samples && gPictureNext) gProgress->offsets.push_back(offset);
    if (step == MovieWriteStep::FragmentVisible) {
        for (int i = 0; i < gProgress->fragments.load(); ++i)
            if (gProgress->fragmentAtom[i].load() == offset) {
                gProgress->pending = gProgress->fragmentPictures[i].load();
                gProgress->visibleEnd = gProgress->fragmentEnd[i].load();
            }
        ++gProgress->checkpoints;
    }
    if (step == MovieWriteStep::FinalVisible) gProgress->pending = gProgress->pictures.load();
}

// Time passes only when the test says.
class TestClock : public platform::ClockSeam {
public:
    int64_t nowMicroseconds() override { return now; }
    int64_t now = 0;
};

struct HookScope {
    explicit HookScope(Progress* progress)
    {
        gProgress = progress;
        gSeen = 0;
        gClosing = false;
        platform::SetMovieWriteHook(Hook);
        previous = platform::SetClockSeam(&clock);
    }
    ~HookScope()
    {
        platform::SetMovieWriteHook(nullptr);
        platform::SetClockSeam(previous);
        gProgress = nullptr;
        gPlan = KillPlan();
    }
    TestClock clock;
    platform::ClockSeam* previous = nullptr;
};

struct MovieShape {
    int pictures = 100;
    double rate = 30000.0 / 1001;
    bool rateGiven = true;  // the source's own rate, as the plug-in registers it; else guessed from a duration
    bool sound = true;
    int width = kWidth, height = kHeight;
    int64_t microsecondsPerPicture = 10000;  // of the test clock
    bool close = true;
    int pace = 0;  // real microseconds between pictures, for a copy to catch up
    void (*beforeClose)() = nullptr;
};

// Writes `shape` through the writer as the export run does; the status of
// the first write refused, or of the close.
OSErr WriteMovie(const std::string& path, const MovieShape& shape, TestClock* clock, Progress* progress)
{
    platform::VideoTrackFormat format;
    format.sourceWidth = format.width = shape.width;
    format.sourceHeight = format.height = shape.height;
    format.timeScale = kSourceScale;
    format.hasColour = true;
    format.colour = {5, 1, 1};
    const std::vector<int64_t> durations = CarriedDurations(shape.rate, shape.pictures);
    // As the run has it: the source's rate, or a guess from a duration.
    format.frameRate = shape.rateGiven ? shape.rate : double(kSourceScale) / double(durations[0]);
    platform::VideoEncoder encoder;
    OSErr status = encoder.open(*platform::FindVideoCodec(k24BGRPixelFormat), format);
    platform::MovieWriter writer;
    int video = -1, audio = -1;
    std::remove(path.c_str());  // as the plug-in does: the writer creates a new file
    if (status == noErr) status = writer.openOutput(path);
    platform::VideoSampleFormat samples;
    if (status == noErr) status = platform::DescribeEncoderSamples(encoder, &samples);
    if (status == noErr)
        status = writer.addVideoStream(samples, kSourceScale, format.frameRate, shape.rateGiven, &video);
    if (status == noErr && shape.sound) status = writer.addAudioStream(2, kSampleRate, &audio);
    if (status == noErr) status = writer.writeHeader(2.2);
    int64_t time = 0;
    for (int i = 0; status == noErr && i < shape.pictures; ++i) {
        if (shape.sound) {
            const std::vector<uint8_t> block = SoundBlock(i);
            status = writer.writeAudioBlock(audio, block.data(), kSoundFrames, int64_t(i) * kSoundFrames);
            if (status != noErr) break;
        }
        const std::vector<uint8_t> picture = Picture(i, shape.width, shape.height);
        gPictureNext = true;
        if (progress) ++progress->handed;
        status = writer.writeVideoSample(video, picture.data(), picture.size(), time, durations[size_t(i)]);
        gPictureNext = false;
        if (status == noErr && progress) ++progress->pictures;
        time += durations[size_t(i)];
        clock->now += shape.microsecondsPerPicture;
        if (shape.pace > 0) usleep(useconds_t(shape.pace));
    }
    if (!shape.close) return status;
    if (shape.beforeClose) shape.beforeClose();
    const OSErr closed = writer.finish();
    return status != noErr ? status : closed;
}

// What a movie read back holds against what was written: the first
// `pictures` pictures and their sound blocks, in order, at their times.
void ExpectWrittenPrefix(const ReadMovie& movie, int minimum, int maximum, const MovieShape& shape)
{
    ASSERT_TRUE(movie.opened);
    const ReadStream* video = movie.of(AVMEDIA_TYPE_VIDEO);
    const int count = video ? int(video->packets.size()) : 0;
    EXPECT_GE(count, minimum);
    EXPECT_LE(count, maximum);
    if (!video) return;
    const std::vector<int64_t> durations = CarriedDurations(shape.rate, shape.pictures);
    int64_t sourceTime = 0;
    for (int i = 0; i < count; ++i) {
        EXPECT_EQ(video->packets[size_t(i)].bytes, Picture(i, shape.width, shape.height)) << "picture " << i;
        EXPECT_TRUE(SameTimeline(video->packets[size_t(i)].pts, video->timeBase, sourceTime, kSourceScale))
            << "picture " << i;
        sourceTime += durations[size_t(i)];
    }
    const ReadStream* audio = movie.of(AVMEDIA_TYPE_AUDIO);
    if (!shape.sound || !audio) return;
    std::vector<uint8_t> sound;
    for (const ReadPacket& packet : audio->packets) sound.insert(sound.end(), packet.bytes.begin(), packet.bytes.end());
    for (size_t i = 0; i * kSoundFrames * 4 < sound.size(); ++i) {
        const std::vector<uint8_t> block = SoundBlock(int(i));
        const size_t length = std::min(block.size(), sound.size() - i * block.size());
        EXPECT_TRUE(std::equal(block.begin(), block.begin() + long(length), sound.begin() + long(i * block.size())))
            << "sound block " << i;
    }
}

std::vector<uint8_t> ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes, size_t size)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(size));
}

// Progress that a forked child shares with its parent, unmapped with it.
class SharedProgress {
public:
    SharedProgress()
    {
        void* memory = mmap(nullptr, sizeof(Progress), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        progress_ = memory == MAP_FAILED ? nullptr : new (memory) Progress();
    }
    ~SharedProgress()
    {
        if (progress_) munmap(progress_, sizeof(Progress));
    }
    SharedProgress(const SharedProgress&) = delete;
    SharedProgress& operator=(const SharedProgress&) = delete;
    Progress* get() const { return progress_; }

private:
    Progress* progress_ = nullptr;
};

// Runs `body` in a child that the parent kills after
// `killAfterMicroseconds`, wherever it is then.
template <typename Body>
void RunChildKilledAfter(Body body, int killAfterMicroseconds)
{
    const pid_t child = fork();
    if (child == 0) {
        body();
        _exit(0);
    }
    usleep(useconds_t(killAfterMicroseconds));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

class MovieSurvival : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(folder.path().empty()); }
    ScratchFolder folder;
};

// The cases that write in a forked child are named *InAChild, for
// ThreadSanitizer to leave out.
class MovieSurvivalInAChild : public MovieSurvival {};

TEST_F(MovieSurvival, EverySampleIsWhereAndWhenItWasWritten)
{
    Progress progress;
    HookScope scope(&progress);
    const std::string path = folder / "whole.mov";
    MovieShape shape;
    ASSERT_EQ(WriteMovie(path, shape, &scope.clock, &progress), noErr);
    EXPECT_GE(progress.checkpoints, 3);  // 3.3 s of media
    const ReadMovie movie = ReadMovieFile(path);
    ExpectWrittenPrefix(movie, shape.pictures, shape.pictures, shape);
    const ReadStream* video = movie.of(AVMEDIA_TYPE_VIDEO);
    ASSERT_NE(video, nullptr);
    ASSERT_EQ(progress.offsets.size(), size_t(shape.pictures));
    for (size_t i = 0; i < video->packets.size(); ++i) {
        EXPECT_EQ(video->packets[i].position, int64_t(progress.offsets[i])) << "picture " << i;
        EXPECT_EQ(video->packets[i].bytes.size(), size_t(kWidth * kHeight * 3));
    }
    // The standard layout: one media data atom, then one movie header.
    const std::vector<uint8_t> file = ReadBytes(path);
    EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 12), "ftypqt  ");
    EXPECT_EQ(std::string(file.begin() + 28, file.begin() + 36), std::string("\0\0\0\1mdat", 8));
    uint64_t mediaSize = 0;
    for (int i = 0; i < 8; ++i) mediaSize = mediaSize << 8 | file[36 + size_t(i)];
    EXPECT_EQ(std::string(file.begin() + long(28 + mediaSize) + 4, file.begin() + long(28 + mediaSize) + 8), "moov");
    EXPECT_EQ(file.size(), 28 + mediaSize +
                               ((uint64_t(file[28 + mediaSize]) << 24) | (uint64_t(file[29 + mediaSize]) << 16) |
                                (uint64_t(file[30 + mediaSize]) << 8) | file[31 + mediaSize]));
    const ReadStream* audio = movie.of(AVMEDIA_TYPE_AUDIO);
    ASSERT_NE(audio, nullptr);
    EXPECT_EQ(audio->tag, "sowt");
    EXPECT_EQ(video->tag, "24BG");
}

// A frame rate the editors read as constant: every sample one frame in a
// time scale that holds the rate exactly, on the source's timeline. The
// source's own rate decides it for a clip of any length; a rate guessed
// from a duration is settled by the first half-second of pictures.
TEST_F(MovieSurvival, TheVideoTrackHasAConstantRate)
{
    struct Case {
        double rate;
        int pictures;
        bool rateGiven;
        int scale;
        int64_t frame;
    };
    const Case cases[] = {
        {30000.0 / 1001, 75, true, 30000, 1001},
        {24000.0 / 1001, 75, true, 24000, 1001},
        {25, 75, true, 3000, 120},
        {30, 75, true, 30000, 1000},
        {30000.0 / 1001, 10, true, 30000, 1001},
        {30000.0 / 1001, 1, true, 30000, 1001},
        {24000.0 / 1001, 5, true, 24000, 1001},
        {30, 3, true, 30000, 1000},
        {12.5, 4, true, 3000, 240},
        {float(30000.0 / 1001), 10, true, 30000, 1001},
        {30000.0 / 1001, 75, false, 30000, 1001},
        {25, 75, false, 3000, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rate << " fps, " << c.pictures << " pictures"
                                        << (c.rateGiven ? "" : ", the rate guessed"));
        Progress progress;
        HookScope scope(&progress);
        const std::string path = folder / "rate.mov";
        MovieShape shape;
        shape.rate = c.rate;
        shape.pictures = c.pictures;
        shape.rateGiven = c.rateGiven;
        ASSERT_EQ(WriteMovie(path, shape, &scope.clock, &progress), noErr);
        const ReadMovie movie = ReadMovieFile(path);
        ExpectWrittenPrefix(movie, shape.pictures, shape.pictures, shape);
        const ReadStream* video = movie.of(AVMEDIA_TYPE_VIDEO);
        ASSERT_NE(video, nullptr);
        EXPECT_EQ(video->timeBase.den, c.scale);
        for (size_t i = 0; i < video->packets.size(); ++i) {
            EXPECT_EQ(video->packets[i].pts, int64_t(i) * c.frame) << "picture " << i;
            EXPECT_EQ(video->packets[i].duration, c.frame) << "picture " << i;
        }
    }
}

// Half a second of wall time makes a checkpoint even when less than half a
// second of media has come; less does not.
TEST_F(MovieSurvival, HalfASecondOfWallTimeMakesACheckpoint)
{
    for (int64_t perPicture : {int64_t(400000), int64_t(1000)}) {
        Progress progress;
        HookScope scope(&progress);
        MovieShape shape;
        shape.pictures = 6;  // 0.2 s of media
        shape.microsecondsPerPicture = perPicture;
        shape.close = false;
        ASSERT_EQ(WriteMovie(folder / "slow.mov", shape, &scope.clock, &progress), noErr);
        EXPECT_EQ(progress.checkpoints > 0, perPicture == 400000) << perPicture;
    }
}

// Each kill in a forked child; the movie it leaves holds at least every
// picture of its last visible checkpoint, and nothing but what was written.
TEST_F(MovieSurvivalInAChild, AKillAtAnyPointLeavesTheMovieOfTheLastCheckpoint)
{
    struct Case {
        const char* what;
        KillPlan plan;
        bool complete;  // every picture survives
    };
    // 100 pictures with their sound: a checkpoint every 14 pictures.
    const Case cases[] = {
        {"between two writes", {true, MovieWriteStep::Samples, 61, false, false}, false},
        {"inside a sample", {true, MovieWriteStep::Samples, 121, true, false}, false},
        {"inside a fragment", {true, MovieWriteStep::Fragment, 3, true, false}, false},
        {"inside the hidden size of a fragment's atom", {true, MovieWriteStep::HiddenSize, 2, true, false}, false},
        {"before a checkpoint's first flush", {true, MovieWriteStep::Flush, 4, false, false}, false},
        {"inside the write that shows a fragment", {true, MovieWriteStep::FragmentVisible, 2, true, false}, false},
        {"before a checkpoint's second flush", {true, MovieWriteStep::Flush, 5, false, false}, false},
        {"right after a fragment was shown", {true, MovieWriteStep::Samples, 64, false, false}, false},
        {"inside the final movie header", {true, MovieWriteStep::FinalMovie, 1, true, true}, false},
        {"inside the hidden size of the final atom", {true, MovieWriteStep::HiddenSize, 2, true, true}, false},
        {"before the flush of the close", {true, MovieWriteStep::Flush, 1, false, true}, false},
        {"inside the write that shows the last fragment",
         {true, MovieWriteStep::FragmentVisible, 1, true, true},
         false},
        {"inside the write that shows the final header", {true, MovieWriteStep::FinalVisible, 1, true, true}, true},
        {"before the last flush of the close", {true, MovieWriteStep::Flush, 2, false, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SharedProgress shared;
        Progress* progress = shared.get();
        ASSERT_NE(progress, nullptr);
        const std::string path = folder / "killed.mov";
        MovieShape shape;
        const ChildOutcome outcome = RunInChild(ChildLimits{}, [&] {
            HookScope scope(progress);
            gPlan = c.plan;
            WriteMovie(path, shape, &scope.clock, progress);
            return std::string("the kill point was not reached");
        });
        EXPECT_EQ(outcome.exitCode, 128 + SIGKILL) << outcome.report;
        const int described = progress->described;
        ExpectWrittenPrefix(ReadMovieFile(path), c.complete ? shape.pictures : described, progress->handed, shape);
        // The samples since the last checkpoint, and those whose checkpoint
        // is still being flushed: less than a second.
        EXPECT_LE((progress->pictures - described) / shape.rate, 1.0) << "more than a second of pictures lost";
    }
}

TEST_F(MovieSurvivalInAChild, AKillAtRandomTimesLeavesAMovie)
{
    std::mt19937 random(20261224);
    for (int round = 0; round < 6; ++round) {
        SharedProgress shared;
        Progress* progress = shared.get();
        ASSERT_NE(progress, nullptr);
        const std::string path = folder / "random.mov";
        std::remove(path.c_str());
        MovieShape shape;
        shape.pictures = 2000;
        const int after = int(random() % 40000);
        RunChildKilledAfter(
            [&] {
                HookScope scope(progress);
                WriteMovie(path, shape, &scope.clock, progress);
            },
            after);
        SCOPED_TRACE(after);
        struct stat info;
        // Killed before its first header, the file holds nothing yet.
        if (stat(path.c_str(), &info) == 0 && info.st_size >= 2048)
            ExpectWrittenPrefix(ReadMovieFile(path), progress->described, progress->handed, shape);
    }
}

// A power cut leaves what the disk holds: a copy of the file taken while
// the writer runs, and every length a file may be cut to.
TEST_F(MovieSurvivalInAChild, ACopyTakenWhileTheWriterRunsIsAMovie)
{
    SharedProgress shared;
    Progress* progress = shared.get();
    ASSERT_NE(progress, nullptr);
    const std::string path = folder / "running.mov";
    MovieShape shape;
    shape.pictures = 3000;
    shape.pace = 300;
    const pid_t child = fork();
    if (child == 0) {
        HookScope scope(progress);
        WriteMovie(path, shape, &scope.clock, progress);
        _exit(0);
    }
    int copies = 0;
    for (int i = 0; i < 200 && waitpid(child, nullptr, WNOHANG) == 0; ++i) {
        usleep(5000);
        const std::vector<uint8_t> bytes = ReadBytes(path);
        if (bytes.size() < 2048) continue;
        const int written = progress->handed;
        const std::string copy = folder / "copy.mov";
        WriteBytes(copy, bytes, bytes.size());
        SCOPED_TRACE(bytes.size());
        ExpectWrittenPrefix(ReadMovieFile(copy), 0, written, shape);
        ++copies;
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_GT(copies, 0);
}

TEST_F(MovieSurvivalInAChild, AFileCutShortAnywhereOpensWithItsCheckpoints)
{
    // The file as the last checkpoint of a run leaves it: stopped before
    // its final header.
    SharedProgress shared;
    Progress* progress = shared.get();
    ASSERT_NE(progress, nullptr);
    const std::string path = folder / "cut.mov";
    MovieShape shape;
    const ChildOutcome outcome = RunInChild(ChildLimits{}, [&] {
        HookScope scope(progress);
        gPlan = {true, MovieWriteStep::FinalMovie, 1, false, true};
        WriteMovie(path, shape, &scope.clock, progress);
        return std::string("the close was reached");
    });
    ASSERT_EQ(outcome.exitCode, 128 + SIGKILL) << outcome.report;
    const std::vector<uint8_t> file = ReadBytes(path);
    const int described = progress->described;
    ASSERT_GT(described, 60);
    ExpectWrittenPrefix(ReadMovieFile(path), described, described, shape);
    // A power cut loses at most what was written after the last flush:
    // every cut behind the last visible checkpoint opens with all of it; a
    // cut before it, which only a damaged disk makes, opens with fewer
    // pictures or not at all, and never shows anything not written.
    const uint64_t lastCheckpointEnd = progress->visibleEnd;
    ASSERT_GT(lastCheckpointEnd, 0u);
    const std::string cut = folder / "short.mov";
    for (size_t size = 2048; size < file.size(); size += 997) {
        WriteBytes(cut, file, size);
        SCOPED_TRACE(size);
        const ReadMovie movie = ReadMovieFile(cut);
        if (size >= lastCheckpointEnd)
            ExpectWrittenPrefix(movie, described, described, shape);
        else if (movie.opened)
            ExpectWrittenPrefix(movie, 0, described, shape);
    }
}

// The writes and flushes of a run in the order the disk was asked for
// them, for replaying a power cut at any point.
struct LoggedStep {
    std::thread::id thread;
    MovieWriteStep step;
    uint64_t offset;
    std::vector<uint8_t> bytes;  // none for a flush
    bool picture;                // a picture's sample
};

class WriteLog {
public:
    void record(MovieWriteStep step, uint64_t offset, const uint8_t* bytes, size_t size)
    {
        const std::thread::id thread = std::this_thread::get_id();
        // Samples come from the run's thread only, which alone sets the flag.
        const bool picture = step == MovieWriteStep::Samples && gPictureNext;
        std::unique_lock<std::mutex> lock(mutex_);
        steps_.push_back(
            LoggedStep{thread, step, offset, std::vector<uint8_t>(bytes, bytes + (bytes ? size : 0)), picture});
        if (step == MovieWriteStep::HiddenSize) {
            ++hiddenSizes_;
            changed_.notify_all();
        }
        // The disk is slow: the first flush of the n-th checkpoint returns
        // only once the run has written the next checkpoint's fragment and
        // its hidden size, and waits, which is when a power cut loses most.
        if (step == MovieWriteStep::Flush && thread != runThread_ && ++flusherFlushes_[thread] % 2 == 1) {
            const int checkpoint = ++checkpoints_;
            changed_.wait(lock, [&] { return hiddenSizes_ > checkpoint || closing_; });
        }
    }
    void closing()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        changed_.notify_all();
    }
    void setRunThread() { runThread_ = std::this_thread::get_id(); }
    const std::vector<LoggedStep>& steps() const { return steps_; }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<LoggedStep> steps_;
    std::thread::id runThread_;
    std::map<std::thread::id, int> flusherFlushes_;
    int checkpoints_ = 0;
    int hiddenSizes_ = 0;
    bool closing_ = false;
};

WriteLog* gLog = nullptr;

void LoggingHook(MovieWriteStep step, int, uint64_t offset, const uint8_t* bytes, size_t size)
{
    if (gLog) gLog->record(step, offset, bytes, size);
}

void LogClosing()
{
    if (gLog) gLog->closing();
}

// The file a power cut leaves when the disk had been asked for the first
// `cut` steps of `log`: what a finished flush covered is there; of every
// other write, each 512-byte sector keeps its part of the writes in order
// up to a random point, and the file's length lies anywhere from what the
// flush covered to the last part kept.
class PowerCut {
public:
    explicit PowerCut(const std::vector<LoggedStep>& log) : log_(log)
    {
        std::map<std::thread::id, size_t> last;
        next_.assign(log.size(), log.size());
        for (size_t i = 0; i < log.size(); ++i) {
            const auto found = last.find(log[i].thread);
            if (found != last.end()) next_[found->second] = i;
            last[log[i].thread] = i;
        }
    }

    // The latest flush started before `cut` that returned before it; none
    // when log.size().
    size_t lastFinishedFlush(size_t cut) const
    {
        size_t latest = log_.size();
        for (size_t i = 0; i < cut; ++i)
            if (log_[i].step == MovieWriteStep::Flush)
                for (size_t j = next_[i]; j < cut; j = next_[j])
                    if (log_[j].step == MovieWriteStep::Flushed) {
                        latest = i;
                        break;
                    }
        return latest;
    }

    // A write before `flush` that had returned when it started: on its
    // thread, or followed by another step of its thread before the flush.
    bool covered(size_t write, size_t flush) const
    {
        return flush < log_.size() && write < flush &&
               (log_[write].thread == log_[flush].thread || next_[write] < flush);
    }

    std::vector<uint8_t> file(size_t cut, std::mt19937& random) const
    {
        const size_t flush = lastFinishedFlush(cut);
        std::vector<uint8_t> image;
        uint64_t durableEnd = 0;
        std::map<uint64_t, std::vector<size_t>> inFlight;  // by sector: the writes that touch it
        for (size_t i = 0; i < cut; ++i) {
            const LoggedStep& step = log_[i];
            if (step.bytes.empty()) continue;
            if (covered(i, flush)) {
                apply(image, step.offset, step.bytes.data(), step.bytes.size());
                durableEnd = std::max(durableEnd, step.offset + step.bytes.size());
                continue;
            }
            for (uint64_t sector = step.offset / kSector; sector * kSector < step.offset + step.bytes.size(); ++sector)
                inFlight[sector].push_back(i);
        }
        uint64_t keptEnd = durableEnd;
        for (const auto& [sector, writes] : inFlight) {
            const size_t kept = random() % (writes.size() + 1);
            for (size_t k = 0; k < kept; ++k) {
                const LoggedStep& step = log_[writes[k]];
                const uint64_t from = std::max(step.offset, sector * kSector);
                const uint64_t to = std::min(step.offset + step.bytes.size(), (sector + 1) * kSector);
                apply(image, from, step.bytes.data() + (from - step.offset), size_t(to - from));
                keptEnd = std::max(keptEnd, to);
            }
        }
        const uint64_t length = durableEnd + (keptEnd > durableEnd ? random() % (keptEnd - durableEnd + 1) : 0);
        image.resize(size_t(length));
        return image;
    }

    int picturesBefore(size_t cut) const
    {
        int pictures = 0;
        for (size_t i = 0; i < cut; ++i) pictures += log_[i].picture;
        return pictures;
    }
    int soundBlocksBefore(size_t cut) const
    {
        int blocks = 0;
        for (size_t i = 0; i < cut; ++i) blocks += log_[i].step == MovieWriteStep::Samples && !log_[i].picture;
        return blocks;
    }

private:
    static constexpr uint64_t kSector = 512;

    static void apply(std::vector<uint8_t>& image, uint64_t offset, const uint8_t* bytes, size_t size)
    {
        if (image.size() < offset + size) image.resize(size_t(offset + size));
        std::memcpy(image.data() + offset, bytes, size);
    }

    const std::vector<LoggedStep>& log_;
    std::vector<size_t> next_;  // the next step of the same thread; log.size() for none
};

void ExpectEveryPowerCutLosesLessThanASecond(const std::vector<LoggedStep>& steps, const MovieShape& shape,
                                             const std::string& copy)
{
    // What shows a fragment or the final header is one 8-byte write inside
    // one sector, so that no disk keeps a part of it that points at nothing.
    int finalVisible = 0;
    for (const LoggedStep& step : steps) {
        if (step.step != MovieWriteStep::FragmentVisible && step.step != MovieWriteStep::FinalVisible) continue;
        finalVisible += step.step == MovieWriteStep::FinalVisible;
        EXPECT_EQ(step.bytes.size(), 8u) << "at " << step.offset;
        EXPECT_EQ(step.offset / 512, (step.offset + 7) / 512) << "at " << step.offset;
    }
    EXPECT_EQ(finalVisible, 1);
    const PowerCut cuts(steps);
    std::mt19937 random(20270101);
    int movies = 0;
    for (size_t cut = 0; cut <= steps.size(); ++cut) {
        if (cuts.lastFinishedFlush(cut) == steps.size()) continue;  // the first header may not be on the disk yet
        const bool closed = cut == steps.size();
        for (int round = 0; round < (closed ? 1 : 2); ++round) {
            const std::vector<uint8_t> file = cuts.file(cut, random);
            WriteBytes(copy, file, file.size());
            SCOPED_TRACE(testing::Message()
                         << "cut before step " << cut << " of " << steps.size() << ", " << file.size() << " bytes");
            const ReadMovie movie = ReadMovieFile(copy);
            const int written = cuts.picturesBefore(cut);
            ExpectWrittenPrefix(movie, closed ? shape.pictures : 0, written, shape);
            const ReadStream* video = movie.of(AVMEDIA_TYPE_VIDEO);
            const int held = video ? int(video->packets.size()) : 0;
            EXPECT_LE((written - held) / shape.rate, 1.0) << held << " of " << written << " pictures";
            size_t soundBytes = 0;
            if (const ReadStream* audio = movie.of(AVMEDIA_TYPE_AUDIO))
                for (const ReadPacket& packet : audio->packets) soundBytes += packet.bytes.size();
            const double soundLost =
                double(cuts.soundBlocksBefore(cut)) * kSoundFrames / kSampleRate - double(soundBytes) / 4 / kSampleRate;
            EXPECT_LE(soundLost, 1.0);
            ++movies;
        }
    }
    EXPECT_GT(movies, 200);
}

// A power cut at every step of a run whose disk is slow, each sector
// keeping its unflushed writes only up to a random point: once the first
// header is on the disk the file is a movie of what was written, which has
// lost less than a second of pictures and of sound; once the close's last
// flush has returned it holds everything.
TEST_F(MovieSurvival, APowerCutThatKeepsEachSectorsWritesUpToAPointLosesLessThanASecond)
{
    for (const bool sound : {true, false}) {
        SCOPED_TRACE(sound ? "pictures and sound" : "pictures alone");
        WriteLog log;
        log.setRunThread();
        gLog = &log;
        platform::SetMovieWriteHook(LoggingHook);
        TestClock clock;
        platform::ClockSeam* previous = platform::SetClockSeam(&clock);
        MovieShape shape;
        shape.pictures = 120;
        shape.sound = sound;
        shape.beforeClose = LogClosing;
        const std::string path = folder / "logged.mov";
        const OSErr status = WriteMovie(path, shape, &clock, nullptr);
        platform::SetClockSeam(previous);
        platform::SetMovieWriteHook(nullptr);
        gLog = nullptr;
        ASSERT_EQ(status, noErr);
        ExpectEveryPowerCutLosesLessThanASecond(log.steps(), shape, folder / "cut.mov");
    }
}

// The disk fills up at 2 MB of the file (the failing disk, in a process of
// its own).
TEST_F(MovieSurvival, AFullDiskKeepsEveryPictureThatFitted)
{
    if (!failingdisk::Active()) return failingdisk::ExpectPassesUnderFault("full-from@2097152", "full.mov");
    Progress progress;
    HookScope scope(&progress);
    MovieShape shape;
    shape.width = 320;
    shape.height = 240;
    shape.pictures = 40;  // 9 MB
    const std::string path = folder / "full.mov";
    EXPECT_EQ(WriteMovie(path, shape, &scope.clock, &progress), dskFulErr);
    EXPECT_GT(progress.pictures, 3);
    EXPECT_LT(progress.pictures, shape.pictures);
    ExpectWrittenPrefix(ReadMovieFile(path), progress.pictures, progress.pictures, shape);
}

}  // namespace
