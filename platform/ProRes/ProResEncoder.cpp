#include "platform/ProRes/ProResEncoder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <numeric>

#include "platform/ProRes/ProResBitWriter.h"
#include "platform/ProRes/ProResColour.h"
#include "platform/ProRes/ProResEntropy.h"
#include "platform/ProRes/ProResInput.h"
#include "platform/ProRes/ProResQuantiser.h"
#include "platform/ProRes/ProResRateControl.h"
#include "platform/ProRes/ProResWorkers.h"

namespace platform {
namespace prores {

namespace {

constexpr int kMacroblock = 16;
constexpr int kSliceMacroblocks = 8;
constexpr int kFrameHeaderBytes = 148;
constexpr int kPictureHeaderBytes = 8;
constexpr int kSliceHeaderBytes = 6;
constexpr size_t kMaxSliceBytes = 65535;  // the slice table's and the plane sizes' field
// Frame size field, 'icpf', frame header, picture header.
constexpr size_t kFrameFixedBytes = 8 + kFrameHeaderBytes + kPictureHeaderBytes;
// A slice's bytes outside its coefficient data: its entry in the slice table and its header.
constexpr size_t kSliceOverheadBytes = 2 + kSliceHeaderBytes;
// Set aside from the slices' budget for estimates that fall short: the
// corrections learnt keep the frame's estimate within a few tenths of a
// percent, and the fit's rounds take back the rest, so that a frame at its
// budget leaves little of it unspent.
constexpr double kBudgetReserve = 0.006;
// One slice in this many codes the quantiser of a frame without
// corrections once more, to learn how far the estimates are off before
// the frame is coded.
constexpr int kCalibrationStride = 4;
constexpr int kCalibrationRounds = 4;
// Rounds of coding the slices that overran their estimates most one step
// coarser, each aiming at what the rounds before it saved of what they
// meant to; then, if the frame still does not fit, the largest slices at
// the coarsest quantiser, as many as it takes.
constexpr int kFitRounds = 8;
// A frame of at most this many slices spends what its plan left over: the
// estimates' errors do not average out over so few slices, and one step of
// a slice's quantiser is a large share of the frame. Each round codes the
// slices one index finer and keeps, slice by slice in order, the codes
// that still fit.
constexpr size_t kRefineSlices = 64;
constexpr int kRefineRounds = 12;
// The refining's last step past index 1: the finest scale with its AC
// levels rounded at the midpoint, which costs more than the plan's index 1
// but, with bytes to spare, is the picture nearest the source. Coded as
// index 1.
constexpr int kRoundedFinestIndex = 0;
// At the finest scale a full-chroma slice whose chroma has an edge (an AC
// level this large: bars, patches) rounds its chroma AC levels as the
// coarser scales do. Rounding towards zero saves little there, where the
// levels are few and large, and leaves every one short by up to a step:
// 2 to 2.5 dB of the picture for 0.2% of its bytes. Smooth chroma keeps
// rounding towards zero, where that saves most.
constexpr uint32_t kChromaEdgeLevel = 32;
// Which planes keep their slope at the finest scale (ProResQuantiser.h),
// by the source's depth. An 8-bit source's chroma climbs in whole 8-bit
// codes, 4 or 16 of the movie's, brought to the movie's layout by
// interpolation: keeping its slope bought no Y' and little of the other
// planes (0.1 dB for 0.9% of the bytes of a 4444 ramp from 8-bit 4:2:0,
// nothing at HQ), where a 10-bit source's shallow ramps need it. Luma
// keeps it where a source code is at most 4 of the movie's: 8-bit luma
// in 12 bits climbs in steps of 16, against which a quarter of the finest
// step is little (0.1 dB of Y' for 0.9% of the bytes of that ramp from
// planes; 0.3 dB for 0.4% of a ramp from BGR, still 3 dB above prores_ks).
constexpr int kShallowSourceBits = 8;
constexpr int kSlopeCodesOfLuma = 4;
// The crew's jobs over slices that are quick each: the estimates ahead and
// the frame's assembly.
constexpr size_t kSlicesAJob = 64;
// The first code's jobs: the next frame's plan waits for the last of them,
// so they are short, half a row of 1920 pixels.
constexpr size_t kSlicesACodeJob = 8;

struct Slice {
    int mbX;
    int mbY;
    int mbCount;
};

// The slices of one macroblock row: eight macroblocks each, then at the
// right edge halves as the remaining width needs (4, 2, 1).
template <typename Visit>
void SlicesOfRow(int mbWidth, Visit visit)
{
    int width = kSliceMacroblocks;
    for (int mbX = 0; mbX < mbWidth; mbX += width) {
        while (mbWidth - mbX < width) width /= 2;
        visit(mbX, width);
    }
}

std::vector<Slice> SlicesOfPicture(int mbWidth, int mbHeight, std::vector<int>* firstOfRow)
{
    std::vector<Slice> slices;
    firstOfRow->clear();
    for (int mbY = 0; mbY < mbHeight; ++mbY) {
        firstOfRow->push_back(int(slices.size()));
        SlicesOfRow(mbWidth, [&](int mbX, int width) { slices.push_back(Slice{mbX, mbY, width}); });
    }
    firstOfRow->push_back(int(slices.size()));
    return slices;
}

int MacroblocksOf(int samples)
{
    return (samples + kMacroblock - 1) / kMacroblock;
}

// The bytes of a frame outside its slices' coefficient data.
size_t HeaderBytes(int width, int height)
{
    int slicesOfRow = 0;
    SlicesOfRow(MacroblocksOf(width), [&](int, int) { ++slicesOfRow; });
    return kFrameFixedBytes + size_t(slicesOfRow) * size_t(MacroblocksOf(height)) * kSliceOverheadBytes;
}

void PutBe16(uint8_t* out, uint32_t value)
{
    out[0] = uint8_t(value >> 8);
    out[1] = uint8_t(value);
}

void PutBe32(uint8_t* out, uint32_t value)
{
    PutBe16(out, value >> 16);
    PutBe16(out + 2, value);
}

// Smaller frames have more bits a pixel in the published rates: the data
// rate of a frame of up to this many macroblocks, over its share by pixel
// count of the 1920x1080 rate, and the standard frame of that class.
struct SizeTier {
    int macroblocks;
    double factor;
    int width, height;
};
const SizeTier kSizeTiers[] = {{1620, 1.65, 720, 576}, {2700, 1.28, 960, 720}, {6075, 1.13, 1440, 1080}};
const SizeTier kLargest = {0, 1.0, 1920, 1080};

const SizeTier& TierOf(int width, int height)
{
    const int macroblocks = MacroblocksOf(width) * MacroblocksOf(height);
    for (const SizeTier& tier : kSizeTiers)
        if (macroblocks <= tier.macroblocks) return tier;
    return kLargest;
}

int NearestStandardRate(double frameRate)
{
    int nearest = 0;
    for (int i = 1; i < kStandardRateCount; ++i)
        if (std::fabs(kStandardRates[i] - frameRate) < std::fabs(kStandardRates[nearest] - frameRate)) nearest = i;
    return nearest;
}

// The frame's bytes by the published rates alone.
double RateFrameBytes(const ProfileInfo& info, int width, int height, int rate)
{
    for (const PublishedRates& row : info.rates)
        if (row.width == width && row.height == height) return row.mbps[rate] * 1e6 / kStandardRates[rate] / 8;
    const PublishedRates& hd = info.rates[0];
    const double pixels = double(width) * double(height) / (double(hd.width) * double(hd.height));
    return hd.mbps[rate] * 1e6 / kStandardRates[rate] / 8 * pixels * TierOf(width, height).factor;
}

// The coefficient bytes that the rate of the standard frame of a frame's
// size class gives each of its macroblocks.
double MacroblockFloorBytes(const ProfileInfo& info, int width, int height, int rate)
{
    const SizeTier& tier = TierOf(width, height);
    const double macroblocks = double(MacroblocksOf(tier.width)) * double(MacroblocksOf(tier.height));
    return (RateFrameBytes(info, tier.width, tier.height, rate) - double(HeaderBytes(tier.width, tier.height))) /
           macroblocks;
}

}  // namespace

size_t TargetFrameBytes(Profile profile, int width, int height, double frameRate)
{
    if (!(frameRate > 0)) frameRate = 30000.0 / 1001;
    const ProfileInfo& info = InfoOfProfile(profile);
    const int rate = NearestStandardRate(frameRate);
    const double macroblocks = double(MacroblocksOf(width)) * double(MacroblocksOf(height));
    const double floor =
        double(HeaderBytes(width, height)) + macroblocks * MacroblockFloorBytes(info, width, height, rate);
    return size_t(std::max(RateFrameBytes(info, width, height, rate), floor));
}

namespace {

struct CodedSlice {
    uint8_t quantIndex = 0;
    std::vector<uint8_t> bytes;  // header included; none when it did not fit
};

// One frame in flight: its picture until its rows are read, what each pass
// makes of it, and at last its bytes.
struct FrameWork {
    uint64_t number = 0;
    const uint8_t* bgr = nullptr;
    ptrdiff_t rowBytes = 0;
    uint8_t* bgrCopy = nullptr;           // optional: where the caller keeps the picture, packed
    const PictureRows* planes = nullptr;  // or the rows of Y'CbCr planes
    int sourceBits = 8;                   // the picture's depth: BGR's, or the planes'

    // The picture's coefficients, plane by plane, macroblock by macroblock
    // in raster order, each macroblock's blocks in the order they are coded.
    std::vector<int16_t> coefficients[3];
    std::vector<SliceStatistics> sliceStatistics;
    std::vector<SlicePlan> plan;
    std::vector<CodedSlice> coded;
    std::vector<uint8_t> sampled;       // coded[i] holds a calibration code of this frame
    std::vector<uint8_t> rowEstimated;  // the read made the row's estimates ahead
    std::vector<int> rowsToEstimate;
    // Each slice's first code: its bits and their raw estimate.
    std::vector<double> firstMeasured, firstEstimated;
    bool calibrating = false;
    int calibrationRound = 0;

    // The fitting: its rounds so far, the total before the last one, what
    // the last one meant to save and what the rounds saved of what they meant.
    double fitBudget = 0;
    int fitRound = 0;
    int refineRound = 0;
    std::vector<CodedSlice> trial;  // the refining's codes, by recode
    double fitTotal = 0;
    double fitPredicted = 0;
    double fitEfficiency = 1;
    std::vector<std::pair<int, int>> recodes;  // slice, quantiser
    uint64_t recoded = 0;

    std::vector<uint8_t> bytes;
    std::vector<size_t> sliceOffsets;  // where each assembly job's slices go in `bytes`

    // Under the crew's lock.
    bool read = false;       // the picture's rows are converted
    bool estimated = false;  // the slices' estimates ahead are made
    bool finished = false;   // `bytes` holds the frame
    bool waitingToEstimate = false;
    bool waitingToPlan = false;
};

// The crew's order follows the plans that the work leads to. Plan n waits
// for frame n's read and estimates ahead and for frame n - 1's first code,
// whose learning it follows; those go before all that leads to a later
// plan, and frame n - 1's fitting and assembly after them, before frame
// n + 1's read. Of frame n's read and frame n - 1's first code: with three
// or more frames in flight the caller hands over picture n + 1 once picture
// n is read, so the read goes first and the next read keeps the crew at
// work while plan n runs on one thread; with two, picture n + 1 comes once
// frame n - 1 is delivered, after its first code, so the read goes after
// the code and plan n, which waits for the read, comes when the next
// picture is there to read.
constexpr uint64_t kRanksAPlan = 4;
constexpr uint64_t kFinishingStage = 2;  // a frame's fitting and assembly, after the next plan's work

// Each worker's scratch.
struct Scratch {
    std::vector<uint16_t> planes[3];  // 16 converted rows of each plane
    std::vector<int16_t> levels;
    std::vector<uint64_t> mask;
    std::vector<uint8_t> slice;
};

}  // namespace

struct Encoder::State {
    EncoderSettings settings;
    const ProfileInfo* info = nullptr;
    const ProResDsp* dsp = nullptr;
    bool fullChroma = false;
    bool bt709 = true;  // the kernels' matrix; otherwise `matrix`, portably
    ColourMatrix matrix = {};
    int mbWidth = 0, mbHeight = 0;
    int paddedWidth = 0;   // luma samples a row: whole macroblocks
    int chromaWidth = 0;   // chroma samples a row
    int chromaBlocks = 0;  // a macroblock's blocks in each chroma plane
    std::vector<Slice> slices;
    std::vector<int> firstSliceOfRow;
    size_t targetBytes = 0;
    size_t fixedBytes = 0;  // the frame's bytes outside the slices' coefficient data

    std::vector<QuantSteps> lumaSteps, chromaSteps;  // by quantisation index
    QuantSteps flatLumaFinest, flatChromaFinest;     // index 1 without the slope kept
    QuantSteps chromaEdgeFinest;                     // index 1's chroma at an edge: as the coarser scales round
    FinestStepChoice finestChoice;                   // of a slice planned at a finest index above 1
    MagnitudeScale lumaScale, chromaScale;
    BitEstimator estimator;
    // Read by each frame's plan and written by its learning, one frame
    // after the other: a frame plans once the frame before it has learnt.
    std::unique_ptr<RateModel> model;

    std::vector<std::unique_ptr<FrameWork>> frames;  // frame n in frames[n % frames.size()]
    std::vector<Scratch> scratch;
    // Under the crew's lock.
    uint64_t submitted = 0;  // frames handed over
    uint64_t delivered = 0;  // frames handed back
    uint64_t learnt = 0;     // frames whose plan the next frame may follow
    uint64_t planned = 0;    // frames whose plan is made
    // The last plan's finest and coarsest quantiser: where the next frame's
    // estimates are made ahead. Written before `planned` counts the plan.
    std::pair<int, int> lastPlanRange{0, 0};
    // The frame whose read may make its slices' estimates ahead itself,
    // lastPlanRange being that of the plan before it: stored after the range.
    std::atomic<uint64_t> estimatesAheadOf{0};
    EncoderStatistics statistics;

    // Planar Y'CbCr pictures' row conversion, made for the last form seen;
    // replaced only between pictures, once the one before is read.
    std::unique_ptr<ycbcr::RowConverter> planesConverter;
    ycbcr::PlanesForm planesForm;

    std::unique_ptr<Workers> workers;  // last: its threads stop before the rest goes

    int blocksPerMb(int plane) const { return plane == 0 ? 4 : chromaBlocks; }
    int16_t* planeCoefficients(FrameWork& frame, int plane, int mbY, int mbX) const
    {
        return frame.coefficients[plane].data() + (size_t(mbY) * mbWidth + mbX) * blocksPerMb(plane) * 64;
    }

    void open();
    void allocate(FrameWork* frame) const;
    bool readsFirst() const { return frames.size() >= 3; }
    uint64_t readRank(const FrameWork& frame) const { return kRanksAPlan * frame.number + (readsFirst() ? 0 : 1); }
    // The work that plan `planNumber` waits for but its read.
    uint64_t chainRank(uint64_t planNumber) const { return kRanksAPlan * planNumber + (readsFirst() ? 1 : 0); }
    uint64_t finishingRank(const FrameWork& frame) const { return kRanksAPlan * (frame.number + 1) + kFinishingStage; }
    FrameWork& frameNumbered(uint64_t number) const { return *frames[number % frames.size()]; }
    // Counts `frame` in `stage` (a count of frames under the crew's lock)
    // and hands back the next frame if it was waiting for that, no longer
    // waiting.
    FrameWork* passOn(uint64_t& stage, const FrameWork& frame, bool FrameWork::*waiting)
    {
        FrameWork* next = nullptr;
        workers->update([&] {
            stage = frame.number + 1;
            if (stage < submitted && frameNumbered(stage).*waiting) {
                next = &frameNumbered(stage);
                next->*waiting = false;
            }
        });
        return next;
    }

    // The passes over a frame's rows.
    void convertRow(const FrameWork& frame, int mbY, Scratch& work) const;
    void padChromaRow(uint16_t* cb, uint16_t* cr) const;
    void transformRow(FrameWork& frame, int mbY, Scratch& work) const;
    void countSlice(FrameWork& frame, int sliceIndex) const;
    size_t codeSlice(FrameWork& frame, int sliceIndex, int quantIndex, Scratch& work, double* coefficientBits) const;
    int exactDcIndex(FrameWork& frame, const Slice& slice, int quantIndex) const;
    int finestStepIndex(FrameWork& frame, const Slice& slice) const;
    // The chroma's steps of a slice at `quantIndex`.
    const QuantSteps& chromaStepsOf(FrameWork& frame, int sliceIndex, int quantIndex) const;
    const QuantSteps& lumaStepsOf(const FrameWork& frame, int quantIndex) const;
    void codeFirst(FrameWork& frame, int sliceIndex, Scratch& work) const;
    void keepSlice(FrameWork& frame, int i, int quantIndex, size_t size, const Scratch& work) const;
    double codedBits(const FrameWork& frame) const;  // of the slices as now coded, headers included

    // A frame's stages, each run by the thread that finished the one before.
    void start(FrameWork& frame);
    void onRead(FrameWork& frame, int worker);
    void estimateRowAhead(FrameWork& frame, int mbY) const;
    void estimateAhead(FrameWork& frame, int worker);
    int quantisersAhead(int* quantIndices) const;
    void onEstimated(FrameWork& frame, int worker);
    void plan(FrameWork& frame, int worker);
    void planRound(FrameWork& frame, int worker);
    void onCoded(FrameWork& frame, int worker);
    void startFitting(FrameWork& frame, int worker);
    void refineRound(FrameWork& frame, int worker);
    void keepFinerCodes(FrameWork& frame, int worker);
    void fitRound(FrameWork& frame, int worker);
    void chooseCoarserSteps(FrameWork& frame, double excess, double total);
    void chooseCoarsest(FrameWork& frame, double excess);
    void assemble(FrameWork& frame, int worker);
    void onAssembled(FrameWork& frame, size_t frameBytes);

    bool deliver(std::vector<uint8_t>* frame);
};

void Encoder::State::open()
{
    info = &InfoOfProfile(settings.profile);
    dsp = settings.kernels ? settings.kernels : &SelectedProResDsp();
    fullChroma = info->fullChroma;
    bt709 = IsBt709MatrixCode(settings.matrix) || !StudioMatrixOfCode(settings.matrix, fullChroma ? 12 : 10, &matrix);
    mbWidth = MacroblocksOf(settings.width);
    mbHeight = MacroblocksOf(settings.height);
    paddedWidth = mbWidth * kMacroblock;
    chromaWidth = fullChroma ? paddedWidth : paddedWidth / 2;
    chromaBlocks = fullChroma ? 4 : 2;
    slices = SlicesOfPicture(mbWidth, mbHeight, &firstSliceOfRow);
    fixedBytes = kFrameFixedBytes + slices.size() * kSliceOverheadBytes;
    targetBytes = TargetFrameBytes(settings.profile, settings.width, settings.height, settings.frameRate);

    lumaSteps.resize(kMaxQuantIndex + 1);
    chromaSteps.resize(kMaxQuantIndex + 1);
    MakeQuantSteps(info->lumaMatrix, 1, kDcRoundingEighths, &lumaSteps[kRoundedFinestIndex]);
    MakeQuantSteps(info->chromaMatrix, 1, kDcRoundingEighths, &chromaSteps[kRoundedFinestIndex]);
    MakeQuantSteps(info->chromaMatrix, 1, kAcRoundingEighths, &chromaEdgeFinest);
    for (int index = 1; index <= kMaxQuantIndex; ++index) {
        MakeQuantSteps(info->lumaMatrix, QuantScaleOfIndex(index), KeepsSlope(info->lumaMatrix), &lumaSteps[index]);
        MakeQuantSteps(info->chromaMatrix, QuantScaleOfIndex(index), KeepsSlope(info->chromaMatrix),
                       &chromaSteps[index]);
        // Chroma brought to 4:4:4 from a subsampled source has the
        // source's own samples on every other column: a ramp's slope
        // shrunk by the dead zone moves those off their values the same
        // way in every block (a fifth of a code at the coarser scales).
        if (fullChroma && index > 1) RoundSlopeAtTheMidpoint(&chromaSteps[index]);
    }
    // A frame that spends its spare bytes slice by slice keeps its finest
    // index as it rounds; a larger one, at a finest index above 1, rounds
    // towards zero there and its slices take a coarser index as close.
    if (slices.size() > kRefineSlices && info->smoothQuantIndex > 1) {
        const int finest = info->smoothQuantIndex;
        RoundTowardsZero(&lumaSteps[size_t(finest)]);
        RoundTowardsZero(&chromaSteps[size_t(finest)]);
        finestChoice = FinestStepChoice(finest, lumaSteps.data(), chromaSteps.data());
    }
    MakeQuantSteps(info->lumaMatrix, 1, false, &flatLumaFinest);
    MakeQuantSteps(info->chromaMatrix, 1, false, &flatChromaFinest);
    MakeMagnitudeScale(info->lumaMatrix, &lumaScale);
    MakeMagnitudeScale(info->chromaMatrix, &chromaScale);
    model.reset(new RateModel(slices.size()));

    workers.reset(new Workers(settings.threads));
    scratch.resize(size_t(workers->threads()));
    for (Scratch& work : scratch) {
        work.planes[0].resize(size_t(paddedWidth) * kMacroblock);
        work.planes[1].resize(size_t(chromaWidth) * kMacroblock);
        work.planes[2].resize(size_t(chromaWidth) * kMacroblock);
        work.levels.resize(kSliceMacroblocks * 4 * 64);
        work.mask.resize(kSliceMacroblocks * 4);
        work.slice.resize(kMaxSliceBytes);
    }

    // Frames in flight need a second thread and each its own memory; one
    // frame at a time needs neither.
    const int wanted = workers->threads() > 1 ? std::max(1, settings.framesInFlight) : 1;
    frames.emplace_back(new FrameWork);
    allocate(frames.back().get());
    for (int more = 1; more < wanted; ++more) {
        try {
            std::unique_ptr<FrameWork> frame(new FrameWork);
            allocate(frame.get());
            frames.push_back(std::move(frame));
        } catch (const std::bad_alloc&) {
            break;
        }
    }
}

void Encoder::State::allocate(FrameWork* frame) const
{
    const size_t macroblocks = size_t(mbWidth) * mbHeight;
    frame->coefficients[0].resize(macroblocks * 4 * 64);
    frame->coefficients[1].resize(macroblocks * chromaBlocks * 64);
    frame->coefficients[2].resize(macroblocks * chromaBlocks * 64);
    frame->sliceStatistics.resize(slices.size());
    frame->plan.resize(slices.size());
    frame->coded.resize(slices.size());
    frame->sampled.resize(slices.size());
    frame->rowEstimated.resize(size_t(mbHeight));
    frame->rowsToEstimate.reserve(size_t(mbHeight));
    frame->firstMeasured.resize(slices.size());
    frame->firstEstimated.resize(slices.size());
}

// The input stage: the 16 picture rows of macroblock row `mbY` (the last
// picture row repeated below the picture) to Y'CbCr in the worker's planes,
// each picture row copied once where the caller keeps the picture, while
// it is at hand.
void Encoder::State::convertRow(const FrameWork& frame, int mbY, Scratch& work) const
{
    const BgrToYuvRow convert = fullChroma ? dsp->bgrToYuv444p12 : dsp->bgrToYuv422p10;
    for (int line = 0; line < kMacroblock; ++line) {
        const int row = std::min(mbY * kMacroblock + line, settings.height - 1);
        const bool repeated = row != mbY * kMacroblock + line;
        if (frame.planes) {
            frame.planes->convertRow(row, work.planes[0].data() + size_t(line) * paddedWidth,
                                     work.planes[1].data() + size_t(line) * chromaWidth,
                                     work.planes[2].data() + size_t(line) * chromaWidth);
            if (!repeated) frame.planes->keepRow(row);
            continue;
        }
        const uint8_t* pixels = frame.bgr + ptrdiff_t(row) * frame.rowBytes;
        const size_t pictureRowBytes = size_t(settings.width) * 3;
        if (frame.bgrCopy && !repeated)
            std::memcpy(frame.bgrCopy + size_t(row) * pictureRowBytes, pixels, pictureRowBytes);
        uint16_t* y = work.planes[0].data() + size_t(line) * paddedWidth;
        uint16_t* cb = work.planes[1].data() + size_t(line) * chromaWidth;
        uint16_t* cr = work.planes[2].data() + size_t(line) * chromaWidth;
        if (bt709)
            convert(pixels, settings.width, paddedWidth, y, cb, cr);
        else
            BgrToYuvRowWithMatrix(matrix, fullChroma, pixels, settings.width, paddedWidth, y, cb, cr);
        if (!fullChroma) padChromaRow(cb, cr);
    }
}

// Past an even width the colour pass's 4:2:2 chroma is the last pixel's
// own, beside the last pair's average: a step that only the padding has,
// which a picture of a few pixels would spend most of its bytes on. The
// padding repeats the picture's last chroma sample instead.
void Encoder::State::padChromaRow(uint16_t* cb, uint16_t* cr) const
{
    const int last = (settings.width + 1) / 2 - 1;
    for (int x = last + 1; x < chromaWidth; ++x) {
        cb[x] = cb[last];
        cr[x] = cr[last];
    }
}

// Transforms every block of the row from the worker's planes.
void Encoder::State::transformRow(FrameWork& frame, int mbY, Scratch& work) const
{
    const int widths[3] = {paddedWidth, chromaWidth, chromaWidth};
    // The transform's input: samples in 12-bit units less the midpoint.
    const int unit = fullChroma ? 1 : 4;
    for (int plane = 0; plane < 3; ++plane) {
        uint16_t* samples = work.planes[plane].data();
        const size_t count = size_t(widths[plane]) * kMacroblock;
        for (size_t i = 0; i < count; ++i) samples[i] = uint16_t(int(samples[i]) * unit - 2048);
    }
    // Block offsets (column, row) within a macroblock, in coding order.
    static const int kLuma[4][2] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}};
    static const int kChroma422[2][2] = {{0, 0}, {0, 8}};
    static const int kChroma444[4][2] = {{0, 0}, {0, 8}, {8, 0}, {8, 8}};
    const int chromaMbWidth = fullChroma ? 16 : 8;
    for (int mbX = 0; mbX < mbWidth; ++mbX) {
        for (int plane = 0; plane < 3; ++plane) {
            const int16_t* samples = reinterpret_cast<const int16_t*>(work.planes[plane].data());
            const int stride = widths[plane];
            const int left = mbX * (plane == 0 ? 16 : chromaMbWidth);
            const int(*offsets)[2] = plane == 0 ? kLuma : fullChroma ? kChroma444 : kChroma422;
            int16_t* out = planeCoefficients(frame, plane, mbY, mbX);
            for (int block = 0; block < blocksPerMb(plane); ++block)
                dsp->fdct8x8(samples + size_t(offsets[block][1]) * stride + left + offsets[block][0], stride,
                             out + block * 64);
        }
    }
}

void Encoder::State::countSlice(FrameWork& frame, int sliceIndex) const
{
    const Slice& slice = slices[size_t(sliceIndex)];
    SliceStatistics& statistics = frame.sliceStatistics[size_t(sliceIndex)];
    statistics = SliceStatistics();
    for (int plane = 0; plane < 3; ++plane) {
        const int blocks = slice.mbCount * blocksPerMb(plane);
        CountBlocks(*dsp, planeCoefficients(frame, plane, slice.mbY, slice.mbX), blocks,
                    plane == 0 ? lumaScale : chromaScale, &statistics);
    }
    SumFromTheTop(&statistics);
}

// A slice whose levels at the finest scale are its DCs alone (a solid
// patch, flat bars) codes the same picture at the coarsest index up to 128
// that divides every DC level, in shorter DC codes: the AC levels stay
// zero at a coarser scale, and each DC level is the finer one over the
// divisor. Otherwise `quantIndex`.
int Encoder::State::exactDcIndex(FrameWork& frame, const Slice& slice, int quantIndex) const
{
    constexpr int kCoarsest = 128;  // where index and scale are one
    uint32_t divisor = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const QuantSteps& steps = plane == 0 ? lumaSteps[size_t(quantIndex)] : chromaSteps[size_t(quantIndex)];
        const int16_t* coefficients = planeCoefficients(frame, plane, slice.mbY, slice.mbX);
        for (int block = 0; block < slice.mbCount * blocksPerMb(plane); ++block) {
            const int16_t* c = coefficients + block * 64;
            for (int position = 1; position < 64; ++position)
                if (QuantiseCoefficient(c[position], steps, position) != 0) return quantIndex;
            divisor = std::gcd(divisor, uint32_t(std::abs(QuantiseCoefficient(c[0], steps, 0))));
        }
    }
    if (divisor == 0) return kCoarsest;
    for (int index = std::min<int>(kCoarsest, int(divisor)); index > 1; --index)
        if (divisor % uint32_t(index) == 0) return index;
    return quantIndex;
}

int Encoder::State::finestStepIndex(FrameWork& frame, const Slice& slice) const
{
    const int16_t* coefficients[3];
    int blocks[3];
    for (int plane = 0; plane < 3; ++plane) {
        coefficients[plane] = planeCoefficients(frame, plane, slice.mbY, slice.mbX);
        blocks[plane] = slice.mbCount * blocksPerMb(plane);
    }
    return finestChoice.indexOf(coefficients, blocks);
}

const QuantSteps& Encoder::State::lumaStepsOf(const FrameWork& frame, int quantIndex) const
{
    const int movieBits = fullChroma ? 12 : 10;
    if (quantIndex == 1 && frame.sourceBits < movieBits && 1 << (movieBits - frame.sourceBits) > kSlopeCodesOfLuma)
        return flatLumaFinest;
    return lumaSteps[size_t(quantIndex)];
}

const QuantSteps& Encoder::State::chromaStepsOf(FrameWork& frame, int sliceIndex, int quantIndex) const
{
    if (quantIndex != 1) return chromaSteps[size_t(quantIndex)];
    const QuantSteps& finest = frame.sourceBits > kShallowSourceBits ? chromaSteps[1] : flatChromaFinest;
    if (!fullChroma) return finest;
    // The slice's counts (every plane's magnitudes over their matrix
    // entries, 64 to a step at scale 1) tell at no cost that most slices
    // have no level near the edge's in any plane; half of it, for the
    // counts' own rounding.
    const uint32_t near = kChromaEdgeLevel * 64 / 2;
    if (frame.sliceStatistics[size_t(sliceIndex)].above[MagnitudeBinOf(near)] == 0) return finest;
    const Slice& slice = slices[size_t(sliceIndex)];
    for (int plane = 1; plane < 3; ++plane)
        if (HasLevelsOf(planeCoefficients(frame, plane, slice.mbY, slice.mbX), slice.mbCount * chromaBlocks, finest,
                        kChromaEdgeLevel))
            return chromaEdgeFinest;
    return finest;
}

// Codes a slice into the worker's slice buffer: its header, then its three
// planes. Returns its bytes, or 0 when it does not fit the fields.
size_t Encoder::State::codeSlice(FrameWork& frame, int sliceIndex, int planned, Scratch& work,
                                 double* coefficientBits) const
{
    const Slice& slice = slices[size_t(sliceIndex)];
    const int quantIndex = planned <= 1                       ? exactDcIndex(frame, slice, planned)
                           : planned == finestChoice.finest() ? finestStepIndex(frame, slice)
                                                              : planned;
    const QuantSteps& chroma = chromaStepsOf(frame, sliceIndex, quantIndex);
    uint8_t* out = work.slice.data();
    size_t used = kSliceHeaderBytes;
    size_t planeBytes[3] = {};
    double bits = 0;
    for (int plane = 0; plane < 3; ++plane) {
        const int blocks = slice.mbCount * blocksPerMb(plane);
        const QuantSteps& steps = plane == 0 ? lumaStepsOf(frame, quantIndex) : chroma;
        QuantiseInterleaved(*dsp, planeCoefficients(frame, plane, slice.mbY, slice.mbX), blocks, steps,
                            work.levels.data(), work.mask.data());
        BitWriter writer(out + used, work.slice.size() - used);
        const InterleavedLevels levels{work.levels.data(), work.mask.data(), blocks};
        EncodeDcCoefficients(writer, levels);
        EncodeAcCoefficients(writer, levels);
        bits += double(writer.bitCount());
        writer.flush();
        if (writer.overflowed() || writer.byteCount() > kMaxSliceBytes) return 0;
        planeBytes[plane] = writer.byteCount();
        used += planeBytes[plane];
    }
    if (used > kMaxSliceBytes) return 0;
    out[0] = kSliceHeaderBytes << 3;
    out[1] = uint8_t(std::max(1, quantIndex));
    PutBe16(out + 2, uint32_t(planeBytes[0]));
    PutBe16(out + 4, uint32_t(planeBytes[1]));
    *coefficientBits = bits;
    return used;
}

// A slice's first code at its planned quantiser, with its bits and their
// estimate for the learning; a calibration code at that quantiser is it.
void Encoder::State::codeFirst(FrameWork& frame, int i, Scratch& work) const
{
    const int quantIndex = frame.plan[size_t(i)].quantIndex;
    if (frame.sampled[size_t(i)] && frame.coded[size_t(i)].quantIndex == quantIndex) return;
    double bits = 0;
    const size_t size = codeSlice(frame, i, quantIndex, work, &bits);
    frame.firstMeasured[size_t(i)] = size > 0 ? bits : 0;
    frame.firstEstimated[size_t(i)] = size > 0 ? estimator.bits(frame.sliceStatistics[size_t(i)], quantIndex) : 0;
    keepSlice(frame, i, quantIndex, size, work);
}

void Encoder::State::keepSlice(FrameWork& frame, int i, int quantIndex, size_t size, const Scratch& work) const
{
    frame.coded[size_t(i)].quantIndex = uint8_t(quantIndex);
    frame.coded[size_t(i)].bytes.assign(work.slice.data(), work.slice.data() + size);
}

double Encoder::State::codedBits(const FrameWork& frame) const
{
    double bits = 0;
    for (const CodedSlice& slice : frame.coded) bits += double(slice.bytes.size()) * 8;
    return bits;
}

// ------------------------------------------------------------ a frame's stages

void Encoder::State::start(FrameWork& frame)
{
    std::fill(frame.sampled.begin(), frame.sampled.end(), 0);
    std::fill(frame.rowEstimated.begin(), frame.rowEstimated.end(), 0);
    frame.recoded = 0;
    workers->post(
        readRank(frame), mbHeight,
        [this, &frame](int mbY, int worker) {
            Scratch& work = scratch[size_t(worker)];
            convertRow(frame, mbY, work);
            transformRow(frame, mbY, work);
            for (int i = firstSliceOfRow[size_t(mbY)]; i < firstSliceOfRow[size_t(mbY) + 1]; ++i) countSlice(frame, i);
            estimateRowAhead(frame, mbY);
        },
        [this, &frame](int worker) { onRead(frame, worker); });
}

// The picture is read: the caller may go on. The slices' estimates ahead
// wait for the plan of the frame before, whose quantisers they are made at.
void Encoder::State::onRead(FrameWork& frame, int worker)
{
    bool ready = false;
    workers->update([&] {
        frame.read = true;
        frame.bgr = nullptr;
        frame.bgrCopy = nullptr;
        frame.planes = nullptr;
        ready = planned == frame.number;
        frame.waitingToEstimate = !ready;
    });
    if (ready) estimateAhead(frame, worker);
}

// A row read once the plan before is made has its estimates ahead made
// at once, while its statistics are at hand, so that the plan need not
// wait for a pass of their own.
void Encoder::State::estimateRowAhead(FrameWork& frame, int mbY) const
{
    if (estimatesAheadOf.load(std::memory_order_acquire) != frame.number) return;
    int quantIndices[kEstimatesAhead];
    const int count = quantisersAhead(quantIndices);
    for (int i = firstSliceOfRow[size_t(mbY)]; i < firstSliceOfRow[size_t(mbY) + 1]; ++i)
        estimator.estimateAhead(quantIndices, count, &frame.sliceStatistics[size_t(i)]);
    frame.rowEstimated[size_t(mbY)] = 1;
}

// The plan's per-slice estimates, made by the crew slice by slice at the
// quantisers around the last frame's, which this frame's plan mostly
// lands on: what stays for the plan itself, which must wait for the last
// frame's learning, is the fit of sums. Rows read after the plan before
// have theirs.
void Encoder::State::estimateAhead(FrameWork& frame, int worker)
{
    int quantIndices[kEstimatesAhead];
    const int count = quantisersAhead(quantIndices);
    frame.rowsToEstimate.clear();
    if (count > 0)
        for (int mbY = 0; mbY < mbHeight; ++mbY)
            if (!frame.rowEstimated[size_t(mbY)]) frame.rowsToEstimate.push_back(mbY);
    if (frame.rowsToEstimate.empty()) {
        onEstimated(frame, worker);
        return;
    }
    const size_t slicesOfRow = size_t(firstSliceOfRow[1] - firstSliceOfRow[0]);
    const size_t rowsAJob = std::max<size_t>(1, kSlicesAJob / slicesOfRow);
    const int jobs = int((frame.rowsToEstimate.size() + rowsAJob - 1) / rowsAJob);
    workers->post(
        chainRank(frame.number), jobs,
        [this, &frame, rowsAJob](int job, int) {
            int quantIndices[kEstimatesAhead];
            const int count = quantisersAhead(quantIndices);
            const size_t end = std::min(frame.rowsToEstimate.size(), size_t(job + 1) * rowsAJob);
            for (size_t row = size_t(job) * rowsAJob; row < end; ++row) {
                const int mbY = frame.rowsToEstimate[row];
                for (int i = firstSliceOfRow[size_t(mbY)]; i < firstSliceOfRow[size_t(mbY) + 1]; ++i)
                    estimator.estimateAhead(quantIndices, count, &frame.sliceStatistics[size_t(i)]);
            }
        },
        [this, &frame](int worker) { onEstimated(frame, worker); });
}

// A step either side of the last plan's finest and coarsest quantisers, and
// the profile's finest ones; none before the first plan.
int Encoder::State::quantisersAhead(int* quantIndices) const
{
    const std::pair<int, int> range = lastPlanRange;
    if (range.first < 1) return 0;
    const int wanted[] = {range.first - 1, range.first,      range.first + 1,        range.second - 1,
                          range.second,    range.second + 1, info->smoothQuantIndex, info->minQuantIndex};
    static_assert(sizeof wanted / sizeof wanted[0] <= kEstimatesAhead, "room for every quantiser ahead");
    int count = 0;
    for (int index : wanted) {
        if (index < 1 || index > kMaxQuantIndex) continue;
        if (std::find(quantIndices, quantIndices + count, index) == quantIndices + count) quantIndices[count++] = index;
    }
    return count;
}

// The plan waits for the frame before to have learnt.
void Encoder::State::onEstimated(FrameWork& frame, int worker)
{
    bool ready = false;
    workers->update([&] {
        frame.estimated = true;
        ready = learnt == frame.number;
        frame.waitingToPlan = !ready;
    });
    if (ready) plan(frame, worker);
}

void Encoder::State::plan(FrameWork& frame, int worker)
{
    frame.calibrating = model->startFrame(frame.sliceStatistics, estimator);
    frame.calibrationRound = 0;
    planRound(frame, worker);
}

// A frame that calibrates codes samples at its plan's quantisers until the
// plan lands on quantisers that a sample measured.
void Encoder::State::planRound(FrameWork& frame, int worker)
{
    const double sliceBudgetBits = double(targetBytes - fixedBytes) * 8;
    const double padding = 24.0 * double(slices.size());  // each slice's planes end on whole bytes
    const double planBudget = sliceBudgetBits * (1 - kBudgetReserve) - padding;
    PlanSlices(frame.sliceStatistics, model->bias(), estimator, model->correction(), planBudget, info->minQuantIndex,
               info->smoothQuantIndex, &frame.plan);
    const bool sample = frame.calibrating && frame.calibrationRound < kCalibrationRounds &&
                        !model->correction().measuredAt(QuantiserRange(frame.plan));
    if (sample) {
        const int count = (int(slices.size()) + kCalibrationStride - 1) / kCalibrationStride;
        workers->post(
            chainRank(frame.number), count,
            [this, &frame](int job, int worker) {
                const int i = job * kCalibrationStride;
                codeFirst(frame, i, scratch[size_t(worker)]);
                frame.sampled[size_t(i)] = 1;
            },
            [this, &frame](int worker) {
                model->measure(frame.plan, frame.firstMeasured, frame.firstEstimated, kCalibrationStride);
                ++frame.calibrationRound;
                planRound(frame, worker);
            });
        return;
    }
    // The slices' bytes with their headers, against the budget less their headers.
    frame.fitBudget = sliceBudgetBits + double(slices.size()) * kSliceHeaderBytes * 8;
    // The plan is made: the next frame's estimates ahead may start.
    lastPlanRange = QuantiserRange(frame.plan);
    estimatesAheadOf.store(frame.number + 1, std::memory_order_release);
    if (FrameWork* next = passOn(planned, frame, &FrameWork::waitingToEstimate)) estimateAhead(*next, worker);
    workers->post(
        chainRank(frame.number + 1), int((slices.size() + kSlicesACodeJob - 1) / kSlicesACodeJob),
        [this, &frame](int job, int worker) {
            const size_t end = std::min(slices.size(), size_t(job + 1) * kSlicesACodeJob);
            for (size_t i = size_t(job) * kSlicesACodeJob; i < end; ++i)
                codeFirst(frame, int(i), scratch[size_t(worker)]);
        },
        [this, &frame](int worker) { onCoded(frame, worker); });
}

// Every slice is coded once: the next frame may plan while this one fits.
// The plan is what the next frame's slices wait for, so this thread makes
// it at once and hands this frame's fitting to the crew.
void Encoder::State::onCoded(FrameWork& frame, int worker)
{
    model->learn(frame.plan, frame.firstMeasured, frame.firstEstimated);
    FrameWork* next = passOn(learnt, frame, &FrameWork::waitingToPlan);
    if (next) {
        workers->post(finishingRank(frame), 0, nullptr, [this, &frame](int worker) { startFitting(frame, worker); });
        plan(*next, worker);
    } else {
        startFitting(frame, worker);
    }
}

void Encoder::State::startFitting(FrameWork& frame, int worker)
{
    frame.fitRound = 0;
    frame.fitEfficiency = 1;
    frame.refineRound = 0;
    if (slices.size() <= kRefineSlices)
        refineRound(frame, worker);
    else
        fitRound(frame, worker);
}

// A round of spending a small frame's spare bytes: every slice above the
// finest quantiser coded one index finer. Bytes left over are worth more
// than the finest quantiser's cost in detail.
void Encoder::State::refineRound(FrameWork& frame, int worker)
{
    frame.recodes.clear();
    const int finest = info->smoothQuantIndex == 1 ? kRoundedFinestIndex : info->smoothQuantIndex;
    if (frame.refineRound < kRefineRounds && codedBits(frame) <= frame.fitBudget) {
        for (size_t i = 0; i < slices.size(); ++i) {
            const CodedSlice& coded = frame.coded[i];
            if (!coded.bytes.empty() && coded.quantIndex > finest)
                frame.recodes.push_back({int(i), coded.quantIndex - 1});
        }
    }
    if (frame.recodes.empty()) {
        fitRound(frame, worker);
        return;
    }
    ++frame.refineRound;
    frame.recoded += frame.recodes.size();
    frame.trial.resize(frame.recodes.size());
    workers->post(
        finishingRank(frame), int(frame.recodes.size()),
        [this, &frame](int job, int worker) {
            Scratch& work = scratch[size_t(worker)];
            const std::pair<int, int> recode = frame.recodes[size_t(job)];
            double bits = 0;
            const size_t size = codeSlice(frame, recode.first, recode.second, work, &bits);
            CodedSlice& trial = frame.trial[size_t(job)];
            trial.quantIndex = uint8_t(recode.second);
            trial.bytes.assign(work.slice.data(), work.slice.data() + size);
        },
        [this, &frame](int worker) { keepFinerCodes(frame, worker); });
}

// In slice order, so that the frame is the same on any number of threads.
void Encoder::State::keepFinerCodes(FrameWork& frame, int worker)
{
    double spare = frame.fitBudget - codedBits(frame);
    bool kept = false;
    for (size_t job = 0; job < frame.recodes.size(); ++job) {
        CodedSlice& trial = frame.trial[job];
        CodedSlice& coded = frame.coded[size_t(frame.recodes[job].first)];
        const double extra = (double(trial.bytes.size()) - double(coded.bytes.size())) * 8;
        if (trial.bytes.empty() || extra > spare) continue;
        spare -= extra;
        std::swap(coded, trial);
        kept = true;
    }
    if (kept)
        refineRound(frame, worker);
    else
        fitRound(frame, worker);
}

// The estimates' errors mostly cancel over a frame. When they add up to
// more than the budget, slices are coded again coarser, a round at a time.
void Encoder::State::fitRound(FrameWork& frame, int worker)
{
    const double total = codedBits(frame);
    const double excess = total - frame.fitBudget;
    if (excess <= 0) {
        assemble(frame, worker);
        return;
    }
    if (frame.fitRound > 0 && frame.fitPredicted > 0)
        frame.fitEfficiency = std::min(1.0, std::max(0.25, (frame.fitTotal - total) / frame.fitPredicted));
    frame.fitTotal = total;
    frame.recodes.clear();
    frame.fitPredicted = 0;
    if (frame.fitRound < kFitRounds)
        chooseCoarserSteps(frame, excess, total);
    else
        chooseCoarsest(frame, excess);
    if (frame.recodes.empty()) {  // every slice at the coarsest quantiser
        assemble(frame, worker);
        return;
    }
    ++frame.fitRound;
    frame.recoded += frame.recodes.size();
    workers->post(
        finishingRank(frame), int(frame.recodes.size()),
        [this, &frame](int job, int worker) {
            Scratch& work = scratch[size_t(worker)];
            const std::pair<int, int> recode = frame.recodes[size_t(job)];
            double bits = 0;
            const size_t size = codeSlice(frame, recode.first, recode.second, work, &bits);
            if (size > 0) keepSlice(frame, recode.first, recode.second, size, work);
        },
        [this, &frame](int worker) { fitRound(frame, worker); });
}

// The slices that overran their estimates most, each at the quantiser that
// its estimate, scaled by how far it fell short, says brings it back to its
// estimate and saves at least twice its share of the excess; as many as
// save the excess a quarter over, by what the rounds before saved of what
// they meant to.
void Encoder::State::chooseCoarserSteps(FrameWork& frame, double excess, double total)
{
    std::vector<int> order(slices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    auto bitsOf = [&](int i) { return double(frame.coded[size_t(i)].bytes.size()) * 8; };
    auto overrun = [&](int i) { return bitsOf(i) - frame.plan[size_t(i)].estimatedBits; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return overrun(a) > overrun(b); });
    for (int i : order) {
        const int from = frame.coded[size_t(i)].quantIndex;
        if (from == kMaxQuantIndex || frame.coded[size_t(i)].bytes.empty()) continue;
        const SliceStatistics& statistics = frame.sliceStatistics[size_t(i)];
        const double bits = bitsOf(i);
        const double estimate = estimator.bits(statistics, from);
        const double scale = estimate > 0 ? bits / estimate : 1.0;
        const double goal = bits - std::max(overrun(i), 2 * excess * bits / std::max(1.0, total));
        int to = from + 1;
        while (to < kMaxQuantIndex && estimator.bits(statistics, to) * scale > goal) ++to;
        frame.recodes.push_back({i, to});
        frame.fitPredicted += bits - estimator.bits(statistics, to) * scale;
        if (frame.fitPredicted * frame.fitEfficiency >= 1.25 * excess) break;
    }
}

// The last resort: the largest slices at the coarsest quantiser, as many as
// save half as much again as the excess by their estimates.
void Encoder::State::chooseCoarsest(FrameWork& frame, double excess)
{
    std::vector<int> order(slices.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = int(i);
    auto bitsOf = [&](int i) { return double(frame.coded[size_t(i)].bytes.size()) * 8; };
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return bitsOf(a) > bitsOf(b); });
    for (int i : order) {
        const int from = frame.coded[size_t(i)].quantIndex;
        if (from == kMaxQuantIndex || frame.coded[size_t(i)].bytes.empty()) continue;
        const SliceStatistics& statistics = frame.sliceStatistics[size_t(i)];
        const double estimate = estimator.bits(statistics, from);
        const double scale = estimate > 0 ? bitsOf(i) / estimate : 1.0;
        frame.recodes.push_back({i, kMaxQuantIndex});
        frame.fitPredicted += bitsOf(i) - estimator.bits(statistics, kMaxQuantIndex) * scale;
        if (frame.fitPredicted >= 1.5 * excess) break;
    }
}

void Encoder::State::assemble(FrameWork& frame, int worker)
{
    (void)worker;
    size_t dataBytes = 0;
    for (const CodedSlice& slice : frame.coded) dataBytes += slice.bytes.size();
    const size_t sliceTable = slices.size() * 2;
    const size_t pictureBytes = kPictureHeaderBytes + sliceTable + dataBytes;
    const size_t frameBytes = 8 + kFrameHeaderBytes + pictureBytes;
    frame.bytes.resize(frameBytes);
    uint8_t* out = frame.bytes.data();

    PutBe32(out, uint32_t(frameBytes));
    std::memcpy(out + 4, "icpf", 4);
    uint8_t* header = out + 8;
    std::memset(header, 0, kFrameHeaderBytes);
    PutBe16(header, kFrameHeaderBytes);
    PutBe16(header + 2, fullChroma ? 1 : 0);  // 4:4:4 needs the second version
    std::memcpy(header + 4, "apl0", 4);
    PutBe16(header + 8, uint32_t(settings.width));
    PutBe16(header + 10, uint32_t(settings.height));
    header[12] = uint8_t((fullChroma ? 3 : 2) << 6);  // chroma format; progressive
    header[14] = settings.primaries;
    header[15] = settings.transfer;
    header[16] = settings.matrix;
    header[19] = 0x03;  // both matrices follow
    std::memcpy(header + 20, info->lumaMatrix, 64);
    std::memcpy(header + 84, info->chromaMatrix, 64);

    uint8_t* picture = header + kFrameHeaderBytes;
    picture[0] = kPictureHeaderBytes << 3;
    PutBe32(picture + 1, uint32_t(pictureBytes));
    PutBe16(picture + 5, uint32_t(slices.size()));
    picture[7] = 3 << 4;  // slices of 2^3 macroblocks, one row high
    uint8_t* table = picture + kPictureHeaderBytes;
    for (size_t i = 0; i < slices.size(); ++i) PutBe16(table + 2 * i, uint32_t(frame.coded[i].bytes.size()));
    // The slices' bytes, copied by the crew while this thread goes on.
    const int jobs = int((slices.size() + kSlicesAJob - 1) / kSlicesAJob);
    frame.sliceOffsets.resize(size_t(jobs));
    size_t offset = size_t(table + sliceTable - out);
    for (size_t i = 0; i < slices.size(); ++i) {
        if (i % kSlicesAJob == 0) frame.sliceOffsets[i / kSlicesAJob] = offset;
        offset += frame.coded[i].bytes.size();
    }
    workers->post(
        finishingRank(frame), jobs,
        [this, &frame](int job, int) {
            uint8_t* data = frame.bytes.data() + frame.sliceOffsets[size_t(job)];
            const size_t end = std::min(slices.size(), size_t(job + 1) * kSlicesAJob);
            for (size_t i = size_t(job) * kSlicesAJob; i < end; ++i) {
                const std::vector<uint8_t>& bytes = frame.coded[i].bytes;
                if (bytes.empty()) continue;
                std::memcpy(data, bytes.data(), bytes.size());
                data += bytes.size();
            }
        },
        [this, &frame, frameBytes](int) { onAssembled(frame, frameBytes); });
}

void Encoder::State::onAssembled(FrameWork& frame, size_t frameBytes)
{
    workers->update([&] {
        frame.finished = true;
        ++statistics.frames;
        statistics.slices += slices.size();
        statistics.recodedSlices += frame.recoded;
        if (frameBytes > targetBytes) ++statistics.framesOverTarget;
    });
}

// Hands the oldest frame in flight back once it is done.
bool Encoder::State::deliver(std::vector<uint8_t>* out)
{
    uint64_t oldest = 0;
    workers->update([&] { oldest = delivered; });
    FrameWork& frame = frameNumbered(oldest);
    workers->waitUntil([&] { return frame.finished; });
    out->swap(frame.bytes);
    workers->update([&] { ++delivered; });
    return true;
}

// ------------------------------------------------------------ the encoder

Encoder::Encoder(const EncoderSettings& settings) : state_(new State)
{
    state_->settings = settings;
    if (settings.width < 1 || settings.width > kMaxWidth || settings.height < 1 || settings.height > kMaxHeight) return;
    state_->open();
}

Encoder::~Encoder()
{
    State& s = *state_;
    if (!s.workers) return;
    // Frames still in flight run to their end: their jobs use the state.
    s.workers->waitUntil([&] {
        for (uint64_t number = s.delivered; number < s.submitted; ++number)
            if (!s.frameNumbered(number).finished) return false;
        return true;
    });
}

bool Encoder::ok() const
{
    return state_->dsp != nullptr;
}

size_t Encoder::targetFrameBytes() const
{
    return state_->targetBytes;
}

int Encoder::framesInFlight() const
{
    return int(state_->frames.size());
}

EncoderStatistics Encoder::statistics() const
{
    State& s = *state_;
    if (!s.workers) return s.statistics;
    EncoderStatistics statistics;
    s.workers->update([&] { statistics = s.statistics; });
    return statistics;
}

bool Encoder::submit(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame, uint8_t* copy)
{
    return submitFrame(bgr, rowBytes, copy, nullptr, frame);
}

bool Encoder::submitPlanes(const ycbcr::SourcePlanes& planes, const ycbcr::PlanesForm& form,
                           std::vector<uint8_t>* frame, uint8_t* copy)
{
    State& s = *state_;
    if (!ok()) {
        frame->clear();
        return false;
    }
    const ycbcr::PlanesForm& last = s.planesForm;
    if (!s.planesConverter || last.chroma != form.chroma || last.bits != form.bits ||
        last.fullRange != form.fullRange || last.siting != form.siting || last.matrix != form.matrix) {
        s.planesConverter.reset(new ycbcr::RowConverter(form, s.settings.width, s.settings.height,
                                                        TargetFormOfProfile(s.fullChroma, s.settings.matrix)));
        s.planesForm = form;
    }
    const PlanesRows input(*s.planesConverter, planes, form, s.fullChroma, s.paddedWidth, copy);
    return submitFrame(nullptr, 0, nullptr, &input, frame);  // returns once the rows are read
}

void Encoder::encodePlanes(const ycbcr::SourcePlanes& planes, const ycbcr::PlanesForm& form,
                           std::vector<uint8_t>* frame)
{
    if (!submitPlanes(planes, form, frame) && !finish(frame)) frame->clear();
}

bool Encoder::submitFrame(const uint8_t* bgr, ptrdiff_t rowBytes, uint8_t* bgrCopy, const PictureRows* planes,
                          std::vector<uint8_t>* frame)
{
    State& s = *state_;
    if (!ok()) {
        frame->clear();
        return false;
    }
    uint64_t number = 0, inFlight = 0;
    s.workers->update([&] {
        number = s.submitted;
        FrameWork& work = s.frameNumbered(number);
        work.number = number;
        work.read = work.estimated = work.finished = work.waitingToEstimate = work.waitingToPlan = false;
        ++s.submitted;
        inFlight = s.submitted - s.delivered;
    });
    FrameWork& work = s.frameNumbered(number);
    work.bgr = bgr;
    work.rowBytes = rowBytes;
    work.bgrCopy = bgrCopy;
    work.planes = planes;
    work.sourceBits = planes ? s.planesForm.bits : 8;
    s.start(work);
    s.workers->waitUntil([&] { return work.read; });
    if (inFlight < s.frames.size()) return false;
    return s.deliver(frame);
}

bool Encoder::finish(std::vector<uint8_t>* frame)
{
    State& s = *state_;
    if (!ok()) return false;
    bool any = false;
    s.workers->update([&] { any = s.delivered < s.submitted; });
    return any && s.deliver(frame);
}

void Encoder::encode(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame)
{
    if (!submit(bgr, rowBytes, frame) && !finish(frame)) frame->clear();
}

}  // namespace prores
}  // namespace platform
