// The command line of ravozeve-convert.
#ifndef RAVOZEVE_HOST_OPTIONS_H
#define RAVOZEVE_HOST_OPTIONS_H

#include <cstdio>
#include <string>
#include <vector>

namespace host {

struct Options {
    // Empty: the built-in test pattern. With several, the video comes from
    // the first that has video, the audio from the first that has audio.
    std::vector<std::string> inputs;
    // For each input, the demuxer --format named before it; empty: judged
    // from its bytes.
    std::vector<std::string> inputFormats;
    std::string output;            // empty: derived from the first input
    std::string encoder = "qtv1";  // Apple ProRes 422 (HQ)
    bool noAudio = false;
    bool noVideo = false;
    bool list = false;
    bool help = false;
    bool verbose = false;  // the plug-in's log on standard error
    // The test pattern's shape.
    double duration = 5.0;  // seconds
    int width = 1920;
    int height = 1080;
    double rate = 30000.0 / 1001.0;  // frames per second
    bool rateGiven = false;          // --rate given: also a file's movie rate
    // How pictures of files are read.
    int inputMatrix = -1;  // an AVColorSpace; -1: as the stream is tagged
    bool noAutorotate = false;
    bool keepPixelAspect = false;
    bool throughRgb = false;  // pictures as BT.601 4:2:0 for the plug-in's BGR step, without a declaration
    // A fixed-size encoder's frame gets the picture stretched to fill it,
    // not fitted between black bars.
    bool stretch = false;
};

// Parses argv into `options`. False with a message on a bad command line.
bool ParseOptions(int argc, const char* const* argv, Options& options, std::string& error);

// "WIDTHxHEIGHT", both positive and even (planar 4:2:0 halves them).
bool ParseSize(const std::string& text, int& width, int& height);
// A positive rate: "29.97", "25" or "30000/1001".
bool ParseRate(const std::string& text, double& rate);
// A matrix name of --input-matrix as its AVColorSpace; false for others.
bool ParseMatrix(const std::string& text, int& matrix);

// The input that names standard input.
constexpr const char* kStandardInput = "-";
// An input as messages name it: "standard input" for "-".
std::string InputName(const std::string& input);

// The output the host writes when -o is not given: the input's name with
// the format's extension in place of its own, "pattern" + extension for
// the test pattern, "stdin" + extension for standard input.
std::string DefaultOutputPath(const std::string& input, const std::string& extension);
// Where the extension of a path's file name starts, at its last dot; the
// path's length when the name has none (a name that starts with its only
// dot has none).
size_t ExtensionStart(const std::string& path);

void PrintUsage(FILE* out);

}  // namespace host

#endif
