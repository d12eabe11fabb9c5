#pragma once
// The log side of an object that reports script messages; every display object is one. The carrier
// answers where its messages go and whether it wants script messages at all (the filter).
//
// Threading: the carrier's thread. Errors: none; without a log, or when the filter refuses, a message
// is dropped.
#include "kernel/Log.h"

namespace Lodestone::Fx
{

class LogBase
{
public:
    virtual ~LogBase() {}

    // Where the carrier's messages go; null drops them.
    virtual Log* GetLog() const = 0;
    // The filter: false drops the carrier's script warnings.
    virtual bool AcceptsScriptMessages() const = 0;

    // A script warning (id 0x24000) to the carrier's log when the filter accepts it.
    void LogScriptWarning(const char* format, ...) const __attribute__((format(printf, 2, 3)));
};

} // namespace Lodestone::Fx
