// The seven coefficient tables of the image conversion library:
// 256 signed 32-bit entries each, entry i = k * i for the k in the name.
// Generated at compile time from that rule; read-only and private to the
// library (hidden like everything not in cmake/libravozeve.map).
#ifndef RAVOZEVE_IMAGECONVERTTABLES_H
#define RAVOZEVE_IMAGECONVERTTABLES_H

#include <array>
#include <cstddef>
#include <cstdint>

namespace imageconvert {

using CoefficientTable = std::array<int32_t, 256>;

constexpr CoefficientTable MakeCoefficientTable(int32_t k)
{
    CoefficientTable table{};
    for (int32_t i = 0; i < 256; ++i) table[static_cast<size_t>(i)] = k * i;
    return table;
}

// YUV to RGB.
inline constexpr CoefficientTable mul_9536 = MakeCoefficientTable(9536);  // luma term of every component
inline constexpr CoefficientTable mul_6660 = MakeCoefficientTable(6660);  // Cr term of green, subtracted
// RGB to YUV.
inline constexpr CoefficientTable mul_8258 = MakeCoefficientTable(8258);  // green term of Y
inline constexpr CoefficientTable mul_1606 = MakeCoefficientTable(1606);  // blue term of Y
inline constexpr CoefficientTable mul_7193 = MakeCoefficientTable(7193);  // blue of Cb, red of Cr
inline constexpr CoefficientTable mul_4768 = MakeCoefficientTable(4768);  // green term of Cb, subtracted
inline constexpr CoefficientTable mul_1163 = MakeCoefficientTable(1163);  // blue term of Cr, subtracted

static_assert(mul_9536[255] == 2431680, "largest table entry");
static_assert(mul_6660[1] == 6660 && mul_1163[0] == 0 && mul_7193[255] == 7193 * 255,
              "entry i is k * i");

}  // namespace imageconvert

#endif
