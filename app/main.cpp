#include "app/ProcessEntry.h"
#include "port/window/Window.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Writes to closed sockets report EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    const int status = exitStatusFor(runApplication(argc, argv, processSysAllocator()));
    port::window::shutdownVideo();
    return status;
}
