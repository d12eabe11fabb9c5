#pragma once
// The script globals as values and conversions use them: the built-in names and the built-in class
// table that resolves FunctionName values. The globals' objects, prototypes and registry come with
// the class set-up.
#include "fx/ASString.h"
#include "fx/as2/Value.h"

namespace Lodestone::Fx
{
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

// Fixed names of the engine; the class names (ids 1 to 45) join them with the class table.
enum BuiltinName : unsigned
{
    Builtin_Empty,
    Builtin_undefined,
    Builtin_null,
    Builtin_true,
    Builtin_false,
    Builtin_valueOf,
    Builtin_toString,
    Builtin_typeFunction,
    Builtin_typeObject,
    Builtin_objectObject,
    Builtin_property,
    Builtin_resolveHandler,
    Builtin_badType,
    Builtin_length,
    Builtin_proto,
    Builtin_resolve,
    Builtin_onEnterFrame,
    Builtin_listeners,
    Builtin_constructor,
    Builtin_constructorInternal,
    // "0" to "7": the names of the first array elements.
    Builtin_Digit0,
    Builtin_DigitLast = Builtin_Digit0 + 7,
    Builtin_Count
};

class ScriptGlobals
{
public:
    explicit ScriptGlobals(ASStringManager* strings);
    virtual ~ScriptGlobals();
    ScriptGlobals(const ScriptGlobals&) = delete;
    ScriptGlobals& operator=(const ScriptGlobals&) = delete;

    ASStringManager* GetStringManager() const { return pStrings; }
    MovieImpl* GetMovie() const { return pMovie; }
    void SetMovie(MovieImpl* movie) { pMovie = movie; }
    // Has the movie rebuild its optimized play list at its next advance (onEnterFrame handlers or a
    // prototype changed).
    virtual void RequestPlayListRebuild();
    const ASString& GetBuiltin(BuiltinName name) const { return Names[name]; }

    // The constructor of the built-in class of that name, made on first use; empty when the class
    // is not in the table.
    virtual FunctionBinding GetBuiltinClass(ScriptEnvironment* env, const ASString& name) = 0;

private:
    ASStringManager* pStrings;
    MovieImpl* pMovie = nullptr;
    ASString* Names;
    alignas(ASString) unsigned char NameSpace[sizeof(ASString) * Builtin_Count];
};

} // namespace Lodestone::Fx::AS2
