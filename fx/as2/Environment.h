#pragma once
// The environment a script runs in, as values and conversions use it: the SWF version, the names
// and globals, the target character and its movie, and the conversion nesting counter. Variable
// resolution, the value stack and the call machinery come with the environment itself.
#include "fx/RefCountCollector.h"
#include "fx/as2/Value.h"

#include <cstdint>

namespace Lodestone::Fx
{
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class ScriptGlobals;

// What every member operation receives: the script globals and the SWF version, which decides
// whether names match with or without case.
class NameContext
{
public:
    NameContext(ScriptGlobals* globals, uint8_t version) : pGlobals(globals), Version(version) {}
    ScriptGlobals* GetGlobals() const { return pGlobals; }
    uint8_t GetVersion() const { return Version; }
    bool IsCaseSensitive() const { return Version > 6; }

private:
    ScriptGlobals* pGlobals;
    uint8_t Version;
};

// The variables of the call that created a function.
class FunctionScope : public RefCountBaseGC
{
public:
    explicit FunctionScope(RefCountCollector* collector) : RefCountBaseGC(collector) {}
};

class ScriptEnvironment
{
public:
    ScriptEnvironment(ScriptGlobals* globals, uint8_t version) : pGlobals(globals), Version(version) {}
    virtual ~ScriptEnvironment() = default;

    uint8_t GetVersion() const { return Version; }
    NameContext GetNameContext() const { return NameContext(pGlobals, Version); }
    ScriptGlobals* GetGlobals() const { return pGlobals; }
    ASStringManager* GetStringManager() const;
    DisplayObject* GetTarget() const { return pTarget; }
    MovieImpl* GetMovie() const { return pMovie; }

    // The script object of a character (its binding's object), or null.
    virtual MemberInterface* GetCharacterObject(DisplayObject* character) = 0;
    // Calls a property's getter with this object; the result into *out.
    virtual void CallGetter(PropertyAccessor* accessor, MemberInterface* thisObject, Value* out) = 0;
    // Calls a property's setter with this object and the value; without setter nothing is called.
    virtual void CallSetter(PropertyAccessor* accessor, MemberInterface* thisObject, const Value& value) = 0;
    // The watch trigger of a member write: calls the object's watch point for name with (name, old
    // value, new value, user data); true with the value to store in *result, false when the object
    // watches no such name.
    virtual bool InvokeWatchEntry(MemberInterface* object, const ASString& name, const Value& value,
                                  Value* result) = 0;

    // Conversions that call script nest on this counter.
    uint16_t ConversionNesting = 0;

protected:
    ScriptGlobals* pGlobals;
    uint8_t Version;
    DisplayObject* pTarget = nullptr;
    MovieImpl* pMovie = nullptr;
};

} // namespace Lodestone::Fx::AS2
