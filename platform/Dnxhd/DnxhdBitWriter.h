// The bits of a macroblock row, most significant first, into a caller's
// buffer. Whole 32-bit words are stored as they fill; a row that would run
// past the buffer keeps overwriting its last word, counts on, and says it
// overflowed.
#ifndef RAVOZEVE_PLATFORM_DNXHDBITWRITER_H
#define RAVOZEVE_PLATFORM_DNXHDBITWRITER_H

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace platform {
namespace dnxhd {

class RowBitWriter {
public:
    // At least one word of buffer.
    RowBitWriter(uint8_t* buffer, size_t capacity)
        : buffer_(capacity >= 4 ? buffer : nullptr),
          capacity_(capacity),
          lastSlot_(capacity >= 4 ? capacity / 4 - 1 : 0)
    {
    }

    // The `count` (1..32) low bits of `value`; the bits above them are zero.
    // Without a branch on whether a word filled, which the codes' lengths
    // make unpredictable: the top 32 pending bits are stored at the next
    // word every time, and kept only when they are whole.
    void put(uint32_t value, int count)
    {
        pending_ = pending_ << count | value;
        pendingBits_ += count;
        const int full = pendingBits_ >> 5;  // 0 or 1
        const uint32_t word = __builtin_bswap32(uint32_t(pending_ >> ((pendingBits_ - 32) & 63)));
        const size_t slot = words_ < lastSlot_ ? size_t(words_) : lastSlot_;
        if (buffer_) std::memcpy(buffer_ + 4 * slot, &word, 4);
        pendingBits_ &= 31;
        words_ += uint64_t(full);
    }

    // Zeros up to the next multiple of 32 bits, each row's end.
    void padToWord()
    {
        if (pendingBits_ > 0) put(0, 32 - pendingBits_);
    }

    uint64_t bitCount() const { return words_ * 32 + uint64_t(pendingBits_); }
    // The bytes stored: whole words only.
    size_t byteCount() const { return overflowed() ? 0 : size_t(words_) * 4; }
    bool overflowed() const { return words_ * 4 > capacity_; }

private:
    uint8_t* buffer_;
    size_t capacity_;
    size_t lastSlot_;       // where words past the buffer's end go, overwritten
    uint64_t pending_ = 0;  // the low pendingBits_ bits are not stored yet
    int pendingBits_ = 0;   // below 32 between calls
    uint64_t words_ = 0;
};

}  // namespace dnxhd
}  // namespace platform

#endif
