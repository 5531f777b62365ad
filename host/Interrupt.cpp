#include "host/Interrupt.h"

#include <signal.h>

namespace host {

namespace {

volatile sig_atomic_t g_stopSignal = 0;

void OnStopSignal(int number)
{
    g_stopSignal = number;
}

}  // namespace

void InstallInterruptHandlers()
{
    struct sigaction action = {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // The first signal only raises the flag; the default action is back
    // for the next one.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void IgnoreBrokenPipe()
{
    signal(SIGPIPE, SIG_IGN);
}

bool StopRequested()
{
    return g_stopSignal != 0;
}

int StopSignal()
{
    return g_stopSignal;
}

}  // namespace host
