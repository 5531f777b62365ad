#include "platform/ProRes/ProResInput.h"

#include <algorithm>
#include <cstring>

namespace platform {
namespace prores {

namespace {

// The rows of a plane of `planeRows` that the picture's rows before `row`
// reach, of a picture of `height` rows.
int PlaneRowsBefore(int row, int planeRows, int height)
{
    return int((int64_t(row) * planeRows + height - 1) / height);
}

}  // namespace

PlanesRows::PlanesRows(const ycbcr::RowConverter& converter, const ycbcr::SourcePlanes& planes,
                       const ycbcr::PlanesForm& form, bool fullChroma, int paddedWidth, uint8_t* copy)
    : converter_(converter),
      planes_(planes),
      paddedWidth_(paddedWidth),
      paddedChromaWidth_(fullChroma ? paddedWidth : paddedWidth / 2),
      copy_(copy),
      layout_(ycbcr::SampleLayoutOf(form, converter.width(), converter.height()))
{
}

void PlanesRows::convertRow(int row, uint16_t* y, uint16_t* cb, uint16_t* cr) const
{
    converter_.convertRow(planes_, row, y, cb, cr);
    const int width = converter_.width(), chromaWidth = converter_.chromaWidth();
    std::fill(y + width, y + paddedWidth_, y[width - 1]);
    std::fill(cb + chromaWidth, cb + paddedChromaWidth_, cb[chromaWidth - 1]);
    std::fill(cr + chromaWidth, cr + paddedChromaWidth_, cr[chromaWidth - 1]);
}

void PlanesRows::keepRow(int row) const
{
    if (!copy_) return;
    const int height = converter_.height();
    for (int plane = 0; plane < 3; ++plane) {
        const int planeRows = layout_.size[plane].height;
        const size_t rowBytes = layout_.rowBytes[plane];
        const int last = PlaneRowsBefore(row + 1, planeRows, height);
        for (int r = PlaneRowsBefore(row, planeRows, height); r < last; ++r)
            std::memcpy(copy_ + layout_.offset[plane] + size_t(r) * rowBytes,
                        planes_.plane[plane] + ptrdiff_t(r) * planes_.pitch[plane], rowBytes);
    }
}

ycbcr::TargetForm TargetFormOfProfile(bool fullChroma, int matrix)
{
    ycbcr::TargetForm target;
    target.fullChroma = fullChroma;
    target.bits = fullChroma ? 12 : 10;
    target.matrix = matrix;
    return target;
}

}  // namespace prores
}  // namespace platform
