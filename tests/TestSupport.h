// Shared helpers of the plug-in's tests: a sleep seam that counts instead of
// waiting, a log capture, and host records.
#ifndef RAVOZEVE_TESTS_TESTSUPPORT_H
#define RAVOZEVE_TESTS_TESTSUPPORT_H

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "CodecHeaders/InterfaceBase/EncodeParam.h"
#include "CodecHeaders/InterfaceBase/MediaFrame.h"
#include "CodecHeaders/InterfaceBase/PluginCatalog.h"
#include "platform/System/SystemLog.h"
#include "platform/System/Threads.h"

// Counts the sleeps asked for; `onSleep` runs at each one (to make something
// arrive "while" the caller sleeps). A counted sleep returns at once, so a
// wait that never ends would count without end: past its budget the seam
// stops the test process with a message, within about a second, instead of
// filling the memory. A counted second lets the threads the sleeper waits
// for run for a moment, as a close waiting for its run does.
class CountingSleep : public platform::SleepSeam {
public:
    static constexpr size_t kDefaultBudget = 100000;

    explicit CountingSleep(size_t budget = kDefaultBudget) : budget_(budget)
    {
        previous_ = platform::SetSleepSeam(this);
    }
    ~CountingSleep() override { platform::SetSleepSeam(previous_); }

    void sleepMicroseconds(int64_t microseconds) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spend();
            microseconds_.push_back(microseconds);
        }
        if (onSleep) onSleep();
    }
    void sleepSeconds(unsigned seconds) override
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            spend();
            seconds_.push_back(seconds);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
        if (onSleep) onSleep();
    }
    size_t count(int64_t microseconds) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count(microseconds_.begin(), microseconds_.end(), microseconds));
    }
    size_t microsecondSleeps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return microseconds_.size();
    }
    std::vector<unsigned> secondSleeps() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return seconds_;
    }

    std::function<void()> onSleep;

private:
    void spend()
    {
        if (microseconds_.size() + seconds_.size() < budget_) return;
        std::fprintf(stderr, "CountingSleep: %zu sleeps counted, the whole budget: a wait that does not end\n",
                     budget_);
        std::abort();
    }

    const size_t budget_;
    mutable std::mutex mutex_;
    std::vector<int64_t> microseconds_;
    std::vector<unsigned> seconds_;
    platform::SleepSeam* previous_;
};

// Collects the log lines while it lives.
class LogCapture {
public:
    LogCapture()
    {
        previous_ = platform::SetLogSink([this](const std::string& line) {
            std::lock_guard<std::mutex> lock(mutex_);
            lines_.push_back(line);
        });
    }
    ~LogCapture() { platform::SetLogSink(previous_); }
    std::vector<std::string> lines() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }
    size_t count(const std::string& line) const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return size_t(std::count(lines_.begin(), lines_.end(), line));
    }
    bool contains(const std::string& line) const { return count(line) > 0; }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
    platform::LogSink previous_;
};

inline EncodeParam MakeEncodeParam(const char (&tag)[5], int width, int height, double frameRate,
                                   int sampleRate, int channels, bool video = true, bool audio = true)
{
    EncodeParam param;
    std::memset(&param, 0, sizeof param);
    param.videoEncoder = PluginTag(tag);
    param.videoWidth = width;
    param.videoHeight = height;
    param.videoFrameRate = frameRate;
    param.audioSampleRate = sampleRate;
    param.audioChannels = channels;
    param.videoOff = video ? 0 : 1;
    param.audioOff = audio ? 0 : 1;
    return param;
}

// A planar YUV 4:2:0 picture with pitches wider than its width, filled with
// a pattern that changes with `seed`.
struct PlanarPicture {
    int width = 0;
    int height = 0;
    int pitchY = 0, pitchU = 0, pitchV = 0;
    std::vector<unsigned char> y, u, v;

    // `smooth`: gentle gradients, as a camera gives them, for lossy codecs.
    PlanarPicture(int w, int h, int seed, int extraPitch = 7, bool smooth = false) : width(w), height(h)
    {
        const int cw = (w + 1) / 2, ch = (h + 1) / 2;
        pitchY = w + extraPitch;
        pitchU = cw + extraPitch + 3;
        pitchV = cw + extraPitch + 5;
        y.assign(size_t(pitchY) * h, 0xEE);
        u.assign(size_t(pitchU) * ch, 0xEE);
        v.assign(size_t(pitchV) * ch, 0xEE);
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[size_t(r) * pitchY + c] = smooth ? (unsigned char)(40 + c * 150 / w + r * 40 / h + seed % 20)
                                                   : (unsigned char)((r * 7 + c * 3 + seed * 11) & 0xFF);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[size_t(r) * pitchU + c] = smooth ? (unsigned char)(100 + c * 40 / cw + seed % 10)
                                                   : (unsigned char)((r * 5 + c * 9 + seed * 3 + 64) & 0xFF);
                v[size_t(r) * pitchV + c] = smooth ? (unsigned char)(150 - r * 40 / ch)
                                                   : (unsigned char)((r * 13 + c * 2 + seed * 17 + 128) & 0xFF);
            }
    }

    MEDIA_FRAME frame(int flags = 1)
    {
        return PlanarVideoFrame(y.data(), u.data(), v.data(), width, height, pitchY, pitchU, pitchV, flags);
    }
};

inline MEDIA_FRAME AudioMediaFrame(void* samples, int bytes, int channels, int bits = 16)
{
    return AudioSamplesFrame(samples, bytes, channels, bits);
}

#endif

#include "ravozeve/ImageConvert/ImageConvert.h"

// What a queued picture must hold: the bottom-up conversion of the planes,
// turned over into top-down rows of 3W bytes.
inline std::vector<unsigned char> ExpectedTopDownBgr(PlanarPicture& p)
{
    const size_t stride = size_t(((p.width * 24 + 31) / 32) * 4);
    std::vector<unsigned char> bottomUp(stride * size_t(p.height), 0);
    tagBITMAPINFOHEADER header;
    std::memset(&header, 0, sizeof header);
    header.biWidth = p.width;
    header.biHeight = p.height;
    header.biBitCount = 24;
    Yuv420_2_rgb24(&header, bottomUp.data(), p.y.data(), p.u.data(), p.v.data(), p.pitchY, p.pitchU, p.pitchV);
    const size_t row = size_t(p.width) * 3;
    std::vector<unsigned char> topDown(row * size_t(p.height));
    for (int i = 0; i < p.height; ++i)
        std::memcpy(&topDown[size_t(i) * row], &bottomUp[size_t(p.height - 1 - i) * stride], row);
    return topDown;
}

#include <cstdlib>
#include <ftw.h>
#include <unistd.h>

// A fresh folder under the temporary directory, removed with its content.
class TempFolder {
public:
    TempFolder()
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = std::string(base && *base ? base : "/tmp") + "/ravozeve-test-XXXXXX";
        path_ = mkdtemp(&pattern[0]) ? pattern : std::string();
    }
    ~TempFolder()
    {
        if (!path_.empty())
            nftw(path_.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return remove(p); }, 16,
                 FTW_DEPTH | FTW_PHYS);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::wstring Wide(const std::string& text)
{
    return std::wstring(text.begin(), text.end());
}
