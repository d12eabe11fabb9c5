#pragma once
// The script globals of a movie: the built-in names, the "_global" object, the prototypes by class
// id, the built-in classes (set up on first use from one table of class rows) and the classes that
// scripts register for symbols.
//
// A class id is the index of the class name among the built-in names (1 to 45). Setting a class up
// makes its constructor (a native function), its prototype (a class prototype whose own prototype is
// the Object prototype), installs its method table hidden on the prototype, registers the prototype
// and stores the constructor in "_global".
//
// Errors: lookups answer null or an empty binding. Threading: the movie's thread; set-up is lazy and
// not locked.
#include "fx/ASString.h"
#include "fx/as2/ASStringHash.h"
#include "fx/as2/BuiltinNames.h"
#include "fx/as2/Value.h"

#include <array>
#include <cstdint>

namespace Lodestone::Fx
{
class MovieImpl;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS2
{

class CallRecord;
class ClassPrototype;
class NativeFunction;
class ScriptEnvironment;
class ScriptGlobals;
struct FunctionTableEntry;

using NativeRoutine = void (*)(CallRecord& call);

// Makes the raw instance of a class for "new" (no prototype yet), or null.
using InstanceFactory = Object* (*)(ScriptEnvironment* env);

// One built-in class: what its set-up makes. A null method table installs nothing.
struct ClassRow
{
    unsigned ClassId;
    NativeRoutine Constructor;
    InstanceFactory CreateInstance;
    // The prototype object; null makes a plain class prototype.
    ClassPrototype* (*CreatePrototype)(RefCountCollector* collector);
    const FunctionTableEntry* Methods;
    // Installed on the constructor itself.
    const FunctionTableEntry* StaticMethods;
    // The class whose prototype this class's prototype inherits from; 0 for Object.
    unsigned ParentClassId = 0;
    // Runs on the new prototype before its methods are installed.
    void (*PreparePrototype)(ScriptGlobals* globals, ClassPrototype* prototype) = nullptr;
    // Runs on the new constructor after its static methods are installed (class constants).
    void (*PrepareConstructor)(ScriptGlobals* globals, Object* constructor) = nullptr;
};

class ScriptGlobals
{
public:
    // collector: where the movie's script objects live; without one there is no "_global" and no
    // class can be set up.
    explicit ScriptGlobals(ASStringManager* strings, RefCountCollector* collector = nullptr);
    virtual ~ScriptGlobals();
    ScriptGlobals(const ScriptGlobals&) = delete;
    ScriptGlobals& operator=(const ScriptGlobals&) = delete;

    ASStringManager* GetStringManager() const { return pStrings; }
    RefCountCollector* GetCollector() const { return pCollector; }
    MovieImpl* GetMovie() const { return pMovie; }
    void SetMovie(MovieImpl* movie) { pMovie = movie; }
    // Has the movie rebuild its optimized play list at its next advance (onEnterFrame handlers or a
    // prototype changed).
    virtual void RequestPlayListRebuild();
    const ASString& GetBuiltin(BuiltinName name) const { return Names[name]; }
    ASString CreateConstString(const char* text);

    // The "_global" object, made on first use; null without a collector.
    Object* GetGlobalObject();

    // ---- classes
    // Adds a class row (kept by pointer) for a class id the built-in rows do not have.
    void AddClassRow(const ClassRow* row);
    const ClassRow* FindClassRow(unsigned classId) const;
    // The prototype of a class id (1 to 45), setting the class up on first use; else null.
    Object* GetPrototype(unsigned classId);
    void RegisterPrototype(unsigned classId, Object* prototype);
    // The constructor of the built-in class of that name, made on first use; empty when the class
    // is not in the table.
    virtual FunctionBinding GetBuiltinClass(ScriptEnvironment* env, const ASString& name);
    // The class id of a built-in class name (identity of the interned name), 0 for none.
    unsigned FindClassId(const ASString& name) const;
    // A native function object whose prototype is the Function prototype; one count for the caller.
    NativeFunction* NewNativeFunction(NativeRoutine routine, InstanceFactory factory = nullptr);
    // The name under which object (or, for a prototype, its class) hangs in "_global".
    ASString FindClassName(ScriptEnvironment* env, MemberInterface* object);

    // ---- the classes scripts register for symbols
    ClassRegistryHash& GetRegisteredClasses() { return RegisteredClasses; }

    // When 1, several built-in methods take their extended forms.
    uint8_t ExtensionsSwitch = 0;

private:
    FunctionBinding SetUpClass(const ClassRow& row);

    ASStringManager* pStrings;
    RefCountCollector* pCollector;
    MovieImpl* pMovie = nullptr;
    ASString* Names;
    alignas(ASString) unsigned char NameSpace[sizeof(ASString) * Builtin_Count];
    PrototypeHash Prototypes;
    ClassRegistryHash RegisteredClasses;
    // Constructors of the classes set up, by class id (counted).
    std::array<ScriptFunction*, Builtin_LastClass + 1> Constructors{};
    std::array<bool, Builtin_LastClass + 1> InSetUp{};
    std::array<const ClassRow*, Builtin_LastClass + 1> AddedRows{};
    Object* pGlobal = nullptr;
};

// Object.registerClass(symbol, constructor or null).
void RegisterClassRoutine(CallRecord& call);

} // namespace Lodestone::Fx::AS2
