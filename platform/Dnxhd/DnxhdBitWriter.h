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
    // A buffer of less than a word takes nothing: the writer's words then
    // go to a word of the thread's own, and are counted.
    RowBitWriter(uint8_t* buffer, size_t capacity)
        : begin_(capacity >= 4 ? buffer : SpareWord()),
          slot_(begin_),
          last_(capacity >= 4 ? buffer + (capacity / 4 - 1) * 4 : begin_),
          capacity_(capacity)
    {
    }

    // The `count` (1..32) low bits of `value`; the bits above them are zero.
    // Without a branch on whether a word filled, which the codes' lengths
    // make unpredictable: the top 32 pending bits are stored at the next
    // word every time, and kept only when they are whole.
    void put(uint32_t value, int count)
    {
        pending_ = pending_ << count | value;
        pendingBits_ += unsigned(count);
        const uint32_t word = __builtin_bswap32(uint32_t(pending_ >> ((pendingBits_ - 32) & 63)));
        std::memcpy(slot_, &word, 4);
        slot_ += 4 * (pendingBits_ >> 5);
        pendingBits_ &= 31;
        if (__builtin_expect(slot_ > last_, 0)) spill();
    }

    // Zeros up to the next multiple of 32 bits, each row's end.
    void padToWord()
    {
        if (pendingBits_ > 0) put(0, int(32 - pendingBits_));
    }

    uint64_t bitCount() const { return words() * 32 + pendingBits_; }
    // The bytes stored: whole words only.
    size_t byteCount() const { return overflowed() ? 0 : size_t(words()) * 4; }
    bool overflowed() const { return words() * 4 > capacity_; }

private:
    static uint8_t* SpareWord()
    {
        static thread_local uint8_t spare[4];
        return spare;
    }
    uint64_t words() const { return uint64_t(slot_ - begin_) / 4 + spilledWords_; }
    // Past the buffer: the words go on counting, all at its last.
    void spill()
    {
        spilledWords_ += uint64_t(slot_ - last_) / 4;
        slot_ = last_;
    }

    uint8_t* begin_;
    uint8_t* slot_;  // where the next word goes
    uint8_t* last_;  // the buffer's last word
    size_t capacity_;
    uint64_t pending_ = 0;      // the low pendingBits_ bits are not stored yet
    unsigned pendingBits_ = 0;  // below 32 between calls
    uint64_t spilledWords_ = 0;
};

}  // namespace dnxhd
}  // namespace platform

#endif
