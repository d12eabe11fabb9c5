#pragma once
// What a movie offers the script globals that run inside it: the clocks, the interval-timer list,
// the host's command handler (state 5), its URL navigator (state 37), its external-interface handler
// (state 6) with the callback table, and the movie's log.
//
// Threading: the movie's main thread, the only one that runs its scripts.
// Ownership: the movie outlives every script object that holds this interface; the timer list
// keeps one reference to each timer added.
// Errors: none reported; an operation without its handler does nothing.
#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx
{
class ASString;
}

namespace Lodestone::Fx::AS3
{
class IntervalTimer;
class Value;
namespace instance
{
class SocketChannel;
class SocketEventTarget;
} // namespace instance
} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx
{

class StateBag;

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

    // The external-interface handler as the movie cached it at its last advance.
    virtual bool HasExternalInterface() const { return false; }
    // Hands name (null for none) and the arguments, as host values, to that handler; result takes
    // what the handler stored as its return value, undefined when nothing. False, with nothing
    // called, when the arguments' storage could not be had.
    virtual bool CallExternalInterface(const char* name, const AS3::Value* args, unsigned count,
                                       AS3::Value& result)
    {
        (void)name, (void)args, (void)count, (void)result;
        return true;
    }
    // Enters function under name where the host's invoke by name looks first; a name entered
    // again keeps the later function.
    virtual void AddExternalCallback(const ASString& name, const AS3::Value& function)
    {
        (void)name, (void)function;
    }
    // A warning line (id 0x21000) through the movie's log state, when it has one.
    virtual void LogWarning(const char* text) { (void)text; }
    // The movie's states (storage, file opener); null for a host without them.
    virtual StateBag* GetMovieStates() { return nullptr; }
    // A new connection for a script socket, kept in the movie's list whose events reach socket once
    // per frame; the caller owns the channel. Null when the movie serves no sockets.
    virtual AS3::instance::SocketChannel* OpenSocketChannel(AS3::instance::SocketEventTarget& socket)
    {
        (void)socket;
        return nullptr;
    }
};

} // namespace Lodestone::Fx
