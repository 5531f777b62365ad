#include "host/Converter.h"

#include <vector>

#include "host/ExitCodes.h"
#include "host/Interleave.h"
#include "host/Records.h"

namespace host {

namespace {

// The close takes a progress callback; this host has nothing to show.
signed char IgnoreCloseProgress(void*, unsigned int, unsigned int, unsigned int)
{
    return 0;
}

// What the plug-in's statuses of a refused write mean to a user.
std::string StatusMeaning(int status)
{
    switch (status) {
        case -34:
            return " (the disk is full)";
        case -39:
            return " (the plug-in's export had ended: a write to the disk failed, say)";
        case -50:
            return " (the plug-in refused the frame)";
        case -152:
            return " (the plug-in had no memory for the frame)";
        default:
            return "";
    }
}

bool IsDeclared(const SourceInfo& info)
{
    return (info.hasVideo && info.form.pictures != kMediaFormPicturesConverted) ||
           (info.hasAudio && info.form.soundBits == 24);
}

// The movie, created with the source's form declared when its pictures
// keep their own; without a declaration as the plug-in's own creation.
void* CreateFile(const FileFunctions& functions, const std::wstring& path, const EncodeParam& param,
                 const SourceInfo& info)
{
    if (!IsDeclared(info) || !functions.createFileWithForm) return functions.createFile(path.c_str(), &param);
    void* file = nullptr;
    functions.createFileWithForm(path.c_str(), &param, &info.form, &file);
    return file;
}

class Run {
public:
    Run(const FileFunctions& functions, MediaSource& source, void* file)
        : functions_(functions), source_(source), file_(file)
    {
        const SourceInfo& info = source.info();
        positions_.videoOpen = info.hasVideo;
        positions_.audioOpen = info.hasAudio;
        positions_.frameRate = info.frameRate;
        positions_.sampleRate = info.sampleRate;
    }

    // The next write in time order; false when nothing is left or a write
    // failed.
    bool writeNext(ConversionResult& result)
    {
        const NextWrite next = ChooseNextWrite(positions_);
        if (next == NextWrite::kDone) return false;
        const int status = next == NextWrite::kVideo ? writeVideo() : writeAudio();
        if (status != 0) {
            result.exitCode = kExitWriteFailed;
            result.status = status;
            result.message = std::string("writing ") +
                             (next == NextWrite::kVideo ? "video frame " : "audio after frame ") +
                             std::to_string(positions_.framesWritten) + " failed with status " +
                             std::to_string(status) + StatusMeaning(status);
            return false;
        }
        return true;
    }

    const TrackPositions& positions() const { return positions_; }

private:
    int writeVideo()
    {
        VideoPicture picture;
        if (source_.readVideo(picture) != ReadStatus::kOk) {
            positions_.videoOpen = false;
            return 0;
        }
        const MEDIA_FRAME frame = MakeVideoFrame(picture, source_.info().form);
        const int status = functions_.writeVideo(file_, &frame);
        if (status == 0) ++positions_.framesWritten;
        return status;
    }

    int writeAudio()
    {
        if (source_.readAudio(samples_, kAudioBlockFrames) != ReadStatus::kOk) {
            positions_.audioOpen = false;
            return 0;
        }
        const int channels = source_.info().channels;
        const MEDIA_FRAME frame = MakeAudioFrame(samples_, channels, source_.info().form.soundBits, packed_);
        int unused = 0;
        const int status = functions_.writeAudio(file_, &frame, &unused);
        if (status == 0) positions_.samplesWritten += int64_t(samples_.size()) / channels;
        return status;
    }

    const FileFunctions& functions_;
    MediaSource& source_;
    void* file_;
    TrackPositions positions_;
    std::vector<AudioSample> samples_;
    std::vector<uint8_t> packed_;
};

}  // namespace

ConversionResult Convert(const FileFunctions& functions, MediaSource& source, const std::string& output,
                         uint32_t encoderTag, Progress& progress, bool (*stopRequested)())
{
    ConversionResult result;
    std::wstring widePath;
    if (!WidenPath(output, widePath)) {
        result.exitCode = kExitCreateFailed;
        result.message = "the output path " + output + " is not UTF-8 text";
        return result;
    }
    const std::unique_ptr<EncodeParam> param = MakeEncodeParam(encoderTag, source.info());
    void* file = CreateFile(functions, widePath, *param, source.info());
    if (!file) {
        result.exitCode = kExitCreateFailed;
        result.message = "the plug-in could not create " + output;
        return result;
    }
    Run run(functions, source, file);
    const double sampleRate = source.info().sampleRate > 0 ? source.info().sampleRate : 1;
    for (;;) {
        if (stopRequested && stopRequested()) {
            result.interrupted = true;
            break;
        }
        if (!run.writeNext(result)) break;
        progress.update(run.positions().framesWritten, double(run.positions().samplesWritten) / sampleRate);
    }
    progress.finish();
    // The close waits until the export run has finished the file, also
    // after a failed write or a stop: what was written stays playable. The
    // close with a status also says whether finishing it failed.
    if (functions.closeFileWithStatus)
        result.closeStatus = functions.closeFileWithStatus(file, IgnoreCloseProgress, nullptr);
    else
        functions.closeFile(file, IgnoreCloseProgress, nullptr);
    result.frames = run.positions().framesWritten;
    result.sampleFrames = run.positions().samplesWritten;
    return result;
}

}  // namespace host
