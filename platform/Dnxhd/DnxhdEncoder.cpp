#include "platform/Dnxhd/DnxhdEncoder.h"

#include <algorithm>
#include <cstring>

#include "platform/Dnxhd/DnxhdBitWriter.h"
#include "platform/Dnxhd/DnxhdColour.h"
#include "platform/Dnxhd/DnxhdDsp.h"
#include "platform/Dnxhd/DnxhdEntropy.h"
#include "platform/Dnxhd/DnxhdQuantiser.h"
#include "platform/Dnxhd/DnxhdRateControl.h"
#include "platform/Dnxhd/DnxhdWorkers.h"

namespace platform {
namespace dnxhd {

namespace {

// Set aside from the plan's budget for estimates that fall short.
constexpr double kPlanReserve = 0.004;
// Spare room, as a share of the rows' room, worth coding rows again finer.
constexpr double kRefineSpare = 0.002;
// Of the spare room, what the rows coded again finer are planned to take.
constexpr double kRefineShare = 0.8;
constexpr int kCoarsenRounds = 4;
constexpr int kRefineRounds = 2;
// A new picture learns what the estimates miss from every fourth row.
constexpr int kCalibrationStride = 4;
constexpr int kCalibrationRounds = 3;

// The macroblocks whose coefficients the rate control counts: one in this
// many, on diagonals across the rows.
constexpr int kCountStride = 4;

// After a frame that fit at the finest quantiser with this share of its
// room to spare, the next is coded at the finest as it is transformed,
// without the rate control's counts: most such pictures fit again.
constexpr double kFinestFirstSpare = 0.02;

constexpr uint32_t kEndMarker = 0x600DC0DE;
constexpr int kMaxAcBits = 21 + 10;  // the longest level code and run code
constexpr int kMaxDcBits = 6 + 11;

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

// The frame header before the macroblock rows (zeros where a field says
// nothing), as SMPTE ST 2019-1 lays it out.
void WriteFrameHeader(const CompressionInfo& info, int mbHeight, uint8_t* header)
{
    std::memset(header, 0, kHeaderBytes);
    // Header prefix: the header's size, and the header version.
    PutBe32(header + 0x00, uint32_t(kHeaderBytes));
    header[0x04] = 0x01;
    // Coding control A: constant bit rate, one progressive frame (FFC 1);
    // no macroblock-adaptive interlace, no CRC; no alpha.
    header[0x05] = 0x01;
    header[0x06] = 0x80;
    header[0x07] = 0xA0;
    // Image geometry: active lines per frame, samples per line, the number
    // of active lines; 8-bit samples (SBD 1); a progressive source.
    PutBe16(header + 0x18, uint32_t(info.height));
    PutBe16(header + 0x1A, uint32_t(info.width));
    PutBe16(header + 0x1D, uint32_t(info.height));
    header[0x21] = 0x38;
    header[0x22] = 0x88;
    PutBe32(header + 0x28, info.compressionID);
    // Coding control B: a frame (FFE 1), 4:2:2, BT.709 colour volume, Y'CbCr.
    header[0x2C] = 0x80;
    // User data control: label 0, no user data.
    header[0x5F] = 0x01;
    // Macroblock scan index control: the table's size and its entries, one
    // a macroblock row.
    header[0x167] = 0x02;
    PutBe16(header + 0x16A, uint32_t(mbHeight) * 4 + 4);
    PutBe16(header + 0x16C, uint32_t(mbHeight));
    header[0x16F] = 0x10;
}

// The DC and no AC: a block wholly below the picture, coded as the block
// before it in its component so that it costs a few bits.
void HoldBlock(const int16_t* before, int16_t* block)
{
    std::memset(block, 0, 64 * sizeof(int16_t));
    block[0] = int16_t(4 * CodedDc(before[0]));
}

// Row indices with their bits reversed: neighbours in this order lie far
// apart in the picture.
int SpreadRank(int row, int rows)
{
    int bits = 0;
    while ((1 << bits) < rows) ++bits;
    int reversed = 0;
    for (int k = 0; k < bits; ++k) reversed |= ((row >> k) & 1) << (bits - 1 - k);
    return reversed;
}

}  // namespace

struct Encoder::State {
    EncoderSettings settings;
    const CompressionInfo* info = nullptr;
    const DnxhdDsp* dsp = nullptr;
    ColourMatrix matrix = {};
    std::unique_ptr<MacroblockCoder> coder;
    std::unique_ptr<BitEstimator> estimator;
    EstimateCorrection correction;
    PictureChange change;
    uint16_t lumaFactors[64] = {};
    uint16_t chromaFactors[64] = {};
    int mbWidth = 0, mbHeight = 0;
    size_t rowsBudget = 0;   // bytes for the macroblock rows
    size_t rowCapacity = 0;  // the most a row's code can take

    // Each macroblock's blocks in coding order, 64 raster coefficients each.
    std::vector<int16_t> coefficients;
    std::vector<RowStatistics> rowStatistics;

    struct CodedRow {
        int quantiser = 0;
        uint64_t bits = 0;           // before the padding to a word
        double estimate = 0;         // uncorrected, at its quantiser
        std::vector<uint8_t> bytes;  // padded; none when it overflowed its room
    };
    std::vector<CodedRow> rows;

    struct Scratch {
        std::vector<int16_t> samples;                           // 16 rows of Y', then of Cb, then of Cr
        alignas(64) int16_t blocks[kBlocksPerMacroblock * 64];  // a macroblock coded as it is transformed
        int16_t levels[kBlocksPerMacroblock * 64];
        uint64_t masks[kBlocksPerMacroblock];
        int dc[kBlocksPerMacroblock];
        int tablesQuantiser = 0;
        QuantTable lumaTable, chromaTable;
        std::vector<uint8_t> row;
        CodedRow trial;
    };
    std::vector<Scratch> scratch;
    std::unique_ptr<Crew> crew;
    EncoderStatistics statistics;
    bool finestFirst = false;  // the next frame is coded at the finest as it is transformed

    int16_t* macroblock(int mbY, int mbX)
    {
        return coefficients.data() + (size_t(mbY) * mbWidth + mbX) * kBlocksPerMacroblock * 64;
    }

    void open();
    void transformRow(const Picture& picture, int mbY, Scratch& work, CodedRow* finest);
    void countRow(int mbY);
    void codeMacroblock(const int16_t* blocks, int quantiser, Scratch& work, RowBitWriter& writer,
                        DcPredictors* predictors) const;
    void finishRow(int quantiser, Scratch& work, RowBitWriter& writer, CodedRow* out) const;
    void countMacroblock(const int16_t* blocks, bool bottomHeld, bool sampled, MagnitudeCounts* counts,
                         RowStatistics* statistics, DcPredictors* predictors) const;
    void codeRow(int mbY, int quantiser, Scratch& work, CodedRow* out);
    bool codeFinestFirst(const Picture& picture);
    void planAndCode(const Picture& picture);
    double rowEstimate(int mbY, int quantiser) const { return estimator->bits(rowStatistics[size_t(mbY)], quantiser); }
    size_t rowsBytes() const;
    void calibrate(double planBudgetBits, std::vector<int>* plan, std::vector<CodedRow>* codes);
    void learn(const std::vector<CodedRow>& codes);
    void recode(const std::vector<std::pair<int, int>>& changes, bool keepOnlyIfFits);
    void fitFrame();
    void rememberRows();
    void assemble(uint8_t* out) const;
};

void Encoder::State::open()
{
    dsp = settings.kernels ? settings.kernels : &SelectedDnxhdDsp();
    matrix = StudioMatrixOfCode(settings.matrix);
    coder.reset(new MacroblockCoder(*info));
    estimator.reset(new BitEstimator(*coder));
    MakeMagnitudeFactors(info->lumaWeights, lumaFactors);
    MakeMagnitudeFactors(info->chromaWeights, chromaFactors);
    mbWidth = (info->width + kMacroblock - 1) / kMacroblock;
    mbHeight = (info->height + kMacroblock - 1) / kMacroblock;
    rowsBudget = info->frameBytes - kHeaderBytes - kEndMarkerBytes;
    const int macroblockBits = 12 + kBlocksPerMacroblock * (kMaxDcBits + 63 * kMaxAcBits + coder->endOfBlockBits());
    rowCapacity = (size_t(mbWidth) * size_t(macroblockBits) + 31) / 32 * 4;
    coefficients.resize(size_t(mbWidth) * mbHeight * kBlocksPerMacroblock * 64);
    rowStatistics.resize(size_t(mbHeight));
    rows.resize(size_t(mbHeight));
    crew.reset(new Crew(settings.threads));
    scratch.resize(size_t(crew->size()));
    const size_t paddedWidth = size_t(mbWidth) * kMacroblock;
    for (Scratch& work : scratch) {
        work.samples.resize(paddedWidth * kMacroblock * 2);  // Y', then Cb and Cr at half width
        work.row.resize(rowCapacity);
    }
}

// The row's samples and coefficients, kept for the rate control with their
// counts; or, with `finest`, coded at the finest quantiser a macroblock at a
// time, and not kept.
void Encoder::State::transformRow(const Picture& picture, int mbY, Scratch& work, CodedRow* finest)
{
    const int lines = std::min(kMacroblock, info->height - kMacroblock * mbY);
    const bool bottomHeld = lines <= 8;  // the lower blocks lie below the picture
    const int paddedWidth = mbWidth * kMacroblock;
    SampleRows rowsOut;
    rowsOut.y = work.samples.data();
    rowsOut.cb = rowsOut.y + size_t(paddedWidth) * kMacroblock;
    rowsOut.cr = rowsOut.cb + size_t(paddedWidth / 2) * kMacroblock;
    rowsOut.stride = paddedWidth;
    rowsOut.width = paddedWidth;
    rowsOut.matrix = &matrix;
    LoadSampleRows(picture, *dsp, kMacroblock * mbY, bottomHeld ? 8 : kMacroblock, rowsOut);
    const ptrdiff_t lumaStride = paddedWidth, chromaStride = paddedWidth / 2;

    RowBitWriter writer(work.row.data(), work.row.size());
    DcPredictors predictors;
    for (int mbX = 0; mbX < mbWidth; ++mbX) {
        // Coded at once, the coefficients stay in the worker's cache.
        int16_t* blocks = finest ? work.blocks : macroblock(mbY, mbX);
        const int16_t* y = rowsOut.y + kMacroblock * mbX;
        const int16_t* cb = rowsOut.cb + 8 * mbX;
        const int16_t* cr = rowsOut.cr + 8 * mbX;
        if (bottomHeld) {
            dsp->fdct8x8Pair(y, y + 8, lumaStride, blocks + 0 * 64);
            dsp->fdct8x8Pair(cb, cr, chromaStride, blocks + 2 * 64);
            HoldBlock(blocks + 1 * 64, blocks + 4 * 64);
            HoldBlock(blocks + 4 * 64, blocks + 5 * 64);
            HoldBlock(blocks + 2 * 64, blocks + 6 * 64);
            HoldBlock(blocks + 3 * 64, blocks + 7 * 64);
        } else {
            dsp->fdct8x8TwoPairs(y, y + 8, lumaStride, blocks + 0 * 64);
            dsp->fdct8x8TwoPairs(cb, cr, chromaStride, blocks + 2 * 64);
        }
        if (finest) codeMacroblock(blocks, kMinQuantiser, work, writer, &predictors);
    }
    if (finest)
        finishRow(kMinQuantiser, work, writer, finest);
    else
        countRow(mbY);
}

void Encoder::State::countRow(int mbY)
{
    const bool bottomHeld = info->height - kMacroblock * mbY <= 8;
    RowStatistics& statistics = rowStatistics[size_t(mbY)];
    statistics = RowStatistics();
    MagnitudeCounts counts = {};
    DcPredictors predictors;
    for (int mbX = 0; mbX < mbWidth; ++mbX)
        countMacroblock(macroblock(mbY, mbX), bottomHeld, (mbX + mbY) % kCountStride == 0, &counts, &statistics,
                        &predictors);
    const uint32_t rowCoefficients = uint32_t(63 * 4 * (bottomHeld ? 1 : 2) * mbWidth);
    statistics.sampleShare = double(statistics.acCoefficients) / rowCoefficients;
    for (int bin = 0; bin < kMagnitudeBins; ++bin)
        statistics.bins[bin] = counts.part[0][bin] + counts.part[1][bin] + counts.part[2][bin] + counts.part[3][bin];
}

// The counts of a macroblock's AC coefficients, and its bits that no
// quantiser changes.
void Encoder::State::countMacroblock(const int16_t* blocks, bool bottomHeld, bool sampled, MagnitudeCounts* counts,
                                     RowStatistics* statistics, DcPredictors* predictors) const
{
    if (sampled) {
        const int pairs = bottomHeld ? 1 : 2;  // the pairs of blocks Y0 Y1 | Cb0 Cr0, then Y2 Y3 | Cb1 Cr1
        for (int pair = 0; pair < pairs; ++pair) {
            dsp->countMagnitudes(blocks + (4 * pair) * 64, 2, lumaFactors, counts);
            dsp->countMagnitudes(blocks + (4 * pair + 2) * 64, 2, chromaFactors, counts);
        }
        statistics->acCoefficients += uint32_t(63 * 4 * pairs);
    }
    uint32_t bits = 12 + kBlocksPerMacroblock * uint32_t(coder->endOfBlockBits());
    for (int block = 0; block < kBlocksPerMacroblock; ++block) {
        int& lastDc = predictors->last[ComponentOfBlock(block)];
        const int dc = CodedDc(blocks[64 * block]);
        bits += uint32_t(DcDifferenceBits(*info, dc - lastDc));
        lastDc = dc;
    }
    statistics->fixedBits += bits;
}

void Encoder::State::codeMacroblock(const int16_t* blocks, int quantiser, Scratch& work, RowBitWriter& writer,
                                    DcPredictors* predictors) const
{
    if (work.tablesQuantiser != quantiser) {
        MakeQuantTable(info->lumaWeights, quantiser, &work.lumaTable);
        MakeQuantTable(info->chromaWeights, quantiser, &work.chromaTable);
        work.tablesQuantiser = quantiser;
    }
    for (int pair = 0; pair < 4; ++pair) {
        const QuantTable& table = pair % 2 == 0 ? work.lumaTable : work.chromaTable;
        dsp->quantise(blocks + 2 * pair * 64, 2, table, work.levels + 2 * pair * 64, work.masks + 2 * pair);
    }
    for (int block = 0; block < kBlocksPerMacroblock; ++block) work.dc[block] = CodedDc(blocks[64 * block]);
    coder->encode(writer, quantiser, MacroblockLevels{work.levels, work.dc, work.masks}, predictors);
}

// The row's code from its writer, padded to a word; no estimate.
void Encoder::State::finishRow(int quantiser, Scratch& work, RowBitWriter& writer, CodedRow* out) const
{
    out->quantiser = quantiser;
    out->bits = writer.bitCount();
    out->estimate = 0;
    writer.padToWord();
    out->bytes.assign(work.row.data(), work.row.data() + writer.byteCount());
    if (writer.overflowed()) out->bytes.clear();
}

void Encoder::State::codeRow(int mbY, int quantiser, Scratch& work, CodedRow* out)
{
    RowBitWriter writer(work.row.data(), work.row.size());
    DcPredictors predictors;
    for (int mbX = 0; mbX < mbWidth; ++mbX) codeMacroblock(macroblock(mbY, mbX), quantiser, work, writer, &predictors);
    finishRow(quantiser, work, writer, out);
    out->estimate = rowEstimate(mbY, quantiser);
}

// The frame at the finest quantiser, coded as it is transformed: true when
// it fits; otherwise the picture is transformed again for the rate control.
bool Encoder::State::codeFinestFirst(const Picture& picture)
{
    std::vector<CodedRow> codes(static_cast<size_t>(mbHeight));
    crew->forEach(mbHeight, [&](int mbY, int worker) {
        transformRow(picture, mbY, scratch[size_t(worker)], &codes[size_t(mbY)]);
    });
    size_t total = 0;
    bool overflowed = false;
    for (const CodedRow& code : codes) {
        overflowed = overflowed || code.bytes.empty();
        total += code.bytes.size();
    }
    if (!overflowed && total <= rowsBudget) {
        rows = std::move(codes);
        // Without counts there are no estimates to tell the next picture
        // by: a frame planned after this one is planned as a new picture.
        change.remember({}, {});
        return true;
    }
    statistics.discardedRows += size_t(mbHeight);
    return false;
}

size_t Encoder::State::rowsBytes() const
{
    size_t total = 0;
    for (const CodedRow& row : rows) total += row.bytes.empty() ? rowCapacity : row.bytes.size();
    return total;
}

// What the estimates missed at each quantiser, from rows coded at it.
void Encoder::State::learn(const std::vector<CodedRow>& codes)
{
    std::vector<double> measured(kMaxQuantiser + 1), estimated(kMaxQuantiser + 1);
    for (const CodedRow& code : codes) {
        if (code.bytes.empty()) continue;
        measured[size_t(code.quantiser)] += double(code.bits);
        estimated[size_t(code.quantiser)] += code.estimate;
    }
    for (int quantiser = kMinQuantiser; quantiser <= kMaxQuantiser; ++quantiser)
        if (estimated[size_t(quantiser)] > 0)
            correction.measure(quantiser, measured[size_t(quantiser)], estimated[size_t(quantiser)]);
}

// A new picture's corrections: a sample of its rows coded at the plan's
// coarsest quantiser, which most rows take, until the plan's coarsest is
// one the sample measured; the rows one step finer take that one's
// correction. The sample's last codes stay in `codes` (the others untouched).
void Encoder::State::calibrate(double planBudgetBits, std::vector<int>* plan, std::vector<CodedRow>* codes)
{
    correction.forget();
    ++statistics.newPictures;
    for (int round = 0; round < kCalibrationRounds; ++round) {
        PlanRows(rowStatistics, *estimator, correction, planBudgetBits, plan);
        const int coarsest = *std::max_element(plan->begin(), plan->end());
        if (correction.measuredAt(coarsest)) return;
        std::vector<int> sample;
        for (int mbY = 0; mbY < mbHeight; mbY += kCalibrationStride) sample.push_back(mbY);
        crew->forEach(int(sample.size()), [&](int job, int worker) {
            const int mbY = sample[size_t(job)];
            codeRow(mbY, coarsest, scratch[size_t(worker)], &(*codes)[size_t(mbY)]);
        });
        statistics.sampledRows += sample.size();
        learn(*codes);
    }
    PlanRows(rowStatistics, *estimator, correction, planBudgetBits, plan);
}

// Codes rows again at other quantisers: (row, quantiser) pairs. With
// `keepOnlyIfFits`, in the order given, each new code is kept only while the
// frame still fits; otherwise every new code is kept.
void Encoder::State::recode(const std::vector<std::pair<int, int>>& changes, bool keepOnlyIfFits)
{
    if (changes.empty()) return;
    std::vector<CodedRow> codes(changes.size());
    crew->forEach(int(changes.size()), [&](int job, int worker) {
        codeRow(changes[size_t(job)].first, changes[size_t(job)].second, scratch[size_t(worker)], &codes[size_t(job)]);
    });
    statistics.recodedRows += changes.size();
    size_t total = rowsBytes();
    for (size_t k = 0; k < changes.size(); ++k) {
        CodedRow& row = rows[size_t(changes[k].first)];
        const size_t before = row.bytes.empty() ? rowCapacity : row.bytes.size();
        const size_t after = codes[k].bytes.empty() ? rowCapacity : codes[k].bytes.size();
        if (keepOnlyIfFits && (codes[k].bytes.empty() || total - before + after > rowsBudget)) continue;
        total = total - before + after;
        row = std::move(codes[k]);
    }
}

// Rows coded again until the frame fits its size, and then fills it: each
// row's change in bits estimated from its own code, scaled by how far its
// estimate was off.
void Encoder::State::fitFrame()
{
    auto bytesAt = [&](int mbY, int quantiser) {
        const CodedRow& row = rows[size_t(mbY)];
        const double scale = row.estimate > 0 ? double(row.bits) / row.estimate : 1.0;
        return rowEstimate(mbY, quantiser) * scale / 8;
    };
    for (int round = 0; round < kCoarsenRounds && rowsBytes() > rowsBudget; ++round) {
        const double excess = double(rowsBytes() - rowsBudget);
        std::vector<int> order;
        for (int mbY = 0; mbY < mbHeight; ++mbY)
            if (rows[size_t(mbY)].quantiser < kMaxQuantiser) order.push_back(mbY);
        // The finest rows first, then those with the most to give.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const CodedRow& rowA = rows[size_t(a)];
            const CodedRow& rowB = rows[size_t(b)];
            if (rowA.quantiser != rowB.quantiser) return rowA.quantiser < rowB.quantiser;
            return rowA.bytes.size() > rowB.bytes.size();
        });
        const int step = 1 << round;
        std::vector<std::pair<int, int>> changes;
        double saving = 0;
        for (int mbY : order) {
            const CodedRow& row = rows[size_t(mbY)];
            const int quantiser = std::min(kMaxQuantiser, row.quantiser + step);
            const double now = row.bytes.empty() ? double(rowCapacity) : double(row.bytes.size());
            changes.push_back({mbY, quantiser});
            saving += now - bytesAt(mbY, quantiser);
            if (saving >= 1.5 * excess) break;
        }
        recode(changes, false);
    }
    if (rowsBytes() > rowsBudget) {
        // The coarsest quantiser leaves only the DCs: it always fits.
        std::vector<std::pair<int, int>> changes;
        changes.reserve(size_t(mbHeight));
        for (int mbY = 0; mbY < mbHeight; ++mbY) changes.push_back({mbY, kMaxQuantiser});
        recode(changes, false);
    }
    for (int round = 0; round < kRefineRounds; ++round) {
        const double spare = double(rowsBudget - rowsBytes());
        if (spare < kRefineSpare * double(rowsBudget)) break;
        std::vector<int> order;
        for (int mbY = 0; mbY < mbHeight; ++mbY)
            if (rows[size_t(mbY)].quantiser > kMinQuantiser) order.push_back(mbY);
        // The coarsest rows first, in an order that spreads them over the picture.
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            if (rows[size_t(a)].quantiser != rows[size_t(b)].quantiser)
                return rows[size_t(a)].quantiser > rows[size_t(b)].quantiser;
            return SpreadRank(a, mbHeight) < SpreadRank(b, mbHeight);
        });
        std::vector<std::pair<int, int>> changes;
        double cost = 0;
        for (int mbY : order) {
            const CodedRow& row = rows[size_t(mbY)];
            const double extra = bytesAt(mbY, row.quantiser - 1) - double(row.bytes.size()) + 2;
            if (cost + extra > kRefineShare * spare) continue;
            cost += extra;
            changes.push_back({mbY, row.quantiser - 1});
        }
        if (changes.empty()) break;
        recode(changes, true);
    }
}

// The frame by the rate control: each row's quantiser planned from its
// counts (for a picture unlike the last, with what a sample of its own rows
// measured), every row coded at it, and the frame fitted to its size.
void Encoder::State::planAndCode(const Picture& picture)
{
    crew->forEach(mbHeight, [&](int mbY, int worker) { transformRow(picture, mbY, scratch[size_t(worker)], nullptr); });

    // Each row ends on a whole word: half a word of padding a row, on average.
    const double planBudget = (double(rowsBudget) * 8 - 16.0 * mbHeight) * (1 - kPlanReserve);
    std::vector<int> plan;
    std::vector<CodedRow> codes(static_cast<size_t>(mbHeight));
    if (change.isNewPicture(rowStatistics, *estimator))
        calibrate(planBudget, &plan, &codes);
    else
        PlanRows(rowStatistics, *estimator, correction, planBudget, &plan);
    crew->forEach(mbHeight, [&](int mbY, int worker) {
        if (codes[size_t(mbY)].quantiser == plan[size_t(mbY)]) return;  // the sample's code
        codeRow(mbY, plan[size_t(mbY)], scratch[size_t(worker)], &codes[size_t(mbY)]);
    });
    learn(codes);
    rows = std::move(codes);
    fitFrame();
    rememberRows();
}

// The frame's rows, for the next frame to tell whether it is a new picture.
void Encoder::State::rememberRows()
{
    std::vector<int> quantisers(rows.size());
    std::vector<double> estimates(rows.size());
    for (size_t r = 0; r < rows.size(); ++r) {
        quantisers[r] = rows[r].quantiser;
        estimates[r] = rows[r].estimate;
    }
    change.remember(quantisers, estimates);
}

void Encoder::State::assemble(uint8_t* out) const
{
    WriteFrameHeader(*info, mbHeight, out);
    uint8_t* scanIndex = out + 0x170;
    size_t offset = 0;
    for (int mbY = 0; mbY < mbHeight; ++mbY) {
        const std::vector<uint8_t>& bytes = rows[size_t(mbY)].bytes;
        PutBe32(scanIndex + 4 * mbY, uint32_t(offset));
        std::memcpy(out + kHeaderBytes + offset, bytes.data(), bytes.size());
        offset += bytes.size();
    }
    std::memset(out + kHeaderBytes + offset, 0, rowsBudget - offset);
    PutBe32(out + info->frameBytes - kEndMarkerBytes, kEndMarker);
}

Encoder::Encoder(const EncoderSettings& settings) : state_(new State)
{
    state_->settings = settings;
    state_->info = CompressionOfFrameSize(settings.width, settings.height);
    if (state_->info) state_->open();
}

Encoder::~Encoder() = default;

bool Encoder::ok() const
{
    return state_->info != nullptr;
}

const CompressionInfo& Encoder::compression() const
{
    return *state_->info;
}

EncoderStatistics Encoder::statistics() const
{
    return state_->statistics;
}

std::vector<int> Encoder::rowQuantisers() const
{
    std::vector<int> quantisers;
    for (const State::CodedRow& row : state_->rows) quantisers.push_back(row.quantiser);
    return quantisers;
}

bool Encoder::encode(const uint8_t* bgr, ptrdiff_t rowBytes, std::vector<uint8_t>* frame)
{
    if (!ok()) {
        frame->clear();
        return false;
    }
    return encode(Picture::OfBgr(bgr, state_->info->width, state_->info->height, rowBytes), frame);
}

bool Encoder::encode(const Picture& picture, std::vector<uint8_t>* frame)
{
    if (!ok() || picture.width != state_->info->width || picture.height != state_->info->height) {
        frame->clear();
        return false;
    }
    frame->resize(state_->info->frameBytes);
    return encode(picture, frame->data());
}

bool Encoder::encode(const Picture& picture, uint8_t* frame)
{
    State& s = *state_;
    if (!ok() || picture.width != s.info->width || picture.height != s.info->height) return false;
    if (!s.finestFirst || !s.codeFinestFirst(picture)) s.planAndCode(picture);
    s.assemble(frame);

    const size_t used = s.rowsBytes();
    ++s.statistics.frames;
    s.statistics.rows += size_t(s.mbHeight);
    s.statistics.unusedBytes += s.rowsBudget - used;
    bool finest = true;
    for (const State::CodedRow& row : s.rows) finest = finest && row.quantiser == kMinQuantiser;
    if (finest) ++s.statistics.framesAtFinest;
    s.finestFirst = finest && double(s.rowsBudget - used) >= kFinestFirstSpare * double(s.rowsBudget);
    return true;
}

}  // namespace dnxhd
}  // namespace platform
