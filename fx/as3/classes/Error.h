#pragma once
// The Error classes: the native record of every error object, and the class and instance traits
// the subclasses (the top-level kinds and the flash.errors ones) build on. None of them exists until
// first used: the global object's registry makes them.
//
// Threading: the movie's script thread. Errors: natives raise script errors by number only.
#include "fx/as3/classes/ClassRegistration.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TypeInfo.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Error : public Instance
{
public:
    // Empty message, the traits' name, id 0.
    explicit Error(InstanceTraits& traits);
    ~Error() override;

    // (message, id): a null message stays null; a conversion that raises leaves the field as it was.
    void AS3Constructor(unsigned argc, const Value* argv) override;

    // The "message" and "name" members' fields: counted nodes, null for the null String.
    ASStringNode* Message = nullptr;
    ASStringNode* Name = nullptr;
    int32_t ErrorID = 0;
};

} // namespace instance

namespace Classes
{

// Instance traits whose instances (and those of script subclasses) are instance::Error records.
class ErrorInstanceTraits : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    void MakeInstance(Value& result, InstanceTraits& traits) override;
};

// An Error class object: Error's prototype holds toString, the subclasses' nothing of their own.
class ErrorClass : public NativeClass
{
public:
    explicit ErrorClass(ClassTraits& traits);
    // Error(...) without new makes an error, as new Error(...) does.
    void Call(const Value& self, Value& result, unsigned argc, const Value* argv) override;
};

// The factory every Error class uses.
ClassTraits* MakeErrorClass(VM& vm, const ClassInfo& info);

// A subclass descriptor: dynamic, Error's layout, no members of its own.
constexpr TypeInfo ErrorSubclassType(const char* name, const char* package, const TypeInfo* error)
{
    return TypeInfo{TypeInfo::Flag_Native | TypeInfo::Flag_Dynamic,
                    uint16_t(sizeof(instance::Error)),
                    0,
                    0,
                    0,
                    0,
                    0,
                    name,
                    package,
                    error,
                    nullptr};
}

extern const TypeInfo ErrorType;
extern const ClassInfo ErrorInfo;
extern const ClassInfo ArgumentErrorInfo;
extern const ClassInfo DefinitionErrorInfo;
extern const ClassInfo EvalErrorInfo;
extern const ClassInfo RangeErrorInfo;
extern const ClassInfo ReferenceErrorInfo;
extern const ClassInfo SecurityErrorInfo;
extern const ClassInfo SyntaxErrorInfo;
extern const ClassInfo TypeErrorInfo;
extern const ClassInfo URIErrorInfo;
extern const ClassInfo UninitializedErrorInfo;
extern const ClassInfo VerifyErrorInfo;
extern const ClassInfo MemoryErrorInfo;
extern const ClassInfo InvalidSWFErrorInfo;
extern const ClassInfo IllegalOperationErrorInfo;
extern const ClassInfo ScriptTimeoutErrorInfo;
extern const ClassInfo StackOverflowErrorInfo;

// For the registry, null-terminated: Error, its eleven top-level subclasses, the flash.errors classes.
extern const ClassInfo* const ErrorClassTable[];

} // namespace Classes

} // namespace Lodestone::Fx::AS3
