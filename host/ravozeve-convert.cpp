// ravozeve-convert: a host of the ravozeve output plug-in. It loads
// libravozeve.so from its own folder, reads the catalogue, and converts a
// file (or the built-in test pattern) into a movie through the format
// entry's file functions, the way a media-conversion host does.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "host/Catalogue.h"
#include "host/Converter.h"
#include "host/ExitCodes.h"
#include "host/Interrupt.h"
#include "host/MovieCheck.h"
#include "host/Options.h"
#include "host/OutputPath.h"
#include "host/Plugin.h"
#include "host/Progress.h"
#include "host/Sources.h"

namespace {

using namespace host;

int Fail(int exitCode, const std::string& message)
{
    std::fprintf(stderr, "ravozeve-convert: %s\n", message.c_str());
    return exitCode;
}

int64_t FileSize(const std::string& path)
{
    struct stat status = {};
    return stat(path.c_str(), &status) == 0 ? int64_t(status.st_size) : -1;
}

void DescribeSource(const MediaSource& source, const Options& options, const EncoderChoice& choice,
                    const EncoderDescriptor* encoders)
{
    const SourceInfo& info = source.info();
    std::string text;
    for (const std::string& input : options.inputs) text += (text.empty() ? "" : " + ") + input;
    if (text.empty()) text = "test pattern";
    char shape[160];
    if (info.hasVideo) {
        std::snprintf(shape, sizeof shape, ", video %dx%d at %.3f fps", info.width, info.height, info.frameRate);
        text += shape;
    }
    if (info.hasAudio) {
        std::snprintf(shape, sizeof shape, ", audio %d Hz %d channel%s", info.sampleRate, info.channels,
                      info.channels == 1 ? "" : "s");
        text += shape;
    }
    if (info.hasVideo)
        text += choice.encoder ? ", encoder " + TagText(choice.tag) + " (" + SelectionName(encoders, *choice.encoder) + ")"
                               : std::string(", no codec profile");
    std::fprintf(stderr, "ravozeve-convert: %s\n", text.c_str());
}

void NoteInterlacing(const MediaSource& source)
{
    if (source.sawInterlaced())
        std::fprintf(stderr,
                     "ravozeve-convert: the input is interlaced; its pictures were converted as whole frames and the "
                     "movie records no field order\n");
}

int Report(const ConversionResult& result, const TimelineSource& source, const std::string& output, double wallSeconds)
{
    if (result.exitCode == kExitCreateFailed) return Fail(result.exitCode, result.message);
    Summary summary;
    summary.output = output;
    summary.frames = result.frames;
    if (source.info().hasAudio) summary.audioSeconds = double(result.sampleFrames) / source.info().sampleRate;
    summary.outputBytes = FileSize(output);
    summary.wallSeconds = wallSeconds;
    std::printf("%s\n%s\n", FormatSummary(summary).c_str(),
                FormatTimelineSummary(source.counts(), source.info().sampleRate).c_str());
    std::fflush(stdout);
    if (source.skippedPackets() > 0)
        std::fprintf(stderr, "ravozeve-convert: %d damaged packets of the input were skipped\n",
                     source.skippedPackets());
    if (result.exitCode == kExitWriteFailed)
        return Fail(kExitWriteFailed, result.message + "; " + output + " was closed with what was written before");
    const MovieCheck movie = CheckWrittenMovie(output, source.info().hasVideo, result.frames, source.info().hasAudio);
    if (!movie.complete) return Fail(kExitMovieIncomplete, "the plug-in closed " + output + " but " + movie.problem);
    if (result.interrupted) {
        std::fprintf(stderr, "ravozeve-convert: interrupted; %s was closed and holds %lld frames\n", output.c_str(),
                     (long long)result.frames);
        return kExitSignalBase + StopSignal();
    }
    if (!source.error().empty())
        return Fail(kExitInputUnreadable, source.error() + "; " + output + " holds what was read before");
    return kExitSuccess;
}

int Run(int argc, char** argv)
{
    Options options;
    std::string error;
    if (!ParseOptions(argc, argv, options, error)) return Fail(kExitUsage, error);
    if (options.help) {
        PrintUsage(stdout);
        return kExitSuccess;
    }
    Plugin plugin;
    if (!plugin.load(PluginPathBesideExecutable(), error)) return Fail(kExitPluginMissing, error);
    if (options.list) {
        PrintCatalogue(stdout, plugin.encoders(), plugin.formats());
        return kExitSuccess;
    }
    EncoderChoice choice;
    if (!FindVideoEncoder(plugin.encoders(), plugin.format(), options.encoder, choice, error))
        return Fail(kExitUnknownEncoder, error);
    OpenedSource opened = OpenSource(options, StopRequested);
    if (!opened.source) return Fail(opened.exitCode, opened.message);
    const std::unique_ptr<TimelineSource> source = std::move(opened.source);
    const std::string firstInput = options.inputs.empty() ? std::string() : options.inputs.front();
    const std::string output = options.output.empty()
                                   ? DefaultOutputPath(firstInput, Narrow(plugin.format().extension))
                                   : options.output;
    const OutputCheck check = CheckOutputPath(output, options.inputs);
    if (check.exitCode != 0) return Fail(check.exitCode, check.message);
    DescribeSource(*source, options, choice, plugin.encoders());
    if (check.replacesFile) std::fprintf(stderr, "ravozeve-convert: overwriting %s\n", output.c_str());
    InstallInterruptHandlers();
    Progress progress(stderr, isatty(STDERR_FILENO) != 0, source->info().expectedFrames, source->info().duration);
    const ConversionResult result =
        Convert(plugin.fileFunctions(), *source, output, choice.tag, progress, StopRequested);
    NoteInterlacing(*source);
    return Report(result, *source, output, progress.elapsed());
}

}  // namespace

int main(int argc, char** argv)
{
    return Run(argc, argv);
}
