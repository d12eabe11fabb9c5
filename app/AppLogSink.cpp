/*
 * Passes the runtime's format and arguments on, unformatted, to Logger.
 */
#include "app/AppLogSink.h"

#include "services/Logger.h"

void AppLogSink::LogMessageVarg(Lodestone::LogMessageId, const char* fmt, va_list argList)
{
    Logger::vprint(fmt, argList);
}
