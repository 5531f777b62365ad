// Helpers of the host's tests: running a program with its output captured,
// making small media files with the ffmpeg tool and reading movies back with
// ffprobe. The scratch folder and the child limits are the shared ones of
// tests/TestSupport.h.
#ifndef RAVOZEVE_TESTS_HOSTTESTSUPPORT_H
#define RAVOZEVE_TESTS_HOSTTESTSUPPORT_H

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/TestSupport.h"

namespace hosttest {

inline std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A copy of `from` with `values` as its track header's display matrix.
inline bool MakeTurned(const std::string& from, const std::string& to, const std::array<int32_t, 9>& values)
{
    std::string bytes = ReadFile(from);
    const size_t at = bytes.find("tkhd");
    if (at == std::string::npos) return false;
    const bool wide = bytes[at + 4] == 1;
    // version and flags, the times, track, reserved, duration, reserved, layer, group, volume, reserved
    const size_t matrix = at + 4 + 4 + (wide ? 16 : 8) + 8 + (wide ? 8 : 4) + 8 + 8;
    if (matrix + 36 > bytes.size()) return false;
    for (int i = 0; i < 9; ++i)
        for (int k = 0; k < 4; ++k) bytes[matrix + 4 * i + k] = char(uint32_t(values[i]) >> (24 - 8 * k));
    std::ofstream(to, std::ios::binary) << bytes;
    return true;
}

struct RunResult {
    int exitCode = -1;  // the program's exit code, or 128 + signal
    std::string out;
    std::string err;
};

// How a program is started, beyond its words and its folder.
struct ProcessOptions {
    std::vector<std::string> environment;  // NAME=value, set after TMPDIR
    std::string standardInput = "/dev/null";
    bool closedStandardOutput = false;  // a pipe whose reader has gone
    rlim_t fileSizeLimit = 0;           // see ChildLimits; 0: none
};

// A started program whose output goes to two files of `folder` (or its
// standard output to a pipe whose reader has gone), and whose temporary
// files (the plug-in's log that the host keeps on a failure) go to `folder`
// too, unless the environment names another TMPDIR. A file size limit, when
// given, makes its writes past that size fail (as on a full disk) instead
// of ending it.
class Process {
public:
    Process(const std::vector<std::string>& argv, const std::string& folder, const ProcessOptions& options)
        : outPath_(folder + "/.stdout." + std::to_string(counter_)),
          errPath_(folder + "/.stderr." + std::to_string(counter_))
    {
        ++counter_;
        int pipeEnds[2] = {-1, -1};
        if (options.closedStandardOutput && pipe(pipeEnds) == 0) close(pipeEnds[0]);
        pid_ = fork();
        if (pid_ == 0) {
            if (chdir(folder.c_str()) != 0) _exit(127);
            const int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int in = open(options.standardInput.c_str(), O_RDONLY);
            dup2(in, 0);
            dup2(options.closedStandardOutput ? pipeEnds[1] : out, 1);
            dup2(err, 2);
            setenv("TMPDIR", folder.c_str(), 1);
            for (const std::string& assignment : options.environment) putenv(const_cast<char*>(assignment.c_str()));
            ApplyChildLimits(ChildLimits{options.fileSizeLimit});
            std::vector<char*> args;
            for (const std::string& word : argv) args.push_back(const_cast<char*>(word.c_str()));
            args.push_back(nullptr);
            execvp(args[0], args.data());
            _exit(127);
        }
        if (pipeEnds[1] >= 0) close(pipeEnds[1]);
    }
    Process(const std::vector<std::string>& argv, const std::string& folder,
            const std::vector<std::string>& environment = {}, rlim_t fileSizeLimit = 0)
        : Process(argv, folder, ProcessOptions{environment, "/dev/null", false, fileSizeLimit})
    {
    }
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process()
    {
        if (pid_ > 0 && !waited_) {
            kill(pid_, SIGKILL);
            wait();
        }
    }

    pid_t pid() const { return pid_; }

    RunResult wait()
    {
        RunResult result;
        int status = 0;
        if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
            waited_ = true;
            result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        result.out = ReadFile(outPath_);
        result.err = ReadFile(errPath_);
        std::remove(outPath_.c_str());
        std::remove(errPath_.c_str());
        return result;
    }

private:
    static inline int counter_ = 0;
    std::string outPath_;
    std::string errPath_;
    pid_t pid_ = -1;
    bool waited_ = false;
};

inline RunResult Run(const std::vector<std::string>& argv, const std::string& folder,
                     const std::vector<std::string>& environment = {})
{
    return Process(argv, folder, environment).wait();
}

// Makes a media file with the ffmpeg tool; true when it was made.
inline bool MakeMedia(const std::vector<std::string>& arguments, const std::string& folder)
{
    std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return Run(argv, folder).exitCode == 0;
}

// One stream of a file as ffprobe describes it: key=value pairs.
using StreamFields = std::map<std::string, std::string>;

// The streams of `path` with their frame counts (ffprobe -count_frames).
inline std::vector<StreamFields> ProbeStreams(const std::string& path, const std::string& folder)
{
    const char* entries =
        "stream=index,codec_type,codec_name,profile,width,height,pix_fmt,sample_rate,"
        "channels,duration,r_frame_rate,nb_read_frames,color_primaries,color_transfer,color_space";
    const RunResult probe =
        Run({"ffprobe", "-v", "error", "-count_frames", "-show_entries", entries, "-of", "default=nw=0", path}, folder);
    std::vector<StreamFields> streams;
    std::istringstream lines(probe.out);
    std::string line;
    while (std::getline(lines, line)) {
        if (line == "[STREAM]") streams.emplace_back();
        const size_t equals = line.find('=');
        if (equals != std::string::npos && !streams.empty())
            streams.back()[line.substr(0, equals)] = line.substr(equals + 1);
    }
    return streams;
}

// The length of the whole file in seconds, -1 when unknown.
inline double ContainerDuration(const std::string& path, const std::string& folder)
{
    const RunResult probe =
        Run({"ffprobe", "-v", "error", "-show_entries", "format=duration", "-of", "csv=p=0", path}, folder);
    return probe.exitCode == 0 && !probe.out.empty() && probe.out != "N/A\n" ? std::atof(probe.out.c_str()) : -1;
}

// A stream's frame rate from "num/den".
inline double FrameRate(const StreamFields& stream)
{
    const auto found = stream.find("r_frame_rate");
    if (found == stream.end()) return -1;
    const size_t slash = found->second.find('/');
    const double den = slash == std::string::npos ? 1 : std::atof(found->second.c_str() + slash + 1);
    return den > 0 ? std::atof(found->second.c_str()) / den : -1;
}

inline const StreamFields* FindStream(const std::vector<StreamFields>& streams, const std::string& type)
{
    for (const StreamFields& stream : streams)
        if (stream.count("codec_type") && stream.at("codec_type") == type) return &stream;
    return nullptr;
}

inline double Number(const StreamFields& stream, const std::string& key)
{
    const auto found = stream.find(key);
    return found == stream.end() ? -1 : std::atof(found->second.c_str());
}

// The average PSNR of the first video streams of `a` and `b` in RGB, each
// turned into RGB by its own colour tags (a movie written through the
// plug-in carries the encoder's matrix, so its Y'CbCr differs from the
// input's even where the colours agree). Frames are paired by their order,
// not by their time stamps, whose rounding differs between containers; -1
// when it cannot be measured.
inline double PicturePsnr(const std::string& a, const std::string& b, const std::string& folder)
{
    const RunResult result =
        Run({"ffmpeg", "-nostdin", "-hide_banner", "-i", a, "-i", b, "-lavfi",
             "[0:v]settb=AVTB,setpts=N*10000,format=gbrp[a];[1:v]settb=AVTB,setpts=N*10000,format=gbrp[b];[a][b]psnr",
             "-f", "null", "-"},
            folder);
    const size_t at = result.err.find("average:");
    if (result.exitCode != 0 || at == std::string::npos) return -1;
    const std::string value = result.err.substr(at + 8);
    return value.compare(0, 3, "inf") == 0 ? 100.0 : std::atof(value.c_str());
}

}  // namespace hosttest

#endif
