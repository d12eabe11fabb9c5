#pragma once
// The runtime's message sink.
//
// The runtime never writes text itself: it sends each message (an id, a printf-style format and its
// arguments) to a Log the application derives and installs, which formats and routes it. The base
// class discards every message.
//
// Message ids: bits 16-19 hold the kind (0 message, 2 warning, 3 error), bits 12-15 the channel
// (1 general, 4 script).
// Threading: messages come from any thread; a sink must accept concurrent calls. The kernel holds no
// lock around them. The global log pointer is read and written atomically.
#include "kernel/RefCount.h"
#include "kernel/Stats.h"

#include <cstdarg>
#include <cstdint>

namespace Lodestone
{

class LogMessageId
{
public:
    enum : uint32_t
    {
        Kind_Message = 0,
        Kind_Warning = 2,
        Kind_Error = 3,

        Channel_General = 1,
        Channel_Script = 4,

        Message = 0x1000,
        Warning = 0x21000,
        Error = 0x31000,
        ScriptWarning = 0x24000,
        ScriptError = 0x34000,
    };

    constexpr LogMessageId(uint32_t id) : Id(id) {}
    constexpr uint32_t GetId() const { return Id; }
    constexpr uint32_t GetKind() const { return (Id >> 16) & 0xF; }
    constexpr uint32_t GetChannel() const { return (Id >> 12) & 0xF; }
    constexpr bool operator==(const LogMessageId& other) const { return Id == other.Id; }

private:
    uint32_t Id;
};

class Log : public RefCountBase<Log, Stat_Mem_General>
{
public:
    Log() = default;
    // Clears the global log pointer when it points here.
    ~Log() override;

    // Receives one message; the base discards it.
    virtual void LogMessageVarg(LogMessageId messageId, const char* fmt, va_list argList);

    // A general message (id 0x1000).
    void LogMessageVarg(const char* fmt, va_list argList)
    {
        LogMessageVarg(LogMessageId::Message, fmt, argList);
    }
    void LogMessageById(LogMessageId messageId, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

    // May be null: messages sent to the global log are then dropped.
    static Log* GetGlobalLog();
    // The log passed here receives every message of LogMessageById; null removes it. Not counted:
    // the caller keeps the log alive while it is installed.
    static void SetGlobalLog(Log* log);
    // A log of the base class that discards everything; never null.
    static Log* GetDefaultLog();
};

// Sends the message to the global log; nothing happens when there is none.
void LogMessageById(LogMessageId messageId, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

} // namespace Lodestone
