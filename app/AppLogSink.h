#pragma once
// Routes the runtime's log messages into the shell's Logger, whatever the "logging" switch says.
#include "kernel/Log.h"

class AppLogSink final : public Lodestone::Log
{
public:
    // The id is ignored; the messages carry their own prefix and line end.
    void LogMessageVarg(Lodestone::LogMessageId messageId, const char* fmt, va_list argList) override;
    using Lodestone::Log::LogMessageVarg;
};
