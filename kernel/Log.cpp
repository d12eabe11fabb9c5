/*
 * Passes messages to a log's virtual sink; the free function finds its log through one atomic
 * global pointer, read once per call.
 */
#include "kernel/Log.h"

#include <atomic>

namespace Lodestone
{

namespace
{
std::atomic<Log*> gGlobalLog{nullptr};
}

Log::~Log()
{
    // The exchange succeeds only while this log is the installed one, so destroying another log
    // leaves the global pointer alone.
    Log* self = this;
    gGlobalLog.compare_exchange_strong(self, nullptr);
}

void Log::LogMessageVarg(LogMessageId, const char*, va_list) {}

void Log::LogMessageById(LogMessageId messageId, const char* fmt, ...)
{
    va_list args;
    va_start(args, fmt);
    LogMessageVarg(messageId, fmt, args);
    va_end(args);
}

Log* Log::GetGlobalLog()
{
    return gGlobalLog.load();
}

void Log::SetGlobalLog(Log* log)
{
    gGlobalLog.store(log);
}

Log* Log::GetDefaultLog()
{
    static Log defaultLog;
    return &defaultLog;
}

void LogMessageById(LogMessageId messageId, const char* fmt, ...)
{
    Log* log = Log::GetGlobalLog();
    if (!log) return;
    va_list args;
    va_start(args, fmt);
    log->LogMessageVarg(messageId, fmt, args);
    va_end(args);
}

} // namespace Lodestone
