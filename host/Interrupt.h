// Ctrl-C (SIGINT) and SIGTERM ask the conversion to stop: the host stops
// reading, closes the movie and exits. A second signal ends the program at
// once, as usual.
#ifndef RAVOZEVE_HOST_INTERRUPT_H
#define RAVOZEVE_HOST_INTERRUPT_H

namespace host {

void InstallInterruptHandlers();
// A closed standard output (the host piped into `head`) must not end the
// host before it has checked and reported the movie: writes to it fail
// with EPIPE instead.
void IgnoreBrokenPipe();
bool StopRequested();
// The signal that asked to stop, 0 while none did.
int StopSignal();

}  // namespace host

#endif
