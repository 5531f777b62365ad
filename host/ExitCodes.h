// The exit codes of ravozeve-convert, one per kind of failure, so that a
// script can tell them apart.
#ifndef RAVOZEVE_HOST_EXITCODES_H
#define RAVOZEVE_HOST_EXITCODES_H

namespace host {

enum ExitCode : int {
    kExitSuccess = 0,
    kExitUsage = 1,            // bad options, or an output that would replace the input
    kExitInputUnreadable = 2,  // the input cannot be opened, or reading it failed
    kExitPluginMissing = 3,    // libravozeve.so cannot be loaded or has no catalogue
    kExitUnknownEncoder = 4,   // -e names no video encoder of the catalogue
    kExitNoStream = 5,         // the input has no stream that can be decoded
    kExitCreateFailed = 6,     // the output file cannot be created
    kExitWriteFailed = 7,      // a write function returned a non-zero status
    kExitMovieIncomplete = 8,  // the closed movie cannot be read back or lacks frames
    // Stopped by a signal: 128 + its number (130 for SIGINT); the movie is
    // closed and holds what was written.
    kExitSignalBase = 128,
};

}  // namespace host

#endif
