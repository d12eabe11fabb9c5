#include "fx/LogBase.h"

#include <cstdarg>

namespace Lodestone::Fx
{

void LogBase::LogScriptWarning(const char* format, ...) const
{
    if (!AcceptsScriptMessages()) return;
    Log* log = GetLog();
    if (!log) return;
    va_list args;
    va_start(args, format);
    log->LogMessageVarg(LogMessageId::ScriptWarning, format, args);
    va_end(args);
}

} // namespace Lodestone::Fx
