// The plug-in exports exactly its host interface: the dynamic symbol table
// of the built library, read from the ELF file, against the expected list.
#include <elf.h>
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

namespace {

std::vector<char> ReadFile(const char* path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

template <typename T>
T At(const std::vector<char>& file, size_t offset)
{
    T value{};
    if (offset + sizeof(T) <= file.size()) std::memcpy(&value, file.data() + offset, sizeof(T));
    return value;
}

// Defined global and weak symbols of .dynsym (what a host can bind to).
std::set<std::string> DefinedDynamicSymbols(const std::vector<char>& file)
{
    std::set<std::string> names;
    const auto header = At<Elf64_Ehdr>(file, 0);
    if (std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 || header.e_ident[EI_CLASS] != ELFCLASS64)
        return names;
    for (size_t i = 0; i < header.e_shnum; ++i) {
        const auto section = At<Elf64_Shdr>(file, header.e_shoff + i * header.e_shentsize);
        if (section.sh_type != SHT_DYNSYM) continue;
        const auto strings = At<Elf64_Shdr>(file, header.e_shoff + section.sh_link * header.e_shentsize);
        for (size_t s = 1; s < section.sh_size / sizeof(Elf64_Sym); ++s) {
            const auto symbol = At<Elf64_Sym>(file, section.sh_offset + s * sizeof(Elf64_Sym));
            const int binding = ELF64_ST_BIND(symbol.st_info);
            if (symbol.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
            const size_t nameOffset = strings.sh_offset + symbol.st_name;
            if (nameOffset >= file.size()) continue;
            names.insert(std::string(file.data() + nameOffset, strnlen(file.data() + nameOffset, file.size() - nameOffset)));
        }
    }
    return names;
}

TEST(ExportedSymbols, TheLibraryExportsExactlyTheHostInterface)
{
    const std::set<std::string> expected = {
        // Catalogue tables and accessors, plain names.
        "GetEncoders", "GetFileFormats", "EncoderArray", "FormatArray", "MQTVideoEncs", "MQTAudioEncs",
        // File functions, under their C++ names.
        "_Z17QTCreateMediaFilePKwPK11EncodeParam", "_Z18QTWriteAudioPacketPvPK11MEDIA_FRAMEPi",
        "_Z18QTWriteVideoPacketPvPK11MEDIA_FRAME", "_Z16QTCloseMediaFilePvPFaS_jjjES_",
        // The image conversion library.
        "_Z14Yuv420_2_rgb24P19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
        "_Z14Yuv420_2_rgb32P19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
        "_Z13Yuv420_2_ArgbP19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
        "_Z20Yuv420_2_rgb24SimpleP19tagBITMAPINFOHEADERPhS1_S1_S1_iii",
        "_Z14Rgb24_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
        "_Z14Rgb32_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
        "_Z13Argb_2_yuv420PhS_S_iiiP19tagBITMAPINFOHEADERS_",
        "_Z13Rgb8_2_YUV420PhS_S_iiiP13tagBITMAPINFOS_",
        "_Z20Rgb24_2_yuv420SimplePhS_S_iiiP19tagBITMAPINFOHEADERS_",
        "_Z15Rgb32_2_yuv420APhS_S_S_iiiP19tagBITMAPINFOHEADERS_",
        "_Z12Rgb24_2_YUY2PhiiiiiiS_iiii",
        "_Z12YUY2_2_Rgb24PhiiiiiiS_iiii",
        "_Z13YUY2_Blt_fastPhiiiiiiS_iiii",
        "_Z13YV12_Blt_fastPhS_S_iiiiiiiS_S_S_iiiii",
        "_Z13YUY2_2_Yuv420PhS_S_iiiiiiiS_iiii",
        "_Z13Yuv420_2_YUY2PhiiiiiiS_S_S_iiiii",
    };
    const std::vector<char> file = ReadFile(RAVOZEVE_PLUGIN_PATH);
    ASSERT_FALSE(file.empty()) << RAVOZEVE_PLUGIN_PATH;
    EXPECT_EQ(DefinedDynamicSymbols(file), expected);
}

}  // namespace
