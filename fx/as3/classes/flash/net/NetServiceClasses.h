#pragma once
// flash.net's shared objects, file references, connections and placeholders, and the registry
// entries of flash.net's socket and storage classes.
//
// Threading: the movie's script thread. The shared-object storage (a state of the movie) is called
// synchronously from getLocal and flush.
#include "fx/as3/classes/flash/events/EventDispatcher.h"
#include "fx/as3/vm/Class.h"

#include <cstdint>
#include <map>
#include <string>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class SharedObject final : public EventDispatcher
{
public:
    explicit SharedObject(InstanceTraits& traits);
    ~SharedObject() override;
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    // The machine's class-name query answers the object's own name.
    ASString GetName() const override;

    SPtr<Object> Data;
    ASString Name;
    ASString LocalPath;
};

class FileReference : public EventDispatcher
{
public:
    explicit FileReference(InstanceTraits& traits);
    ~FileReference() override;

    uint8_t HasFile = 0;
    ASString Name;
    int64_t ModificationTime = 0; // ms since 1970-01-01 UTC
    int64_t Reserved = 0;
    int64_t Size = 0;
};

} // namespace instance

namespace Classes
{

// The SharedObject class object: getLocal's cache, keyed "<local path>:<name>", whose objects live
// as long as the class.
class SharedObjectClass final : public NativeClass
{
public:
    explicit SharedObjectClass(ClassTraits& traits) : NativeClass(traits) {}
    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    std::map<std::string, SPtr<instance::SharedObject>> Cache;
};

// The characters getLocal refuses in a name.
bool IsValidSharedObjectName(const ASString& name);
// FileReference's type: the text from the last dot on when that dot stands after the first
// character; false otherwise. extension is the same text without the dot.
bool FileTypeSlice(const char* name, size_t size, size_t& start);

extern const TypeInfo SharedObjectType;
extern const ClassInfo SharedObjectInfo;
extern const TypeInfo FileReferenceType;
extern const ClassInfo FileReferenceInfo;
extern const TypeInfo NetConnectionType;
extern const ClassInfo NetConnectionInfo;
// The registry entries of flash.net's sockets, shared objects, file references, connections and
// placeholders, null-terminated.
extern const ClassInfo* const NetServiceClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
