#pragma once
// What a movie offers the script globals that run inside it: the clocks, the interval-timer list,
// the host's command handler (state 5), its URL navigator (state 37) and the movie's log.
//
// Threading: the movie's main thread, the only one that runs its scripts.
// Ownership: the movie outlives every script object that holds this interface; the timer list
// keeps one reference to each timer added.
// Errors: none reported; an operation without its handler does nothing.
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{
class IntervalTimer;
}

namespace Lodestone::Fx
{

class MovieServices
{
public:
    virtual ~MovieServices() = default;

    // Movie time in microseconds; timers schedule by it.
    virtual uint64_t GetMovieTime() const = 0;
    // The script timer: milliseconds since the movie started, paused time left out (the movie's own
    // timer, so scripts and host read one clock).
    virtual uint64_t GetASTimerMs() const = 0;
    // Appends the timer with a reference; its id (the previous id + 1) is stored in it and returned.
    virtual int32_t AddIntervalTimer(AS3::IntervalTimer& timer) = 0;
    // Clears and drops the timer with that id; an unknown id does nothing.
    virtual void ClearIntervalTimer(int32_t id) = 0;

    // The command handler the host installed, if any, takes (command, argument) texts.
    virtual bool HasFSCommandHandler() const = 0;
    virtual void FSCommand(const char* command, const char* args) = 0;
    // The URL navigator, if installed, opens the UTF-8 URL.
    virtual bool HasUrlNavigator() const = 0;
    virtual void NavigateToUrl(const char* url, size_t size) = 0;

    // An error line in the movie's log.
    virtual void LogError(const char* text) = 0;
};

} // namespace Lodestone::Fx
