#include "app/ProcessEntry.h"

#include <clocale>
#include <csignal>

int main(int argc, char** argv)
{
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Writes to closed sockets report EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
    return exitStatusFor(runApplication(argc, argv, processSysAllocator()));
}
