// Ctrl-C (SIGINT) and SIGTERM ask the conversion to stop: the host stops
// reading, closes the movie and exits. A second signal ends the program at
// once, as usual.
#ifndef RAVOZEVE_HOST_INTERRUPT_H
#define RAVOZEVE_HOST_INTERRUPT_H

namespace host {

void InstallInterruptHandlers();
bool StopRequested();
// The signal that asked to stop, 0 while none did.
int StopSignal();

}  // namespace host

#endif
