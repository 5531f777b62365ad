// ravozeve-convert: a host of the ravozeve output plug-in. It loads
// libravozeve.so from its own folder, reads the catalogue, and converts a
// file (or the built-in test pattern) into a movie through the format
// entry's file functions, the way a media-conversion host does.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/BundleProfiles.h"
#include "host/Catalogue.h"
#include "host/Converter.h"
#include "host/Ending.h"
#include "host/ExitCodes.h"
#include "host/Interrupt.h"
#include "host/LibraryLog.h"
#include "host/MovieCheck.h"
#include "host/MovieVideo.h"
#include "host/Options.h"
#include "host/OutputPath.h"
#include "host/Plugin.h"
#include "host/PluginLog.h"
#include "host/Progress.h"
#include "host/Sources.h"

namespace {

using namespace host;

int Fail(int exitCode, const std::string& message)
{
    std::fprintf(stderr, "ravozeve-convert: %s\n", message.c_str());
    return exitCode;
}

int Interrupted(const std::string& when)
{
    return Fail(kExitSignalBase + StopSignal(), "interrupted " + when);
}

bool ReadsATerminal(const Options& options)
{
    for (const std::string& input : options.inputs)
        if (input == kStandardInput && isatty(STDIN_FILENO)) return true;
    return false;
}

// --rate for a file of known length, like the test pattern's, must make a
// frame: the movie would otherwise stretch one picture over its sound.
bool RateMakesAFrame(const Options& options, const SourceInfo& info, std::string& error)
{
    if (!options.rateGiven || options.inputs.empty() || !info.hasVideo || !(info.duration > 0) ||
        info.expectedFrames >= 1)
        return true;
    char text[160];
    std::snprintf(text, sizeof text, "--rate %g makes no frame of the input's %.3f s", options.rate, info.duration);
    error = text;
    return false;
}

void DescribeSource(const OpenedSource& opened, const Options& options, const EncoderChoice& choice,
                    const EncoderDescriptor* encoders)
{
    const SourceInfo& info = opened.source->info();
    std::string text;
    for (const std::string& input : options.inputs) text += (text.empty() ? "" : " + ") + InputName(input);
    if (text.empty()) text = "test pattern";
    char shape[160];
    if (info.hasVideo) {
        // The picture's own size, before any bars.
        const bool bars = opened.fit.hasBars();
        std::snprintf(shape, sizeof shape, ", video %dx%d at %.3f fps", bars ? opened.fit.pictureWidth : info.width,
                      bars ? opened.fit.pictureHeight : info.height, info.frameRate);
        text += shape;
    }
    if (info.hasAudio) {
        std::snprintf(shape, sizeof shape, ", audio %d Hz %d channel%s", info.sampleRate, info.channels,
                      info.channels == 1 ? "" : "s");
        text += shape;
    }
    if (info.hasVideo)
        text += choice.encoder
                    ? ", encoder " + TagText(choice.tag) + " (" + SelectionName(encoders, *choice.encoder) + ")"
                    : std::string(", no codec profile");
    std::fprintf(stderr, "ravozeve-convert: %s\n", text.c_str());
}

// Standard output may be closed (the host piped into `head`): what cannot
// be printed there is dropped, and the ending stays the conversion's.
void PrintSummary(const std::string& line)
{
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

void NoteInterlacing(const MediaSource& source)
{
    if (source.sawInterlaced())
        std::fprintf(stderr,
                     "ravozeve-convert: the input is interlaced; its pictures were converted as whole frames and the "
                     "movie records no field order\n");
}

// "video: DNxHD (AVdn), 1280x720; the 720x528 picture between black bars
// left and right (940x528) keeps its shape": the codec the movie holds, as
// read back, and the bars the host added; empty when the movie cannot say.
std::string VideoSummary(const std::string& output, const FrameFit& fit)
{
    const std::string held = MovieVideoText(output);
    if (held.empty() || !fit.hasBars()) return held.empty() ? held : "video: " + held;
    return "video: " + held + "; " + FitText(fit) + " keeps its shape (--stretch fills the frame)";
}

// After a creation the plug-in refused, its failure line on standard
// output has no line end of its own.
std::string CreationRefused(const std::string& message, const std::string& output, const EncoderChoice& choice)
{
    std::fputc('\n', stdout);
    std::fflush(stdout);
    const BundleProfile* profile = choice.encoder ? FindBundleProfile(choice.tag) : nullptr;
    if (profile && profile->unavailable)
        return message + ": " + TagText(choice.tag) + " is unavailable here: " + profile->unavailable;
    return message + WhyNotCreated(output);
}

// The movie is read back before anything is printed: the summary, then
// what the timeline did and what the video track holds.
int Report(const ConversionResult& result, const OpenedSource& opened, const std::string& output,
           const EncoderChoice& choice, double wallSeconds)
{
    const TimelineSource& source = *opened.source;
    if (result.exitCode == kExitCreateFailed)
        return Fail(result.exitCode, CreationRefused(result.message, output, choice));
    const Ending ending = FinishMovie(FactsOf(result, source, output, wallSeconds, StopSignal()));
    PrintSummary(ending.summary);
    PrintSummary(FormatTimelineSummary(source.counts(), source.info().sampleRate));
    const std::string video = ending.removeMovie || !source.info().hasVideo ? "" : VideoSummary(output, opened.fit);
    if (!video.empty()) PrintSummary(video);
    if (source.skippedPackets() > 0)
        std::fprintf(stderr, "ravozeve-convert: %d damaged packets of the input were skipped\n",
                     source.skippedPackets());
    if (!ending.message.empty()) std::fprintf(stderr, "ravozeve-convert: %s\n", ending.message.c_str());
    return ending.exitCode;
}

// The output chosen: -o as given, else the input's name with the format's
// extension, moved beside the input when that would be the input itself.
std::string ChooseOutput(const Options& options, const std::string& extension, const std::string& encoderWord)
{
    if (!options.output.empty()) return options.output;
    const std::string firstInput = options.inputs.empty() ? std::string() : options.inputs.front();
    return OutputBesideInput(DefaultOutputPath(firstInput, extension), options.inputs, encoderWord);
}

// The frame of an encoder that writes its own size whatever the picture's.
EncoderFrame FrameOf(const EncoderChoice& choice)
{
    const BundleProfile* profile = choice.encoder ? FindBundleProfile(choice.tag) : nullptr;
    return profile ? EncoderFrame{profile->frameWidth, profile->frameHeight} : EncoderFrame{};
}

// Without the chosen encoder's profile the plug-in writes its component's
// default, uncompressed video, and says so only in its log: the host looks
// where the plug-in will before it creates anything.
bool ProfileIsThere(const EncoderChoice& choice, const EncoderDescriptor* encoders, std::string& error)
{
    const BundleProfile* profile = choice.encoder ? FindBundleProfile(choice.tag) : nullptr;
    if (!profile) return true;
    const std::string path = BundleProfilePath(*profile);
    if (IsReadableFile(path)) return true;
    error = "the profile of " + TagText(choice.tag) + " (" + SelectionName(encoders, *choice.encoder) +
            ") cannot be read at " + path + "; without it the plug-in writes uncompressed video, which -e " +
            kNoProfileEncoder + " asks for";
    return false;
}

int ConvertWithPlugin(const Options& options, const Plugin& plugin)
{
    EncoderChoice choice;
    std::string error;
    if (!FindVideoEncoder(plugin.encoders(), plugin.format(), options.encoder, choice, error))
        return Fail(kExitUnknownEncoder, error);
    OpenedSource opened =
        OpenSource(options, StopRequested, FrameOf(choice), plugin.fileFunctions().createFileWithForm != nullptr);
    if (StopRequested()) return Interrupted("before the input was open; nothing was written");
    if (!opened.source) return Fail(opened.exitCode, opened.message);
    TimelineSource* source = opened.source.get();
    if (!RateMakesAFrame(options, source->info(), error)) return Fail(kExitUsage, error);
    if (source->info().hasVideo && !ProfileIsThere(choice, plugin.encoders(), error))
        return Fail(kExitUnknownEncoder, error);
    const std::string encoderWord =
        EncoderFileWord(choice.encoder ? SelectionName(plugin.encoders(), *choice.encoder) : std::string());
    const std::string output = ChooseOutput(options, Narrow(plugin.format().extension), encoderWord);
    const OutputCheck check = CheckOutputPath(output, options.inputs);
    if (check.exitCode != 0) return Fail(check.exitCode, check.message);
    DescribeSource(opened, options, choice, plugin.encoders());
    if (check.replacesFile) std::fprintf(stderr, "ravozeve-convert: overwriting %s\n", output.c_str());
    if (StopRequested()) return Interrupted("before " + output + " was created; nothing was written");
    Progress progress(stderr, isatty(STDERR_FILENO) != 0, source->info().expectedFrames, source->info().duration);
    const ConversionResult result =
        Convert(plugin.fileFunctions(), *source, output, choice.tag, progress, StopRequested);
    NoteInterlacing(*source);
    return Report(result, opened, output, choice, progress.elapsed());
}

int Run(int argc, char** argv)
{
    IgnoreBrokenPipe();
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return Fail(kExitUsage, error);
    if (options.help) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    if (ReadsATerminal(options))
        return Fail(kExitUsage, "-i - reads standard input, which is a terminal here: pipe a file into it");
    // From here on Ctrl-C asks the conversion to stop, also before its
    // first frame.
    InstallInterruptHandlers();
    PluginLog log;
    log.choose(options.verbose);
    const LibraryLog libraryLog;
    Plugin plugin;
    if (!plugin.load(PluginPathBesideExecutable(), error)) return Fail(kExitPluginMissing, error);
    if (options.list) {
        PrintCatalogue(stdout, plugin.encoders(), plugin.formats());
        return kExitSuccess;
    }
    const int exitCode = ConvertWithPlugin(options, plugin);
    // With -v its lines were on the terminal already.
    const std::string complaints = ComplaintsText(libraryLog.complaints());
    if (!options.verbose && !complaints.empty()) std::fprintf(stderr, "ravozeve-convert: %s\n", complaints.c_str());
    if (exitCode != kExitSuccess) {
        const std::string kept = log.keepForFailure();
        if (!kept.empty()) std::fprintf(stderr, "ravozeve-convert: the plug-in's log is in %s\n", kept.c_str());
    }
    return exitCode;
}

}  // namespace

int main(int argc, char** argv)
{
    return Run(argc, argv);
}
