#include "platform/Dnxhd/DnxhdEntropy.h"

#include <cstdlib>

namespace platform {
namespace dnxhd {

namespace {

// The magnitude's bit count: the DC difference's category. Without a
// branch on a zero difference, which the picture makes unpredictable: the
// count of 2 |d| + 1, less one.
inline int CategoryOf(int difference)
{
    const uint64_t magnitude = uint64_t(std::abs(difference));
    return 63 - __builtin_clzll(magnitude << 1 | 1);
}

// The category's bits: a positive difference as it is, a negative one as
// difference + 2^category - 1 (its leading bit then 0). Without a branch:
// the differences' signs follow the picture, unpredictably.
inline uint32_t DcBitsOf(int difference, int category)
{
    const uint32_t negative = uint32_t(difference >> 31);  // all ones when negative
    return uint32_t(difference) + (negative & ((1u << category) - 1));
}

const AcCodeword& FindAcCode(const CompressionInfo& info, int level, int flags)
{
    for (int k = 0; k < kAcCodewords; ++k) {
        const AcCodeword& code = info.acCodes[k];
        if (k != info.endOfBlock && code.level == level && code.flags == flags) return code;
    }
    std::abort();  // every level has a code of every flag combination
}

const RunCodeword& FindRunCode(const CompressionInfo& info, int run)
{
    for (int k = 0; k < kRunCodewords; ++k)
        if (info.runCodes[k].run == run) return info.runCodes[k];
    std::abort();  // runs are 1..62
}

}  // namespace

int DcDifferenceBits(const CompressionInfo& info, int difference)
{
    const int category = CategoryOf(difference);
    return info.dcCodes[category].length + category;
}

namespace reference {

void EncodeMacroblock(RowBitWriter& writer, const CompressionInfo& info, int quantiser, const MacroblockLevels& levels,
                      DcPredictors* predictors)
{
    writer.put(uint32_t(quantiser), 11);
    writer.put(0, 1);  // no adaptive colour transform
    for (int block = 0; block < kBlocksPerMacroblock; ++block) {
        int& lastDc = predictors->last[ComponentOfBlock(block)];
        const int difference = levels.dc[block] - lastDc;
        lastDc = levels.dc[block];
        const int category = CategoryOf(difference);
        writer.put(info.dcCodes[category].code, info.dcCodes[category].length);
        if (category > 0) writer.put(DcBitsOf(difference, category), category);

        const int16_t* blockLevels = levels.levels + 64 * block;
        int previous = 0;  // scan position of the last nonzero level
        for (int i = 1; i < 64; ++i) {
            const int level = blockLevels[kZigzag[i]];
            if (level == 0) continue;
            const int run = i - previous - 1;
            previous = i;
            const int magnitude = std::abs(level);
            const int index = (magnitude - 1) / 64;
            const int flags = (index > 0 ? kIndexFollows : 0) | (run > 0 ? kRunFollows : 0);
            const AcCodeword& code = FindAcCode(info, magnitude - 64 * index, flags);
            writer.put(code.code, code.length);
            writer.put(level < 0 ? 1 : 0, 1);
            if (index > 0) writer.put(uint32_t(index), info.indexBits);
            if (run > 0) {
                const RunCodeword& runCode = FindRunCode(info, run);
                writer.put(runCode.code, runCode.length);
            }
        }
        const AcCodeword& end = info.acCodes[info.endOfBlock];
        writer.put(end.code, end.length);
    }
}

}  // namespace reference

MacroblockCoder::MacroblockCoder(const CompressionInfo& info) : info_(info)
{
    words_.resize(size_t(2 * kLevelWords));
    for (int afterRun = 0; afterRun < 2; ++afterRun) {
        for (int magnitude = 1; magnitude <= kMaxLevel; ++magnitude) {
            const int index = (magnitude - 1) / 64;
            const int flags = (index > 0 ? kIndexFollows : 0) | (afterRun ? kRunFollows : 0);
            const AcCodeword& code = FindAcCode(info, magnitude - 64 * index, flags);
            const int indexBits = index > 0 ? info.indexBits : 0;
            // The level's code, its sign, its index.
            for (int negative = 0; negative < 2; ++negative) {
                const uint32_t bits = ((uint32_t(code.code) << 1 | uint32_t(negative)) << indexBits) | uint32_t(index);
                words_[size_t(kLevelWords * afterRun + kMaxLevel + (negative ? -magnitude : magnitude))] =
                    Word{bits, code.length + 1 + indexBits};
            }
        }
    }
    runs_[0] = RunWord{0, 0, kMaxLevel};  // no run: nothing follows the level
    for (int run = 1; run <= kMaxRun; ++run) {
        const RunCodeword& code = FindRunCode(info, run);
        runs_[run] = RunWord{code.code, code.length, kLevelWords + kMaxLevel};
    }
    const AcCodeword& end = info.acCodes[info.endOfBlock];
    endOfBlock_ = Word{end.code, end.length};
}

void MacroblockCoder::encode(RowBitWriter& rowWriter, int quantiser, const MacroblockLevels& levels,
                             DcPredictors* predictors) const
{
    // The writer's state and the tables in locals: the bytes stored through
    // the writer's buffer could alias members, which would then be loaded
    // again after every word.
    RowBitWriter writer = rowWriter;
    const Word* const words = words_.data();
    const RunWord* const runs = runs_;
    const Word endOfBlock = endOfBlock_;
    const DcCodeword* const dcCodes = info_.dcCodes;
    int lastDc[3] = {predictors->last[0], predictors->last[1], predictors->last[2]};
    // Each DC code goes out with the code before it, the quantiser's or the
    // end of the block before (at most 12 + 17 bits).
    uint32_t before = uint32_t(quantiser) << 1;  // and no adaptive colour transform
    int beforeLength = 12;
    for (int block = 0; block < kBlocksPerMacroblock; ++block) {
        int& last = lastDc[ComponentOfBlock(block)];
        const int difference = levels.dc[block] - last;
        last = levels.dc[block];
        const int category = CategoryOf(difference);
        const DcCodeword& dc = dcCodes[category];
        const int dcLength = dc.length + category;
        writer.put((before << dcLength) | (uint32_t(dc.code) << category) | DcBitsOf(difference, category),
                   beforeLength + dcLength);

        const int16_t* blockLevels = levels.levels + 64 * block;
        uint64_t scan = levels.masks[block];
        size_t next = 1;  // the scan position after the last nonzero level
        while (scan) {
            const size_t i = size_t(__builtin_ctzll(scan));
            scan &= scan - 1;
            const RunWord& zeros = runs[i - next];
            next = i + 1;
            const Word& word = words[zeros.levels + blockLevels[kZigzag[i]]];
            // At most 21 + 10 bits.
            writer.put((word.bits << zeros.length) | zeros.bits, word.length + zeros.length);
        }
        before = endOfBlock.bits;
        beforeLength = endOfBlock.length;
    }
    writer.put(before, beforeLength);
    for (int component = 0; component < 3; ++component) predictors->last[component] = lastDc[component];
    rowWriter = writer;
}

}  // namespace dnxhd
}  // namespace platform
