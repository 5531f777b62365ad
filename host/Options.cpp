#include "host/Options.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/InputOpening.h"

extern "C" {
#include <libavutil/pixfmt.h>
}

namespace host {

namespace {

// The matrices --input-matrix names.
struct MatrixName {
    const char* name;
    int matrix;
};
constexpr MatrixName kMatrixNames[] = {
    {"bt601", AVCOL_SPC_SMPTE170M},     {"bt709", AVCOL_SPC_BT709}, {"bt2020", AVCOL_SPC_BT2020_NCL},
    {"smpte240m", AVCOL_SPC_SMPTE240M}, {"fcc", AVCOL_SPC_FCC},
};

bool ParseNumber(const std::string& text, double& value)
{
    if (text.empty()) return false;
    char* end = nullptr;
    errno = 0;
    value = std::strtod(text.c_str(), &end);
    return errno == 0 && end && *end == '\0' && std::isfinite(value);
}

bool ParsePositiveInt(const std::string& text, int& value)
{
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) return false;
    value = int(std::strtol(text.c_str(), nullptr, 10));  // six digits at most: no overflow
    return value > 0;
}

// Splits "--name=value" into its two halves; other words stay whole.
void SplitInlineValue(std::string& word, std::string& value, bool& hasValue)
{
    hasValue = false;
    if (word.compare(0, 2, "--") != 0) return;
    const size_t equals = word.find('=');
    if (equals == std::string::npos) return;
    value = word.substr(equals + 1);
    word = word.substr(0, equals);
    hasValue = true;
}

// --format names the demuxer of the -i after it, as ffmpeg's -f does.
struct PendingFormat {
    std::string name;
};

bool ApplyValueOption(const std::string& name, const std::string& value, Options& options, PendingFormat& pending,
                      std::string& error)
{
    if (name == "-i" || name == "--input") {
        options.inputs.push_back(value);
        options.inputFormats.push_back(pending.name);
        pending.name.clear();
    } else if (name == "-f" || name == "--format") {
        if (!value.empty() && !CheckFormatName(value, error)) return false;
        pending.name = value;
    } else if (name == "-o" || name == "--output")
        options.output = value;
    else if (name == "-e" || name == "--encoder")
        options.encoder = value;
    else if (name == "--size") {
        if (!ParseSize(value, options.width, options.height)) {
            error = "--size takes WIDTHxHEIGHT with even sizes, such as 1920x1080, not \"" + value + "\"";
            return false;
        }
    } else if (name == "--rate") {
        if (!ParseRate(value, options.rate)) {
            error = "--rate takes a frame rate such as 29.97 or 30000/1001, not \"" + value + "\"";
            return false;
        }
        options.rateGiven = true;
    } else if (name == "--input-matrix") {
        if (!ParseMatrix(value, options.inputMatrix)) {
            error = "--input-matrix takes bt601, bt709, bt2020, smpte240m or fcc, not \"" + value + "\"";
            return false;
        }
    } else if (name == "--duration") {
        if (!ParseNumber(value, options.duration) || options.duration <= 0 || options.duration > 86400) {
            error = "--duration takes a length in seconds, not \"" + value + "\"";
            return false;
        }
    }
    if (value.empty()) {
        error = name + " needs a value";
        return false;
    }
    return true;
}

bool TakesValue(const std::string& name)
{
    static const char* const kNames[] = {"-i",     "--input", "-o",         "--output",       "-e", "--encoder",
                                         "--size", "--rate",  "--duration", "--input-matrix", "-f", "--format"};
    for (const char* known : kNames)
        if (name == known) return true;
    return false;
}

bool ApplyFlag(const std::string& name, Options& options)
{
    if (name == "--no-audio")
        options.noAudio = true;
    else if (name == "--no-video")
        options.noVideo = true;
    else if (name == "--list")
        options.list = true;
    else if (name == "--no-autorotate")
        options.noAutorotate = true;
    else if (name == "--keep-pixel-aspect")
        options.keepPixelAspect = true;
    else if (name == "--stretch")
        options.stretch = true;
    else if (name == "--through-rgb")
        options.throughRgb = true;
    else if (name == "-h" || name == "--help")
        options.help = true;
    else if (name == "-v" || name == "--verbose")
        options.verbose = true;
    else
        return false;
    return true;
}

// The test pattern's frame count is its length times its rate, rounded.
bool PatternMakesAFrame(const Options& options, std::string& error)
{
    if (!options.inputs.empty() || options.noVideo || std::llround(options.duration * options.rate) >= 1) return true;
    char text[160];
    std::snprintf(text, sizeof text, "--rate %g with --duration %g makes no frame", options.rate, options.duration);
    error = text;
    return false;
}

}  // namespace

bool ParseSize(const std::string& text, int& width, int& height)
{
    const size_t x = text.find('x');
    if (x == std::string::npos) return false;
    int w = 0, h = 0;
    if (!ParsePositiveInt(text.substr(0, x), w) || !ParsePositiveInt(text.substr(x + 1), h)) return false;
    if (w % 2 || h % 2 || w > 16384 || h > 16384) return false;
    width = w;
    height = h;
    return true;
}

bool ParseRate(const std::string& text, double& rate)
{
    const size_t slash = text.find('/');
    double value = 0;
    if (slash == std::string::npos) {
        if (!ParseNumber(text, value)) return false;
    } else {
        double numerator = 0, denominator = 0;
        if (!ParseNumber(text.substr(0, slash), numerator) || !ParseNumber(text.substr(slash + 1), denominator) ||
            denominator <= 0)
            return false;
        value = numerator / denominator;
    }
    if (!(value > 0 && value <= 1000)) return false;
    rate = value;
    return true;
}

bool ParseMatrix(const std::string& text, int& matrix)
{
    for (const MatrixName& known : kMatrixNames)
        if (text == known.name) {
            matrix = known.matrix;
            return true;
        }
    return false;
}

bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error)
{
    PendingFormat pending;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        std::string value;
        bool hasValue = false;
        SplitInlineValue(word, value, hasValue);
        if (TakesValue(word)) {
            if (!hasValue) {
                if (i + 1 >= argc) {
                    error = word + " needs a value";
                    return false;
                }
                value = argv[++i];
            }
            if (!ApplyValueOption(word, value, options, pending, error)) return false;
        } else if (hasValue || !ApplyFlag(word, options)) {
            error = "unknown option \"" + std::string(argv[i]) + "\" (-h shows the options)";
            return false;
        }
    }
    if (!pending.name.empty()) {
        error = "--format " + pending.name + " names the format of the -i after it, and no -i follows";
        return false;
    }
    if (options.noAudio && options.noVideo) {
        error = "--no-audio and --no-video together leave nothing to write";
        return false;
    }
    return PatternMakesAFrame(options, error);
}

std::string InputName(const std::string& input)
{
    return input == kStandardInput ? "standard input" : input;
}

std::string DefaultOutputPath(const std::string& input, const std::string& extension)
{
    if (input.empty()) return "pattern" + extension;
    if (input == kStandardInput) return "stdin" + extension;
    return input.substr(0, ExtensionStart(input)) + extension;
}

size_t ExtensionStart(const std::string& path)
{
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    const size_t dot = path.rfind('.');
    return dot != std::string::npos && dot > nameStart ? dot : path.size();
}

void PrintUsage(FILE* out)
{
    std::fputs(
        "usage: ravozeve-convert [-i INPUT]... [-o OUTPUT] [-e ENCODER] [options]\n"
        "\n"
        "Writes a movie through the ravozeve plug-in (libravozeve.so beside this program).\n"
        "Without -i it writes a moving test pattern with a 1 kHz tone.\n"
        "\n"
        "  -i, --input INPUT      a local file FFmpeg can read, - for standard input (a name with\n"
        "                         a colon is a file name, not a URL); given twice, such as a picture\n"
        "                         file and a sound file, the video comes from the first that has\n"
        "                         video and the audio from the first that has audio\n"
        "  -f, --format NAME      read the -i after it with FFmpeg's demuxer NAME, as ffmpeg -f does:\n"
        "                         for what its bytes do not tell, and for playlists and lists that\n"
        "                         name other files (hls, concat, image2...), which open only when named\n"
        "  -o, --output OUTPUT    the movie to write (default: INPUT's name with .mp4, or beside\n"
        "                         it with the encoder's name when that is INPUT itself;\n"
        "                         pattern.mp4 for the test pattern, stdin.mp4 for -i -);\n"
        "                         an existing file is replaced\n"
        "  -e, --encoder ENCODER  video encoder by tag (qtv1), by name (\"Apple ProRes 422 (HQ)\"),\n"
        "                         \"Avid DNxHD 720P\" / \"Avid DNxHD 1080P\", or none (no codec\n"
        "                         profile: uncompressed); default qtv1\n"
        "      --no-audio         write no audio track\n"
        "      --no-video         write no video track\n"
        "      --list             print the plug-in's catalogue and exit\n"
        "  -v, --verbose          show the plug-in's and FFmpeg's log lines on standard error\n"
        "                         (otherwise they go to a file that is named when the conversion\n"
        "                         fails, and one line sums up FFmpeg's warnings)\n"
        "      --duration SECONDS test pattern length (default 5)\n"
        "      --size WxH         test pattern size (default 1920x1080)\n"
        "      --rate FPS         the movie's frame rate (default: the input's; 29.97 for the\n"
        "                         test pattern; 30000/1001 also works)\n"
        "      --input-matrix M   read the input's pictures with matrix M (bt601, bt709, bt2020,\n"
        "                         smpte240m, fcc) whatever they are tagged with\n"
        "      --no-autorotate    keep the stored orientation; by default the display rotation\n"
        "                         is applied so that the movie plays upright\n"
        "      --keep-pixel-aspect  keep non-square pixels; by default they are resampled to\n"
        "                         square pixels at the input's display aspect\n"
        "      --stretch          stretch the picture to the frame of an encoder with a frame size\n"
        "                         of its own (DNxHD); by default it is fitted between black bars\n"
        "      --through-rgb      hand the pictures over as 8-bit BT.601 4:2:0 for the plug-in to\n"
        "                         turn into RGB; by default the movie keeps the input's depth,\n"
        "                         chroma and colour when the plug-in takes them\n"
        "  -h, --help             this text\n"
        "\n"
        "Exit codes: 0 done, 1 bad command line, 2 unreadable input or not a media file,\n"
        "3 plug-in missing, 4 unknown encoder or its profile missing, 5 no decodable stream,\n"
        "6 output not created, 7 write failed, 8 the closed movie cannot be read back or lacks\n"
        "frames, "
        "130 interrupted by SIGINT (Ctrl-C), 143 by SIGTERM (the movie is closed and\n"
        "holds what was written; removed if nothing).\n"
        "When a conversion fails, the last line on standard output says INCOMPLETE and what\n"
        "the movie still plays.\n",
        out);
}

}  // namespace host
