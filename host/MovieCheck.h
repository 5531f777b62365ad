// A look at the finished movie. The close function returns nothing, so a
// run that failed while the component completed the file (a full disk, say)
// would otherwise pass for a success; the host reads the movie back and
// compares it with what it wrote.
#ifndef RAVOZEVE_HOST_MOVIECHECK_H
#define RAVOZEVE_HOST_MOVIECHECK_H

#include <cstdint>
#include <string>

namespace host {

struct MovieCheck {
    bool complete = false;
    std::string problem;   // what is wrong when not complete
};

// True when `path` opens as a movie whose video track holds `frames`
// frames (when `hasVideo`) and that has an audio track (when `hasAudio`).
MovieCheck CheckWrittenMovie(const std::string& path, bool hasVideo, int64_t frames, bool hasAudio);

}  // namespace host

#endif
