// The Error class: the error record, its members, and the pattern its subclasses follow.
#include "fx/as3/classes/Error.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/classes/PrimitiveClasses.h"
#include "fx/as3/vm/Thunks.h"

#include <cstddef>
#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace instance
{

// The fields are raw node pointers, so each takes its own reference; the local strings drop theirs
// when the constructor returns.
Error::Error(InstanceTraits& traits) : Instance(traits)
{
    ASString empty = GetVM().GetStringManager().CreateEmptyString();
    Message = empty.GetNode();
    Message->AddRef();
    // The name comes from the traits passed in, so an instance of a subclass starts with the
    // subclass's name.
    ASString name = traits.GetName();
    Name = name.GetNode();
    Name->AddRef();
}

Error::~Error()
{
    // Either field may be null here, since a null message argument is stored as a null node.
    if (Message) Message->Release();
    if (Name) Name->Release();
}

// Runs after the C++ constructor has filled in the defaults, so an argument that is not passed
// leaves its default in place. Arguments past the second are ignored.
void Error::AS3Constructor(unsigned argc, const Value* argv)
{
    if (argc > 0)
    {
        // Stays null for a null argument, which is how a null message remains distinct from an
        // empty one.
        ASStringNode* node = nullptr;
        if (!argv[0].IsNull())
        {
            ASString text = GetVM().GetStringManager().CreateEmptyString();
            // Returns before Message is touched, and also skips the id.
            if (!argv[0].ToString(text)) return;
            node = text.GetNode();
            node->AddRef();
        }
        // The new node is already held at this point, so it survives even when it is the same node
        // as the old one.
        if (Message) Message->Release();
        Message = node;
    }
    if (argc > 1)
    {
        int32_t id;
        // A failed conversion leaves the id alone, but a message stored above stays stored.
        if (argv[1].ToInt32(id)) ErrorID = id;
    }
}

} // namespace instance

namespace Classes
{

namespace
{

// Answers null for a this that is not an Error record, which callers must allow for: script can
// call a prototype function on other values.
instance::Error* ErrorOf(const Value& self)
{
    if (!self.IsObject() || !self.GetObject()) return nullptr;
    return dynamic_cast<instance::Error*>(static_cast<Object*>(self.GetObject()));
}

void ErrorID(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    if (instance::Error* e = ErrorOf(self)) r.Set(e->ErrorID);
}

// No stack text is kept: the text "null", not the null value.
void GetStackTrace(const ThunkInfo&, VM& vm, const Value&, Value& result, unsigned, const Value*)
{
    result.SetString(vm.GetStringManager().CreateConstString("null"));
}

// Stands in both class method entries and raises Error 1001 whatever the arguments are.
void Unsupported(const ThunkInfo&, VM& vm, const Value&, Value&, unsigned, const Value*)
{
    vm.ThrowError(FormatErrorText(1001, vm));
}

// The class name the traits report, not the "name" member; a null message is not an empty one
// and reads "null" (new Error(null) gives "Error: null").
void ToString(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ASString text = vm.GetTraitsDescribingValue(self).GetName();
    if (instance::Error* e = ErrorOf(self))
    {
        // For a RangeError, a null message gives "RangeError: null", an empty one "RangeError",
        // and "bad" gives "RangeError: bad".
        if (!e->Message)
            text = text + ": null";
        else if (e->Message->ByteSize > 0)
            text = text + ": " + ASString(e->Message);
    }
    result.SetString(text);
}

const TypeInfo* const IntResult[] = {&IntType};
const TypeInfo* const StringResult[] = {&StringType};
// The result type comes first, then the argument types.
const TypeInfo* const StringOfInt[] = {&StringType, &IntType};

constinit const ThunkInfo ClassMethods[] = {
    {Unsupported, StringOfInt, "getErrorMessage", nullptr, Method(1, 1), nullptr},
    {Unsupported, nullptr, "throwError", nullptr, RestMethod(0), nullptr},
};
constinit const ThunkInfo InstanceMethods[] = {
    {ErrorID, IntResult, "errorID", nullptr, Getter(), nullptr},
    {GetStackTrace, StringResult, "getStackTrace", nullptr, Method(0, 0), nullptr},
};
constinit const ThunkInfo PrototypeFunctions[] = {
    {ToString, StringResult, "toString", nullptr, Method(0, 0), nullptr},
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Script reaches these two members through their byte offsets in the record, so both fields must
// remain string node pointers.
const MemberInfo InstanceMembers[] = {
    {"message", nullptr, MemberLayout(offsetof(instance::Error, Message), SlotInfo::BT_String), 0},
    {"name", nullptr, MemberLayout(offsetof(instance::Error, Name), SlotInfo::BT_String), 0},
};
#pragma GCC diagnostic pop

ClassTraits* MakeError(VM& vm)
{
    return MakeErrorClass(vm, ErrorInfo);
}

} // namespace

// Allocates from the traits passed in, not from this object, because they may belong to a script
// subclass.
void ErrorInstanceTraits::MakeInstance(Value& result, InstanceTraits& traits)
{
    if (instance::Error* made = PlaceInstance<instance::Error>(traits))
        result.AdoptObject(made);
    else
        result.SetNull();
}

// Only the class described by ErrorInfo receives toString; the subclasses pass an empty table and
// find it along the prototype chain.
ErrorClass::ErrorClass(ClassTraits& traits)
    : NativeClass(traits, traits.GetInstanceTraits().GetClassInfo() == &ErrorInfo ? Thunks(PrototypeFunctions)
                                                                                  : Thunks())
{
}

void ErrorClass::Call(const Value&, Value& result, unsigned argc, const Value* argv)
{
    Construct(result, argc, argv, false);
}

ClassTraits* MakeErrorClass(VM& vm, const ClassInfo& info)
{
    return MakeNativeClass<ErrorClass, ErrorInstanceTraits>(vm, info);
}

// ErrorInfo below is given the same member tables; change both together.
const TypeInfo ErrorType =
    NativeType(TypeInfo::Flag_Dynamic, "Error", "", &ObjectType, sizeof(instance::Error), ClassMethods, {},
               InstanceMethods, InstanceMembers);
const ClassInfo ErrorInfo =
    NativeInfo(ErrorType, MakeError, ClassMethods, {}, InstanceMethods, InstanceMembers);

// Holds addresses only, so it does not matter whether the descriptors defined in other source
// files have been initialised yet.
const ClassInfo* const ErrorClassTable[] = {
    &ErrorInfo,
    &ArgumentErrorInfo,
    &DefinitionErrorInfo,
    &EvalErrorInfo,
    &RangeErrorInfo,
    &ReferenceErrorInfo,
    &SecurityErrorInfo,
    &SyntaxErrorInfo,
    &TypeErrorInfo,
    &URIErrorInfo,
    &UninitializedErrorInfo,
    &VerifyErrorInfo,
    &MemoryErrorInfo,
    &InvalidSWFErrorInfo,
    &IllegalOperationErrorInfo,
    &ScriptTimeoutErrorInfo,
    &StackOverflowErrorInfo,
    &MathInfo,
    nullptr,
};

} // namespace Classes

} // namespace Lodestone::Fx::AS3
