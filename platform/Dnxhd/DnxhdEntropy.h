// The code of a macroblock (ST 2019-1's macroblock layer): its quantiser
// scale in 11 bits and a zero adaptive-colour-transform flag, then its
// eight blocks in coding order (DnxhdTables.h), each its DC as the
// difference from the DC before it in the same component (Y', Cb or Cr;
// 1024 before a row's first), then its AC levels in zigzag scan order,
// each with the run of zeros before it, then the end-of-block code.
//
// Two coders write the same bits: the reference reads like that
// description and looks every code up in the compression ID's tables; the
// fast one takes codewords from tables made once and visits only the
// nonzero levels.
#ifndef RAVOZEVE_PLATFORM_DNXHDENTROPY_H
#define RAVOZEVE_PLATFORM_DNXHDENTROPY_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/Dnxhd/DnxhdBitWriter.h"
#include "platform/Dnxhd/DnxhdTables.h"

namespace platform {
namespace dnxhd {

constexpr int kMaxLevel = 64 * 16;  // a level and four bits of level index
constexpr int kMaxRun = 62;         // zeros before the last AC position
constexpr int kRowStartDc = 1024;   // the DC predictor at a row's start: mid-grey

// The component of each block in coding order: 0 Y', 1 Cb, 2 Cr.
constexpr int ComponentOfBlock(int block)
{
    return (block & 2) ? 1 + (block & 1) : 0;
}

// A macroblock's quantised blocks, in coding order: levels in raster
// order (64 a block, levels[0] unused), each block's DC in 8-bit units, and
// the masks of its nonzero AC levels in scan order (bit i for zigzag
// position i), as the quantiser makes them.
struct MacroblockLevels {
    const int16_t* levels;
    const int* dc;
    const uint64_t* masks;
};

// The DC predictors of a row, carried from macroblock to macroblock.
struct DcPredictors {
    int last[3] = {kRowStartDc, kRowStartDc, kRowStartDc};
};

namespace reference {
void EncodeMacroblock(RowBitWriter& writer, const CompressionInfo& info, int quantiser, const MacroblockLevels& levels,
                      DcPredictors* predictors);
}  // namespace reference

// The bits of a DC difference's code.
int DcDifferenceBits(const CompressionInfo& info, int difference);

class MacroblockCoder {
public:
    explicit MacroblockCoder(const CompressionInfo& info);

    void encode(RowBitWriter& writer, int quantiser, const MacroblockLevels& levels, DcPredictors* predictors) const;

    // The bits of level `level` (1..kMaxLevel) with its sign and index,
    // after zeros (`run` > 0) or not: what the rate control counts.
    int levelBits(int level, bool afterRun) const { return wordOf(level, afterRun).length; }
    int runBits(int run) const { return runs_[run].length; }
    int endOfBlockBits() const { return endOfBlock_.length; }

private:
    struct Word {
        uint32_t bits;
        int length;  // at most 21
    };
    // A run's code, and where the codes of the levels after it start.
    struct RunWord {
        uint32_t bits;
        int length;  // at most 10
        ptrdiff_t levels;
    };
    static constexpr ptrdiff_t kLevelWords = 2 * kMaxLevel + 1;
    // The code of a signed level, -kMaxLevel..kMaxLevel but 0.
    const Word& wordOf(int level, bool afterRun) const
    {
        return words_[size_t(kLevelWords * afterRun + kMaxLevel + level)];
    }

    const CompressionInfo& info_;
    // By signed level, its sign and index in the code; kLevelWords on:
    // after a run of zeros.
    std::vector<Word> words_;
    RunWord runs_[kMaxRun + 1];
    Word endOfBlock_;
};

}  // namespace dnxhd
}  // namespace platform

#endif
