// The published Windows bitmap header and bitmap info, as the host's plug-in
// interface shares them (40-byte header, colour table right after it).
#ifndef RAVOZEVE_INTERFACEBASE_BITMAPINFO_H
#define RAVOZEVE_INTERFACEBASE_BITMAPINFO_H

#include <cstdint>

#pragma pack(push, 4)

struct tagBITMAPINFOHEADER {
    uint32_t biSize;
    int32_t biWidth;
    int32_t biHeight;
    uint16_t biPlanes;
    uint16_t biBitCount;
    uint32_t biCompression;
    uint32_t biSizeImage;
    int32_t biXPelsPerMeter;
    int32_t biYPelsPerMeter;
    uint32_t biClrUsed;
    uint32_t biClrImportant;
};

// One colour-table entry: blue, green, red, reserved.
struct tagRGBQUAD {
    uint8_t rgbBlue;
    uint8_t rgbGreen;
    uint8_t rgbRed;
    uint8_t rgbReserved;
};

// The header followed directly by the colour table; the table always
// starts at byte 40 and holds as many entries as the pixels index.
struct tagBITMAPINFO {
    tagBITMAPINFOHEADER bmiHeader;
    tagRGBQUAD bmiColors[1];
};

#pragma pack(pop)

typedef tagBITMAPINFOHEADER BITMAPINFOHEADER;
typedef tagBITMAPINFO BITMAPINFO;

#endif
