#include "platform/ProRes/ProResEntropy.h"

#include <algorithm>
#include <cstdlib>

#include "platform/ProRes/ProResTables.h"

namespace platform {
namespace prores {

namespace {

struct Codebook {
    int riceOrder;
    int expOrder;
    int switchBits;  // Rice prefixes shorter than this stay Rice codes
};

inline Codebook Unpack(uint8_t codebook)
{
    return {codebook >> 5, (codebook >> 2) & 7, (codebook & 3) + 1};
}

inline int HighestBit(uint32_t value)
{
    return 31 - __builtin_clz(value);
}

// The codeword as the value of its bits (leading zeros implied) and its
// length, which may be more than 32.
inline void Codeword(uint8_t codebook, uint32_t value, uint32_t* bits, int* length)
{
    const Codebook code = Unpack(codebook);
    const uint32_t switchValue = uint32_t(code.switchBits) << code.riceOrder;
    if (value < switchValue) {
        // Rice: the quotient in unary (zeros, then a one), the remainder in riceOrder bits.
        const int quotient = int(value >> code.riceOrder);
        *bits = (1u << code.riceOrder) | (value & ((1u << code.riceOrder) - 1));
        *length = quotient + 1 + code.riceOrder;
        return;
    }
    // Exp-Golomb of order expOrder for what is left over the Rice range,
    // its prefix lengthened by the Rice range's switchBits zeros.
    const uint32_t rest = value - switchValue + (1u << code.expOrder);
    const int exponent = HighestBit(rest);
    *bits = rest;
    *length = (exponent - code.expOrder + code.switchBits) + exponent + 1;
}

// Into a BitWriter or UncheckedBits.
template <typename Writer>
inline void PutCodewordTo(Writer& writer, uint8_t codebook, uint32_t value)
{
    uint32_t bits = 0;
    int length = 0;
    Codeword(codebook, value, &bits, &length);
    if (length > 32) {
        int zeros = length - 32;
        for (; zeros > 32; zeros -= 32) writer.put(0, 32);
        writer.put(0, zeros);
        length = 32;
    }
    writer.put(bits, length);
}

inline void PutCodeword(BitWriter& writer, uint8_t codebook, uint32_t value)
{
    PutCodewordTo(writer, codebook, value);
}

inline uint8_t RunCodebook(int previousRun)
{
    return kRunCodebooks[std::min(previousRun, 15)];
}
inline uint8_t LevelCodebook(int previousLevel)
{
    return kLevelCodebooks[std::min(previousLevel, 9)];
}

// One DC difference, its sign told relative to the previous difference's
// sign; returns the code, the next difference's context.
template <typename Writer>
inline uint32_t PutDcDifference(Writer& writer, int difference, uint32_t previousCode, bool* negative)
{
    uint32_t code = 0;
    if (difference != 0) {
        const bool isNegative = difference < 0;
        const uint32_t magnitude = uint32_t(std::abs(difference));
        code = isNegative != *negative ? magnitude * 2 - 1 : magnitude * 2;
        *negative = isNegative;
    } else {
        *negative = false;
    }
    PutCodewordTo(writer, kDcCodebooks[std::min(previousCode, 6u)], code);
    return code;
}

// One level with the run of zeros before it, as the bitstream describes
// it: the run's codeword, the magnitude's less one, the sign.
template <typename Writer>
inline void PutRunLevelTo(Writer& writer, int run, int level, int* previousRun, int* previousLevel)
{
    const int magnitude = std::abs(level);
    PutCodewordTo(writer, RunCodebook(*previousRun), uint32_t(run));
    PutCodewordTo(writer, LevelCodebook(*previousLevel), uint32_t(magnitude - 1));
    writer.put(level < 0 ? 1 : 0, 1);
    *previousRun = run;
    *previousLevel = magnitude;
}

inline void PutRunLevel(BitWriter& writer, int run, int level, int* previousRun, int* previousLevel)
{
    PutRunLevelTo(writer, run, level, previousRun, previousLevel);
}

// The fast coder's codewords of the runs below 64 and the levels of at
// most 64 in magnitude, for every context: a level's with its sign bit
// after the magnitude's codeword. Every such codeword of the run and level
// codebooks is under 16 bits, so a run's and a level's go out in one put.
// An entry is the code's bits << 32 | the row of the context it leaves
// for the next value << 8 | its length, so that a value costs its
// loads and no arithmetic on contexts.
constexpr int kTabledRuns = 64;
constexpr int kTabledMagnitude = 64;
constexpr int kLevelRow = 2 * kTabledMagnitude + 1;  // levels -64 .. 64
constexpr int kRunContexts = 16;
constexpr int kLevelContexts = 10;
struct RunLevelTables {
    uint64_t run[kRunContexts][kTabledRuns];    // by the run context and the run
    uint64_t level[kLevelContexts][kLevelRow];  // by the level context and the level + 64
    RunLevelTables()
    {
        const auto entry = [](uint8_t codebook, uint32_t value, int sign, int nextRow) {
            uint32_t bits = 0;
            int length = 0;
            Codeword(codebook, value, &bits, &length);
            if (sign >= 0) {
                bits = bits << 1 | uint32_t(sign);
                ++length;
            }
            return uint64_t(bits) << 32 | uint64_t(nextRow) << 8 | uint64_t(length);
        };
        for (int context = 0; context < kRunContexts; ++context) {
            for (int value = 0; value < kTabledRuns; ++value) {
                const int next = std::min(value, kRunContexts - 1);
                run[context][value] = entry(RunCodebook(context), uint32_t(value), -1, next * kTabledRuns);
            }
        }
        for (int context = 0; context < kLevelContexts; ++context) {
            level[context][kTabledMagnitude] = 0;  // no level is zero
            for (int magnitude = 1; magnitude <= kTabledMagnitude; ++magnitude) {
                const int next = std::min(magnitude, kLevelContexts - 1) * kLevelRow;
                const uint8_t codebook = LevelCodebook(context);
                level[context][kTabledMagnitude + magnitude] = entry(codebook, uint32_t(magnitude - 1), 0, next);
                level[context][kTabledMagnitude - magnitude] = entry(codebook, uint32_t(magnitude - 1), 1, next);
            }
        }
    }
};
const RunLevelTables kRunLevelTables;

}  // namespace

int CodewordLength(uint8_t codebook, uint32_t value)
{
    uint32_t bits = 0;
    int length = 0;
    Codeword(codebook, value, &bits, &length);
    return length;
}

void WriteCodeword(BitWriter& writer, uint8_t codebook, uint32_t value)
{
    PutCodeword(writer, codebook, value);
}

namespace reference {

void EncodeDcCoefficients(BitWriter& writer, const int16_t* levels, int blocks)
{
    int previous = levels[0];
    PutCodeword(writer, kFirstDcCodebook, SignedCode(previous));
    uint32_t code = 5;
    bool negative = false;
    for (int block = 1; block < blocks; ++block) {
        const int dc = levels[block * 64];
        code = PutDcDifference(writer, dc - previous, code, &negative);
        previous = dc;
    }
}

void EncodeAcCoefficients(BitWriter& writer, const int16_t* levels, int blocks)
{
    int previousRun = kInitialRunContext, previousLevel = kInitialLevelContext;
    int run = 0;
    for (int position = 1; position < 64; ++position) {
        for (int block = 0; block < blocks; ++block) {
            const int level = levels[block * 64 + kProgressiveScan[position]];
            if (level == 0) {
                ++run;
                continue;
            }
            PutRunLevel(writer, run, level, &previousRun, &previousLevel);
            run = 0;
        }
    }
}

}  // namespace reference

namespace {

template <typename Writer>
void EncodeDcWith(Writer& writer, const InterleavedLevels& plane)
{
    int previous = plane.levels[0];
    PutCodewordTo(writer, kFirstDcCodebook, SignedCode(previous));
    uint32_t code = 5;
    bool negative = false;
    for (int block = 1; block < plane.blocks; ++block) {
        const int dc = plane.levels[block];
        code = PutDcDifference(writer, dc - previous, code, &negative);
        previous = dc;
    }
}

// The most bytes of a plane's DC codes: under 64 bits a block.
size_t MostDcBytes(int blocks)
{
    return size_t(blocks) * 8;
}

// The most bytes a plane's AC codes can take: per coefficient a run's code
// (at most 64 zeros) and a level's (below 2^16) with its sign, under 64 bits.
size_t MostAcBytes(int blocks)
{
    return size_t(blocks) * 63 * 8;
}

// The checked coder near the buffer's end: the reference's codewords, in
// the interleaved layout.
void EncodeAcChecked(BitWriter& writer, const InterleavedLevels& plane)
{
    int previousRun = kInitialRunContext, previousLevel = kInitialLevelContext;
    int run = 0;
    for (int entry = plane.blocks; entry < plane.blocks * 64; ++entry) {
        const int level = plane.levels[entry];
        if (level == 0) {
            ++run;
            continue;
        }
        PutRunLevel(writer, run, level, &previousRun, &previousLevel);
        run = 0;
    }
}

// A run's and a level's codewords and the sign as one code, by the
// codewords' arithmetic: a run below 2^11 (a plane's longest is 2015) and
// a level of at most 2^15 in magnitude take at most 23 + 32 + 1 = 56 bits,
// what one put holds. Apart from the fast coder's loop, which rarely needs
// it, so that the loop keeps its state in registers.
struct RunLevelCode {
    uint64_t bits;
    unsigned length;
};
[[gnu::noinline]] RunLevelCode RunLevelCodeword(int run, int level, int runContext, int levelContext)
{
    uint32_t runBits = 0, levelBits = 0;
    int runLength = 0, levelLength = 0;
    Codeword(RunCodebook(runContext), uint32_t(run), &runBits, &runLength);
    Codeword(LevelCodebook(levelContext), uint32_t(std::abs(level) - 1), &levelBits, &levelLength);
    return {(uint64_t(runBits) << (levelLength + 1)) | uint64_t(levelBits) << 1 | (level < 0 ? 1u : 0u),
            unsigned(runLength + levelLength + 1)};
}

// The levels of the plane's mask in order, each run and level a pair of
// table entries and one put; a run of 64 or more and a level beyond 64 in
// magnitude take the codewords' arithmetic.
void EncodeAcUnchecked(UncheckedBits& writer, const InterleavedLevels& plane)
{
    const uint64_t* const runTable = &kRunLevelTables.run[0][0];
    const uint64_t* const levelTable = &kRunLevelTables.level[0][kTabledMagnitude];  // by level, from -64
    const int16_t* const levels = plane.levels;
    const uint64_t* const mask = plane.mask;
    const uint64_t* runRow = runTable + kInitialRunContext * kTabledRuns;
    const uint64_t* levelRow = levelTable + kInitialLevelContext * kLevelRow;
    // A plane has 2 to 32 blocks: the DC entries all lie in the first word.
    const ptrdiff_t words = plane.blocks;  // blocks * 64 entries, 64 a word
    ptrdiff_t last = plane.blocks - 1;     // the entry before the first AC one
    for (ptrdiff_t word = 0; word < words; ++word) {
        uint64_t bits = mask[word];
        if (word == 0) bits &= ~uint64_t(0) << plane.blocks;
        while (bits != 0) {
            const ptrdiff_t entry = word * 64 + __builtin_ctzll(bits);
            bits &= bits - 1;
            const ptrdiff_t run = entry - last - 1;
            last = entry;
            const int level = levels[entry];
            RunLevelCode code;
            if (__builtin_expect(run < kTabledRuns && unsigned(level + kTabledMagnitude) <= 2 * kTabledMagnitude, 1)) {
                const uint64_t runCode = runRow[run];
                const uint64_t levelCode = levelRow[level];
                const unsigned levelLength = uint8_t(levelCode);
                code = {(runCode >> 32) << levelLength | levelCode >> 32, uint8_t(runCode) + levelLength};
                runRow = runTable + uint16_t(runCode >> 8);
                levelRow = levelTable + uint16_t(levelCode >> 8);
            } else {
                const int runContext = int(runRow - runTable) / kTabledRuns;
                const int levelContext = int(levelRow - levelTable) / kLevelRow;
                code = RunLevelCodeword(int(run), level, runContext, levelContext);
                runRow = runTable + std::min<ptrdiff_t>(run, kRunContexts - 1) * kTabledRuns;
                levelRow = levelTable + std::min(std::abs(level), kLevelContexts - 1) * kLevelRow;
            }
            writer.put(code.bits, code.length);
        }
    }
}

}  // namespace

// Where the writer has room for the most a plane can take, the coders run
// unchecked; near the end of the buffer, through the writer's checks.
void EncodeDcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    if (writer.room() >= MostDcBytes(plane.blocks) + 8) {
        UncheckedBits unchecked(writer);
        EncodeDcWith(unchecked, plane);
        return;
    }
    EncodeDcWith(writer, plane);
}

void EncodeAcCoefficients(BitWriter& writer, const InterleavedLevels& plane)
{
    if (writer.room() >= MostAcBytes(plane.blocks) + 8) {
        UncheckedBits unchecked(writer);
        EncodeAcUnchecked(unchecked, plane);
        return;
    }
    EncodeAcChecked(writer, plane);
}

}  // namespace prores
}  // namespace platform
