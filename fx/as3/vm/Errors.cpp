/*
 * Turns error numbers into pending script exceptions, reports uncaught values as text and finds
 * the handler that takes over after a throw. A throw method passes its class name to
 * ThrowErrorInternal, which constructs the script error and stores it with SetException.
 * FindExceptionHandler later reads that pending value, and on a match moves it to the operand
 * stack and clears the pending state.
 */
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Traits.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"

#include <new>

#include <charconv>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// The zero and null fields suffice because ThrowErrorInternal reads only the name and the package.
constexpr TypeInfo ErrorClass(const char* name)
{
    return TypeInfo{0, 0, 0, 0, 0, 0, 0, name, "", nullptr, nullptr};
}

const TypeInfo ErrorType = ErrorClass("Error");

} // namespace

void FormatErrorText(VM::Error& out, int32_t id, VM& vm)
{
    out = FormatErrorText(id, vm);
}

VM::Error FormatErrorText(int32_t id, VM& vm)
{
    // The prefix takes 7 characters and an int32_t at most 11, so 24 bytes hold the text and its
    // NUL; id 1009 gives "Error #1009".
    char text[24] = "Error #";
    char* end = std::to_chars(text + 7, text + sizeof(text) - 1, id).ptr;
    *end = 0;
    return VM::Error(id, vm.GetStringManager().CreateString(text));
}

// Looks for errorClass first and falls back to Error, then constructs the one found with the
// message and the id as arguments.
void VM::ThrowErrorInternal(const Error& error, const TypeInfo& errorClass)
{
    StringManager& sm = GetStringManager();
    ClassTraits* ct = nullptr;
    if (VMAppDomain* domain = GetUserAppDomain())
    {
        for (const TypeInfo* type : {&errorClass, &ErrorType})
        {
            const char* package = type->PkgName ? type->PkgName : "";
            SPtr<Namespace> ns;
            if (*package) ns = MakeNamespace(NS_Public, package);
            // The error classes are made on first use: the domains first, then the registry.
            const Multiname mn(ns ? ns.GetPtr() : &GetPublicNamespace(),
                               Value::ConstructString(sm.CreateConstString(type->Name)));
            ct = ResolveClassByMultiname(*domain, mn);
            if (ct && ct->GetClass()) break;
            // A class that resolves but has no class object counts as not found, so a null ct
            // after the loop means neither name worked.
            ct = nullptr;
        }
    }
    if (!ct)
    {
        // Without an Error class the text itself is thrown, so a failure never leaves nothing pending.
        SetException(Value::ConstructString(error.Message));
        return;
    }
    Value args[2];
    args[0].SetString(error.Message);
    args[1].SetInt(error.Id);
    Value made;
    ct->GetClass()->Construct(made, 2, args, false);
    // An exception raised by the constructor stays pending in place of the error being made.
    if (IsException()) return;
    SetException(made);
}

#define LS_AS3_THROW(method, name)                                                                           \
    void VM::method(const Error& error)                                                                      \
    {                                                                                                        \
        static const TypeInfo type = ErrorClass(name);                                                       \
        ThrowErrorInternal(error, type);                                                                     \
    }
LS_AS3_THROW(ThrowError, "Error")
LS_AS3_THROW(ThrowArgumentError, "ArgumentError")
LS_AS3_THROW(ThrowEvalError, "EvalError")
LS_AS3_THROW(ThrowRangeError, "RangeError")
LS_AS3_THROW(ThrowReferenceError, "ReferenceError")
LS_AS3_THROW(ThrowSecurityError, "SecurityError")
LS_AS3_THROW(ThrowTypeError, "TypeError")
LS_AS3_THROW(ThrowURIError, "URIError")
LS_AS3_THROW(ThrowVerifyError, "VerifyError")
#undef LS_AS3_THROW

void VM::OutputError(const Value& v)
{
    StringManager& sm = GetStringManager();
    ASString text = sm.CreateEmptyString();
    if (!v.IsUndefined() && !v.IsNull())
    {
        const Multiname name(&GetPublicNamespace(),
                             Value::ConstructString(sm.CreateConstString("getStackTrace")));
        Value trace;
        if (CallPropertyByName(v, name, trace, 0, nullptr) && !IsException())
        {
            if (!trace.ToString(text))
            {
                // A report never leaves an exception of its own pending.
                ClearException();
                return;
            }
            // Error's stack trace is the text "null" (no stack is kept): the string form says more.
            if (text.GetSize() > 0 && std::strcmp(text.ToCStr(), "null") != 0)
            {
                Output(1, text.ToCStr(), text.GetSize());
                return;
            }
        }
        // Drops whatever the failed call raised, so the string conversion below starts with
        // nothing pending.
        ClearException();
    }
    if (v.ToString(text))
        Output(1, text.ToCStr(), text.GetSize());
    else
        ClearException();
}

// Only null (1009) and undefined (1010) are refused; primitives pass. False means a TypeError is
// pending.
bool VM::CheckObject(const Value& v)
{
    if (v.IsNull())
    {
        ThrowTypeError(FormatErrorText(1009, *this));
        return false;
    }
    if (v.IsUndefined())
    {
        ThrowTypeError(FormatErrorText(1010, *this));
        return false;
    }
    return true;
}

} // namespace Lodestone::Fx::AS3

namespace Lodestone::Fx::AS3
{

// Returns the target of the first matching handler, so the table order decides between nested
// ranges. On -1 both stacks are untouched and the exception is still pending.
int32_t VM::FindExceptionHandler(uint32_t position, HandlerFrame& frame)
{
    const Value thrown = GetExceptionValue();
    for (size_t i = 0; i < frame.HandlerCount; ++i)
    {
        ExceptionHandler& h = frame.Handlers[i];
        // The range is half-open: From 10 and To 20 cover positions 10 to 19.
        if (position < h.From || position >= h.To) continue;
        // Type index 0 catches every value, undefined included; a typed handler never catches
        // undefined.
        if (h.TypeIndex != 0)
        {
            if (thrown.IsUndefined()) continue;
            // Both outcomes are remembered in the handler, so a type that failed to resolve is not
            // tried again.
            if (!h.Resolved && !h.Unresolvable)
            {
                // Resolving may raise; the thrown value stays the one pending.
                ExceptionPending = 0;
                h.Resolved = frame.ResolveType ? frame.ResolveType(frame.Context, h.TypeIndex) : nullptr;
                ExceptionValue.Assign(thrown);
                ExceptionPending = 1;
                h.Unresolvable = h.Resolved == nullptr;
            }
            if (!h.Resolved) continue;
            const Traits& type = h.Resolved->GetInstanceTraits();
            const Traits& of = GetInstanceTraitsOfValue(thrown);
            if (!Traits::IsParentTypeOf(type, of) && !Traits::ImplementsInterface(of, type)) continue;
        }
        // OperandTop points one past the last value, so each step moves down before destroying.
        // The operands go first, leaving the thrown value alone at the base.
        while (*frame.OperandTop > frame.OperandBase)
            (--*frame.OperandTop)->~Value();
        new (*frame.OperandTop) Value(thrown);
        ++*frame.OperandTop;
        while (*frame.ScopeTop > frame.ScopeBase)
            (--*frame.ScopeTop)->~Value();
        ClearException();
        return h.Target;
    }
    return -1;
}

} // namespace Lodestone::Fx::AS3
