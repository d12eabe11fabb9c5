#pragma once
// Function objects and the Function class.
//
// Callable values come in two forms: function Values (a native method, kind 5; a method index, 6; a
// virtual-table index, 7; and the closures 13 and 14) and objects of class Function. The objects:
// - instance::Function: the empty function (new Function, Function.prototype); calls give undefined;
// - instance::MethodFunction: a function of an ABC method with the scope chain it captured; a call
//   with this undefined or null runs with the receiver saved first in that chain;
// - instance::ThunkFunction: a native method, with the object it is bound to (if any);
// - instance::PrototypeThunkFunction: a native method installed on a class's prototype, which
//   refuses (TypeError 1034) a this that is not an instance of that class.
// Constructing with any of them makes a new plain Object whose prototype chain goes on from the
// function's "prototype" (when that is an object), calls the function on it and, for script
// functions, makes an object the call answers the result instead.
//
// The Function class traits keep one instance traits per kind of function value (script functions,
// native-method values, native-method objects, method-index values, virtual-table-index values);
// each has the members apply, call and a length getter reading its own kind.
//
// Threading: the movie's script thread. Errors: calls leave exceptions pending.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VMArray.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

class VMAbcFile;

namespace instance
{

class Function : public Instance
{
public:
    using Instance::Instance;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;

    // What Object.prototype.toString shows inside "[object ...]".
    virtual ASString GetObjectText() const;
    virtual int32_t GetLength() const { return 0; }

    // The fixed slot "prototype" of script functions: a plain Object made with an ABC method's
    // function; empty until then.
    SPtr<Object> Prototype;

protected:
    // new: a plain Object inheriting from Prototype is this for the call and the result, unless
    // keepAnsweredObject and the call answers an object, which is then the result.
    void ConstructObject(Value& result, unsigned argc, const Value* argv, bool keepAnsweredObject);
};

class MethodFunction final : public Function
{
public:
    MethodFunction(InstanceTraits& traits, VMAbcFile& file, uint32_t methodIndex);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    void CallConsuming(const Value& self, Value& result, unsigned argc, Value* argv) override;
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override;
    bool GetCapturedScope(const Value*& first, uint64_t& count) const override;
    bool GetCallTarget(PreparedCall& call, const Value& self) const override;
    ASString GetObjectText() const override;
    int32_t GetLength() const override;

    ValueArray& GetSavedScope() { return SavedScope; }
    uint32_t GetMethodIndex() const { return MethodIndex; }
    VMAbcFile& GetFile() const { return *pFile; }
    // The traits that declare the method (a class's method read as a function), for super access.
    void SetOriginTraits(Traits* traits) { pOrigin = traits; }

private:
    SPtr<VMAbcFile> pFile;
    SPtr<Traits> pOrigin;
    uint32_t MethodIndex;
    int32_t BodyIndex; // -1 for a method without a body
    mutable ValueArray SavedScope{uint64_t(0)};
};

class ThunkFunction : public Function
{
public:
    ThunkFunction(InstanceTraits& traits, const ThunkInfo& thunk, Object* bound);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    int32_t GetLength() const override;
    const ThunkInfo* GetNativeBody(const Value& self) const override;
    const ThunkInfo& GetThunk() const { return *pThunk; }

private:
    const ThunkInfo* pThunk;
    SPtr<Object> pBound;
};

class PrototypeThunkFunction final : public ThunkFunction
{
public:
    PrototypeThunkFunction(InstanceTraits& traits, const ThunkInfo& thunk, Class& owner);

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override;
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
    const ThunkInfo* GetNativeBody(const Value& self) const override;

private:
    SPtr<Class> pOwner;
};

} // namespace instance

namespace Classes
{

// The kinds of function value the Function class keeps instance traits for.
enum FunctionKind : unsigned
{
    FunctionKind_Script,      // script function objects (also the class's own instances)
    FunctionKind_Thunk,       // native-method values and their closures
    FunctionKind_ThunkObject, // native-method function objects
    FunctionKind_MethodIndex, // method-index values
    FunctionKind_VTableIndex, // virtual-table-index values and their closures
    FunctionKindCount
};

// The member table of each kind (apply, call, length; the native-method object kind: length only).
Thunks GetFunctionMembers(FunctionKind kind);
Thunks GetFunctionPrototypeFunctions();
Thunks GetObjectPrototypeFunctions();
Thunks GetObjectMethods();

// The declared parameter count of a function value (objects included); 0 for what is no function.
int32_t FunctionLength(VM& vm, const Value& function);
// The decimal identity of a native method in "Function-N" texts.
uint64_t ThunkIdentity(const ThunkInfo& thunk);
// N in Object.prototype.toString's "[object N]".
ASString ObjectToStringName(VM& vm, const Value& self);

// A new function object for a native method (bound: its fixed this, or null) into result; null
// when memory ran out.
void MakeThunkFunction(VM& vm, const ThunkInfo& thunk, Object* bound, Value& result);
// A new function object of an ABC method that captures the creating frame's stored scope chain and
// then the scope stack's values.
void MakeMethodFunction(VM& vm, VMAbcFile& file, uint32_t methodIndex, const Value* storedScope,
                        uint64_t storedCount, const Value* scopeStack, uint64_t scopeCount, Value& result);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
