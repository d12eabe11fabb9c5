#pragma once
// The desktop-runtime event classes of flash.events: names, type constants and data slots so that
// movies written against that API link and run. OutputProgressEvent is complete (ProgressEvent's
// constructor and clone over bytesPending and bytesTotal); the accessors of the others only log.
//
// Threading: the movie's script thread.
// Ownership: the slots' object references and values are counted and visited by the collector.
#include "fx/as3/classes/flash/events/Event.h"

namespace Lodestone::Fx::AS3
{

namespace instance
{

// bytesPending is ProgressEvent's loaded count.
class OutputProgressEvent : public ProgressEvent
{
public:
    using ProgressEvent::ProgressEvent;
    const char* GetClassNameText() const override { return "OutputProgressEvent"; }
    Class* GetCloneClass() override;
};

class FileListEvent : public Event
{
public:
    using Event::Event;
    ~FileListEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    SPtr<Object> Files;
};

class NativeDragEvent : public MouseEvent
{
public:
    explicit NativeDragEvent(InstanceTraits& traits);
    ~NativeDragEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    SPtr<Object> AllowedActions;
    SPtr<Object> Clipboard;
    ASString DropAction;
};

class HTMLUncaughtScriptExceptionEvent : public Event
{
public:
    using Event::Event;
    ~HTMLUncaughtScriptExceptionEvent() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;

    Value ExceptionValue;
    SPtr<Object> StackTrace;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo OutputProgressEventType;
extern const ClassInfo OutputProgressEventInfo;
extern const TypeInfo NativeDragEventType;
extern const TypeInfo HTMLUncaughtScriptExceptionEventType;
// The twelve classes' registry entries, null-terminated.
extern const ClassInfo* const DesktopEventClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
