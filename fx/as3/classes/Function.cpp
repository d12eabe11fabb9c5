/*
 * Gives callable script values their Function class: bare thunk, method-index and vtable-index
 * values, and function objects that wrap a script body or a native thunk. MakeFunctionClass builds
 * one class traits object holding separate instance traits for the different kinds, and the
 * factories near the end look these up to allocate function objects; without that class none can
 * be made. The apply and call members gather arguments in an area of the VM's argument stack and
 * hand them to ExecuteValue. A function object's own Call copies its arguments the same way, then
 * pushes a script frame or runs its thunk.
 */
#include "fx/as3/classes/Function.h"

#include "fx/as3/classes/CoreClasses.h"
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/MemoryHeap.h"

#include <cinttypes>
#include <cstddef>
#include <cstdio>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

using namespace Classes;

// More arguments than this are refused before anything is copied.
constexpr uint64_t MaxApplyArguments = 16777215;

// Decides when a script function's this is replaced by the first value of its saved scope.
bool IsNullish(const Value& v)
{
    return v.IsUndefined() || v.IsNull();
}

// Lists the functions that are plain values. Function objects have an object kind and need a
// separate test, as in Coerce.
bool IsFunctionValueKind(Value::Kind k)
{
    return k == Value::kThunk || k == Value::kMethodInd || k == Value::kVTableInd ||
           k == Value::kThunkClosure || k == Value::kVTableIndClosure;
}

// The callee's own copy of the arguments, which its binding moves from and converts in place, in an
// area of the argument stack (a comparator's or a listener's call takes no heap lock); false with
// Error 1000 pending when the area cannot be had.
bool CopyArguments(VM& vm, ArgumentArea& area, unsigned argc, const Value* argv)
{
    Value* copy = area.Get();
    if (!copy) vm.ThrowError(FormatErrorText(1000, vm));
    // Tested apart from the null check, so an error that was already pending stops the copy too.
    if (vm.IsException()) return false;
    for (unsigned i = 0; i < argc; ++i)
        copy[i].Assign(argv[i]);
    return true;
}

ASString Decimal(VM& vm, const char* prefix, uint64_t n)
{
    // The longest prefix used here, "[object Function-", has 17 characters; with 20 digits for the
    // largest 64-bit number and the terminator that makes 38.
    char text[40];
    std::snprintf(text, sizeof(text), "%s%" PRIu64, prefix, n);
    return vm.GetStringManager().CreateString(text);
}

// The declared maximum, also for a function that takes rest arguments beyond it (parseInt is 2);
// the minimum only when there is no maximum.
int32_t ThunkLength(const ThunkInfo& thunk)
{
    // Members that take their arguments raw still declare how many they read.
    const bool unbounded = thunk.GetMaxArgs() == ThunkInfo::NoMaxArgs;
    // A thunk declared with 1 to 3 arguments answers 3; one with at least 1 and no maximum answers
    // 1.
    return int32_t(unbounded ? thunk.GetMinArgs() : thunk.GetMaxArgs());
}

// Answers 0 when there are no traits or the traits belong to no loaded file.
int32_t MethodParamCount(Traits* traits, uint32_t index)
{
    auto* file = traits ? static_cast<VMAbcFile*>(traits->GetVMAbcFile()) : nullptr;
    return file ? int32_t(file->GetAbcFile().GetMethodParamCount(index)) : 0;
}

// The virtual-table entry a vtable-index value or closure names (undefined when out of range).
Value VTableEntry(const Value& v)
{
    // A plain vtable-index value carries its traits in the payload. A closure carries an object
    // instead, so the traits are then taken from that object.
    Traits* traits = v.GetPayload().W1.pTraits;
    if (v.GetKind() == Value::kVTableIndClosure)
    {
        auto* object = static_cast<Object*>(v.GetClosure());
        traits = object ? &object->GetTraits() : nullptr;
        // A super-bound closure uses the same index in the parent's table, which reaches the base
        // class's method rather than the override.
        if (traits && (v.GetFlags() & Value::Flag_SuperBound)) traits = traits->GetParent();
    }
    const uint32_t index = v.GetPayload().W0.Index;
    // Also covers a closure without an object and a parent that does not exist.
    if (!traits || index >= traits->GetVTable().GetSize()) return Value();
    return Value(traits->GetVTable().GetRaw(int32_t(index)));
}

// Null for function values that are not objects and for objects of other classes, so callers can
// test and cast in one step.
instance::Function* AsFunctionObject(const Value& v)
{
    if (!v.IsObject() || !v.GetObject()) return nullptr;
    return dynamic_cast<instance::Function*>(static_cast<Object*>(v.GetObject()));
}

// A new plain Object as the function's "prototype"; as a class prototype names its class, it names
// the function as its constructor.
void GivePrototype(VM& vm, instance::Function& function, const Value& self)
{
    // The prototype refers back to the function through "constructor", which makes a reference
    // cycle. Function::ForEachChild_GC reports Prototype so that the collector can find it.
    function.Prototype = vm.MakeObject();
    if (function.Prototype)
        function.Prototype->AddDynamicValue(vm.GetStringManager().CreateConstString("constructor"), self,
                                            DynAttrHash::AttrCode_DontEnum);
}

// Calls function with this and arguments; the result lands in result only when nothing was raised.
void CallInto(VM& vm, const Value& function, const Value& self, Value& result, unsigned argc, Value* argv)
{
    Value called;
    if (vm.ExecuteValue(function, self, called, argc, argv)) result.Swap(called);
}

// ---- the members of every kind

template <FunctionKind>
void LengthThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned, const Value*)
{
    ThunkResult<int32_t> r(vm, result);
    // The template argument plays no part in the result; it only gives each member table its own
    // instantiation. The kind is read from the value itself in FunctionLength.
    r.Set(FunctionLength(vm, self));
}

void CallMemberThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc,
                     const Value* argv)
{
    // Must come first: argc is unsigned, so argc - 1 would wrap round to a huge count for a call
    // without arguments.
    if (argc == 0) return CallInto(vm, self, Value::GetUndefined(), result, 0, nullptr);
    ArgumentArea args(vm.GetArgumentStack(), argc - 1);
    // The first argument is the this value and the rest move down by one: f.call(o, 1, 2) arrives
    // with argc 3 and passes on 1 and 2.
    if (!CopyArguments(vm, args, argc - 1, argv + 1)) return;
    CallInto(vm, self, argv[0], result, argc - 1, args.Get());
}

// Reads the argument list from an array, using the array's own length and indexed values. Each
// early return before the final call leaves result untouched unless the function is called without
// arguments.
void ApplyThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned argc, const Value* argv)
{
    const Value thisArg = argc > 0 ? argv[0] : Value::GetUndefined();
    // With no list given, the function is called without arguments.
    if (argc < 2) return CallInto(vm, self, thisArg, result, 0, nullptr);
    ClassTraits* arrayClass = vm.GetClassTraits(VM::Core_Array);
    Value list;
    if (!arrayClass || !arrayClass->Coerce(argv[1], list))
    {
        // Coerce may have raised an error of its own; 1116 is raised only when it did not, so the
        // first error is kept.
        if (!vm.IsException()) ThrowTypeError(vm, 1116);
        return;
    }
    auto* array = static_cast<Object*>(list.IsObject() ? list.GetObject() : nullptr);
    // A null list passes the coercion but holds no object, and counts as an empty list.
    if (!array) return CallInto(vm, self, thisArg, result, 0, nullptr);
    Value lengthValue;
    const Multiname lengthName(&vm.GetPublicNamespace(),
                               Value::ConstructString(vm.GetStringManager().CreateConstString("length")));
    uint32_t length = 0;
    // A lookup that fails without an exception leaves lengthValue undefined, and length then stays
    // 0.
    if (!array->GetProperty(lengthName, lengthValue) && vm.IsException()) return;
    if (!lengthValue.IsUndefined() && !lengthValue.ToUInt32(length)) return;
    // Tested before the area is reserved, so an absurd length costs no memory: 16777215 is
    // accepted, 16777216 raises RangeError 1506.
    if (length > MaxApplyArguments) return vm.ThrowRangeError(FormatErrorText(1506, vm));
    ArgumentArea args(vm.GetArgumentStack(), length);
    if (!args.Get()) vm.ThrowError(FormatErrorText(1000, vm));
    if (vm.IsException()) return;
    // Holes read as undefined.
    for (uint32_t i = 0; i < length; ++i)
        if (!array->GetIndexedValue(args.Get()[i], i)) return;
    // The callee may move from or convert these values; the array keeps its own.
    CallInto(vm, self, thisArg, result, length, args.Get());
}

// Only a bare thunk value shows a number, the decimal identity of its descriptor. Closures, script
// functions and other values get the fixed text.
void PrototypeToStringThunk(const ThunkInfo&, VM& vm, const Value& self, Value& result, unsigned,
                            const Value*)
{
    ThunkResult<ASString> r(vm, result);
    // The kind decides before anything is read through the payload.
    if (self.GetKind() == Value::kThunk)
        r.Set(Decimal(vm, "[object Function-", ThunkIdentity(*self.GetPayload().W0.pThunk)) + "]");
    else
        r.Set(vm.GetStringManager().CreateConstString("function Function() {}"));
}

const TypeInfo* const IntResult[] = {&IntType, nullptr};

// Shared by the AS3 member and the prototype entry of apply, so that both report the same length.
constexpr uint64_t ApplyFlags = ThunkFlags(ThunkInfo::Accessor_Method, 0, 2, true);

// The kinds differ only in which LengthThunk instantiation they name; apply and call are common to
// them.
#define LS_FUNCTION_MEMBERS(kind)                                                                            \
    {                                                                                                        \
        {ApplyThunk, nullptr, "apply", AS3, ApplyFlags, nullptr},                                            \
            {CallMemberThunk, nullptr, "call", AS3, RestMethod(0), nullptr},                                 \
        {                                                                                                    \
            LengthThunk<kind>, IntResult, "length", nullptr, Getter(), nullptr                               \
        }                                                                                                    \
    }
constinit const ThunkInfo ScriptMembers[] = LS_FUNCTION_MEMBERS(FunctionKind_Script);
constinit const ThunkInfo ThunkMembers[] = LS_FUNCTION_MEMBERS(FunctionKind_Thunk);
constinit const ThunkInfo MethodIndexMembers[] = LS_FUNCTION_MEMBERS(FunctionKind_MethodIndex);
constinit const ThunkInfo VTableIndexMembers[] = LS_FUNCTION_MEMBERS(FunctionKind_VTableIndex);
#undef LS_FUNCTION_MEMBERS
// Objects over native thunks declare only length here; the prototype table below holds apply and
// call for them.
constinit const ThunkInfo ThunkObjectMembers[] = {
    {LengthThunk<FunctionKind_ThunkObject>, IntResult, "length", nullptr, Getter(), nullptr},
};

constinit const ThunkInfo FunctionPrototypeFunctions[] = {
    {PrototypeToStringThunk, nullptr, "toString", nullptr, Method(0, 0), nullptr},
    {PrototypeToStringThunk, nullptr, "toLocaleString", nullptr, Method(0, 0), nullptr},
    {ApplyThunk, nullptr, "apply", nullptr, ApplyFlags, nullptr},
    {CallMemberThunk, nullptr, "call", nullptr, RestMethod(0), nullptr},
};
constexpr Thunks FunctionPrototype = FunctionPrototypeFunctions;

// ---- the class

class FunctionInstanceTraits final : public InstanceTraits
{
public:
    using InstanceTraits::InstanceTraits;
    // Makes a plain Function with no body, whose Call answers undefined. Script functions and
    // thunk objects are built by the factories further down.
    void MakeInstance(Value& result, InstanceTraits& traits) override
    {
        void* memory = traits.AllocInstance();
        if (!memory) return result.SetNull();
        result.AdoptObject(new (memory) instance::Function(traits));
    }
};

class FunctionClassTraits final : public ClassTraits
{
public:
    using ClassTraits::ClassTraits;

    void ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor) override
    {
        // The base class reports its own children first; the per-kind traits are counted
        // references held here and have to be reported as well.
        ClassTraits::ForEachChild_GC(collector, visitor);
        for (SPtr<InstanceTraits>& t : KindTraits)
            t.Visit(collector, visitor);
    }

    // Function values and function objects pass; the rest is refused as for any class.
    bool Coerce(const Value& value, Value& result) const override
    {
        if (IsFunctionValueKind(value.GetKind()))
        {
            result.Assign(value);
            return true;
        }
        if (value.IsObject() && value.GetObject())
        {
            const Traits& t = static_cast<Object*>(value.GetObject())->GetTraits();
            // Function instances of each kind are marked Kind_Function by MakeFunctionClass. The
            // second test keeps out class objects, which are not function instances.
            if (t.GetBuiltinKind() == Kind_Function && !t.IsClassTraits())
            {
                result.Assign(value);
                return true;
            }
        }
        return ClassTraits::Coerce(value, result);
    }

    // Finds the traits that answer member lookups on a function value that has no object of its
    // own. Thunk objects are missing from the switch because an object carries its traits itself.
    InstanceTraits& GetValueInstanceTraits(const Value& v) override
    {
        InstanceTraits* t = nullptr;
        switch (v.GetKind())
        {
        case Value::kThunk:
        case Value::kThunkClosure:
            t = KindTraits[FunctionKind_Thunk].GetPtr();
            break;
        case Value::kVTableInd:
        case Value::kVTableIndClosure:
            t = KindTraits[FunctionKind_VTableIndex].GetPtr();
            break;
        // Not given out for scripts; these traits have no slot a non-object could not answer.
        case Value::kMethodInd:
            t = KindTraits[FunctionKind_MethodIndex].GetPtr();
            break;
        default:
            break;
        }
        // Any other kind falls back to the class's own instance traits.
        return t ? *t : GetInstanceTraits();
    }

    InstanceTraits* GetKindTraits(FunctionKind kind) const
    {
        // Script functions use the class's own instance traits, so the FunctionKind_Script slot of
        // KindTraits is never consulted here.
        return kind == FunctionKind_Script ? &GetInstanceTraits() : KindTraits[kind].GetPtr();
    }
    // Takes over the caller's reference without adding one, so the caller must not release the
    // traits afterwards.
    void SetKindTraits(FunctionKind kind, InstanceTraits* traits) { KindTraits[kind].SetNoAddRef(traits); }

private:
    SPtr<InstanceTraits> KindTraits[FunctionKindCount];
};

class FunctionClass final : public PrototypedClass<FunctionPrototype>
{
public:
    using PrototypedClass::PrototypedClass;

    // Function bodies from text are not supported.
    void Construct(Value& result, unsigned argc, const Value* argv, bool externalCall) override
    {
        VM& vm = GetVM();
        // new Function() is allowed and makes an empty function; a call with any argument raises
        // EvalError 1066 before anything is allocated.
        if (argc > 0) return vm.ThrowEvalError(FormatErrorText(1066, vm));
        NativeClass::Construct(result, argc, argv, externalCall);
        // A failed construction leaves no function object in result, and the test skips it. A
        // prototype that is already set is kept.
        if (instance::Function* made = AsFunctionObject(result); made && !made->Prototype)
            GivePrototype(vm, *made, result);
    }
    // Function(...) without new takes the same path, including the refusal of arguments.
    void Call(const Value&, Value& result, unsigned argc, const Value* argv) override
    {
        Construct(result, argc, argv, false);
    }
    // Built from the Function instance traits, so Function.prototype is itself a function object.
    void MakePrototype(Value& result) override { GetClassTraits().GetInstanceTraits().MakeObject(result); }
};

// Stops at the first thunk that cannot be added and leaves the earlier ones in place; the caller
// then drops the whole class.
bool AddMembers(InstanceTraits& traits, Thunks members)
{
    for (const ThunkInfo& member : members.Span())
        if (!traits.AddThunk(nullptr, member)) return false;
    return true;
}

ClassTraits* MakeFunctionClass(VM& vm)
{
    ClassTraits* made = MakeNativeClass<FunctionClass, FunctionInstanceTraits, FunctionClassTraits>(
        vm, FunctionInfo, Traits::Kind_Function);
    if (!made) return nullptr;
    // The cast holds because the template arguments above make the class traits a
    // FunctionClassTraits.
    auto* ct = static_cast<FunctionClassTraits*>(made);
    Class* c = ct->GetClass();
    if (!AddMembers(ct->GetInstanceTraits(), ScriptMembers))
    {
        ct->Release();
        return nullptr;
    }
    // Thunk, method-index and vtable-index values share FunctionValueInfo, as they have no object
    // to describe. FunctionObjectInfo is for real objects over thunks. Script is absent because
    // its members were added to the class's own instance traits above.
    const struct
    {
        FunctionKind Kind;
        const ClassInfo* Info;
        Thunks Members;
    } kinds[] = {
        {FunctionKind_Thunk, &FunctionValueInfo, ThunkMembers},
        {FunctionKind_ThunkObject, &FunctionObjectInfo, ThunkObjectMembers},
        {FunctionKind_MethodIndex, &FunctionValueInfo, MethodIndexMembers},
        {FunctionKind_VTableIndex, &FunctionValueInfo, VTableIndexMembers},
    };
    MemoryHeap* heap = Detail::ClassHeap(vm);
    for (const auto& k : kinds)
    {
        auto* it = new (heap) InstanceTraits(vm, *k.Info);
        if (!it)
        {
            ct->Release();
            return nullptr;
        }
        // Handed over before anything else can fail, so the single release of ct on the later
        // error paths covers these traits too.
        ct->SetKindTraits(k.Kind, it);
        // Coerce relies on this mark to accept objects made from these traits.
        it->SetBuiltinKind(Traits::Kind_Function);
        if (c) it->SetConstructor(c);
        // The constructor of the traits cannot return a failure, so the pending exception is
        // checked before members are added.
        if (vm.IsException() || !AddMembers(*it, k.Members))
        {
            ct->Release();
            return nullptr;
        }
    }
    return ct;
}

// Null when the Function class could not be had, since dynamic_cast passes a null pointer through.
// Callers combine this with their allocation check.
InstanceTraits* KindTraitsOf(VM& vm, FunctionKind kind)
{
    ClassTraits* ct = vm.GetClassTraits(VM::Core_Function);
    auto* function = dynamic_cast<FunctionClassTraits*>(ct);
    return function ? function->GetKindTraits(kind) : nullptr;
}

} // namespace

// ---- function objects

void instance::Function::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Instance::ForEachChild_GC(collector, visitor);
    Prototype.Visit(collector, visitor);
}

// A function without a body: it ignores its arguments and answers undefined. Script and thunk
// functions override this.
void instance::Function::Call(const Value&, Value& result, unsigned, const Value*)
{
    result.Assign(Value::GetUndefined());
}

// Keeps the newly made object whatever the call answers; MethodFunction passes true instead.
void instance::Function::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    ConstructObject(result, argc, argv, false);
}

// Carries out new in three steps: make an object linked to Prototype, call the function with it as
// this, then choose between that object and the answer. An exception raised by the call leaves
// result as it was.
void instance::Function::ConstructObject(Value& result, unsigned argc, const Value* argv,
                                         bool keepAnsweredObject)
{
    VM& vm = GetVM();
    // Without a prototype the new object is a plain Object.
    SPtr<Object> made = Prototype ? MakeLinkedObject(vm, *Prototype) : vm.MakeObject();
    if (!made) return vm.ThrowError(FormatErrorText(1000, vm));
    const Value self = Value::ConstructObject(made.GetPtr());
    // The call may drop the last other reference to this function.
    SPtr<Object> keep(this);
    Value answered;
    Call(self, answered, argc, argv);
    if (vm.IsException()) return;
    // With keepAnsweredObject set, a body that returns 5 or null still yields the new object,
    // while one that returns an object yields that object.
    result.Assign(keepAnsweredObject && !answered.IsPrimitive() && !answered.IsNull() ? answered : self);
}

ASString instance::Function::GetObjectText() const
{
    return GetTraits().GetName();
}

// The body index is looked up once here, so a call need not search the file. A negative index
// means there is no body to run, as GetCallTarget checks.
instance::MethodFunction::MethodFunction(InstanceTraits& traits, VMAbcFile& file, uint32_t methodIndex)
    : Function(traits), pFile(&file), MethodIndex(methodIndex),
      BodyIndex(file.GetBodyIndexOfMethod(methodIndex))
{
}

// The saved scope can hold an object that in turn holds this function. Such cycles are found only
// if each counted reference is reported here.
void instance::MethodFunction::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Function::ForEachChild_GC(collector, visitor);
    pFile.Visit(collector, visitor);
    pOrigin.Visit(collector, visitor);
    SavedScope.ForEachChild_GC(collector, visitor);
}

// A script body that answers an object makes that object the result of new.
void instance::MethodFunction::Construct(Value& result, unsigned argc, const Value* argv, bool)
{
    ConstructObject(result, argc, argv, true);
}

// The body works on a copy, so the caller's arguments keep their values. The qualified call below
// bypasses virtual dispatch.
void instance::MethodFunction::Call(const Value& self, Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    ArgumentArea args(vm.GetArgumentStack(), argc);
    if (!CopyArguments(vm, args, argc, argv)) return;
    MethodFunction::CallConsuming(self, result, argc, args.Get());
}

// Runs the body directly on argv, which the call may move from or convert; a caller that still
// needs the values must go through Call.
void instance::MethodFunction::CallConsuming(const Value& self, Value& result, unsigned argc, Value* argv)
{
    VM& vm = GetVM();
    // A null or undefined this becomes the first value of the saved scope. With nothing saved, it
    // is passed on unchanged.
    const Value& callSelf = IsNullish(self) && SavedScope.GetSize() > 0 ? SavedScope[0] : self;
    // Also keeps this function alive through the call.
    const Value callee = Value::ConstructObject(this);
    // Needed only when no scope was captured. It is read from the calling frame, so this has to
    // happen before AddFrame pushes the new one.
    Object* global = nullptr;
    if (SavedScope.GetSize() == 0 && vm.GetCallStackSize())
        global = vm.GetCurrentCallFrame().GetGlobalObject();
    Value called;
    // The new frame is given the address of called for its return value, so that local must stay
    // alive until the interpreter loop ends. If no frame could be added, nothing has run and
    // result is left alone.
    if (!vm.AddFrame(callee, *pFile, BodyIndex, &called, global, SavedScope.GetDataPtr(),
                     SavedScope.GetSize(), pOrigin.GetPtr(), callSelf, argc, argv, false))
        return;
    (void)vm.InterpretLoop(1);
    if (!vm.IsException()) result.TakeFrom(called);
}

// Lends a pointer into SavedScope, so it holds only while this function lives and the scope is not
// resized. The answer is true even when the scope is empty.
bool instance::MethodFunction::GetCapturedScope(const Value*& first, uint64_t& count) const
{
    first = SavedScope.GetDataPtr();
    count = SavedScope.GetSize();
    return true;
}

// Fills in what a caller needs to push the frame itself instead of going through Call. The file,
// scope and origin are borrowed pointers, so the function has to outlive their use.
bool instance::MethodFunction::GetCallTarget(PreparedCall& call, const Value& self) const
{
    if (BodyIndex < 0) return false;
    call.pFile = pFile.GetPtr();
    call.BodyIndex = BodyIndex;
    call.pSavedScope = SavedScope.GetDataPtr();
    call.SavedScopeSize = SavedScope.GetSize();
    call.pOriginTraits = pOrigin.GetPtr();
    // The same choice of this as in CallConsuming; the two must agree, or a function would see a
    // different this depending on how it was called.
    call.This.Assign(IsNullish(self) && SavedScope.GetSize() > 0 ? SavedScope[0] : self);
    return true;
}

// Method index 12 gives "Function-12".
ASString instance::MethodFunction::GetObjectText() const
{
    return Decimal(GetVM(), "Function-", MethodIndex);
}

int32_t instance::MethodFunction::GetLength() const
{
    return int32_t(pFile->GetAbcFile().GetMethodParamCount(MethodIndex));
}

// A null bound object means that each call supplies its own this.
instance::ThunkFunction::ThunkFunction(InstanceTraits& traits, const ThunkInfo& thunk, Object* bound)
    : Function(traits), pThunk(&thunk), pBound(bound)
{
}

void instance::ThunkFunction::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    Function::ForEachChild_GC(collector, visitor);
    pBound.Visit(collector, visitor);
}

void instance::ThunkFunction::Call(const Value& self, Value& result, unsigned argc, const Value* argv)
{
    VM& vm = GetVM();
    ArgumentArea args(vm.GetArgumentStack(), argc);
    if (!CopyArguments(vm, args, argc, argv)) return;
    Value called;
    // A bound object wins over the this passed in, so call and apply cannot redirect a bound
    // thunk.
    if (pBound)
        vm.CallThunk(*pThunk, Value::ConstructObject(pBound.GetPtr()), called, argc, args.Get());
    else
        vm.CallThunk(*pThunk, self, called, argc, args.Get());
    // The answer is collected in a local first, so a thunk that raises does not change result.
    if (!vm.IsException()) result.TakeFrom(called);
}

int32_t instance::ThunkFunction::GetLength() const
{
    return ThunkLength(*pThunk);
}

// Offers the thunk for a direct call only when nothing is bound; otherwise the caller would pass
// its own this and lose the bound object.
const ThunkInfo* instance::ThunkFunction::GetNativeBody(const Value&) const
{
    return pBound ? nullptr : pThunk;
}

// Binds no object: this comes from each call and is checked against the owner class.
instance::PrototypeThunkFunction::PrototypeThunkFunction(InstanceTraits& traits, const ThunkInfo& thunk,
                                                         Class& owner)
    : ThunkFunction(traits, thunk, nullptr), pOwner(&owner)
{
}

void instance::PrototypeThunkFunction::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    ThunkFunction::ForEachChild_GC(collector, visitor);
    pOwner.Visit(collector, visitor);
}

void instance::PrototypeThunkFunction::Call(const Value& self, Value& result, unsigned argc,
                                            const Value* argv)
{
    VM& vm = GetVM();
    // The class of this must be the owner or descend from it; otherwise TypeError 1034 is raised
    // before the thunk sees the value.
    if (!Traits::IsParentTypeOf(pOwner->GetClassTraits(), vm.GetClassTraitsOfValue(self)))
        return ThrowTypeError(vm, 1034);
    ThunkFunction::Call(self, result, argc, argv);
}

// Applies the same test as Call but answers null instead of raising. A caller that then falls back
// to Call gets the error there.
const ThunkInfo* instance::PrototypeThunkFunction::GetNativeBody(const Value& self) const
{
    return Traits::IsParentTypeOf(pOwner->GetClassTraits(), GetVM().GetClassTraitsOfValue(self))
               ? ThunkFunction::GetNativeBody(self)
               : nullptr;
}

// ---- descriptors and helpers

namespace Classes
{

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
// Script reads and writes the Prototype field directly through this offset, so it must remain an
// object pointer.
const MemberInfo FunctionMembers[] = {
    {"prototype", nullptr, MemberLayout(offsetof(instance::Function, Prototype), SlotInfo::BT_ObjectCpp), 0},
};
#pragma GCC diagnostic pop

// Sized for MethodFunction, not Function, because MakeMethodFunction places that larger record in
// memory allocated from these traits.
const TypeInfo FunctionType =
    NativeType(TypeInfo::Flag_Dynamic | Flag_FunctionMain, "Function", "", &ObjectType,
               sizeof(instance::MethodFunction), {}, {}, {}, FunctionMembers);
const ClassInfo FunctionInfo = NativeInfo(FunctionType, MakeFunctionClass, {}, {}, {}, FunctionMembers);
// Describes functions that are plain values: not dynamic, and with no record beyond Instance.
const TypeInfo FunctionValueType = NativeType(0, "Function", "", &ObjectType, sizeof(Instance));
const ClassInfo FunctionValueInfo = NativeInfo(FunctionValueType, nullptr);
// Sized for PrototypeThunkFunction, the larger of the two records placed in this memory;
// ThunkFunction is its base and fits as well.
const TypeInfo FunctionObjectType =
    NativeType(TypeInfo::Flag_Dynamic, "Function", "", &ObjectType, sizeof(instance::PrototypeThunkFunction));
const ClassInfo FunctionObjectInfo = NativeInfo(FunctionObjectType, nullptr);

Thunks GetFunctionMembers(FunctionKind kind)
{
    switch (kind)
    {
    case FunctionKind_Script:
        return ScriptMembers;
    case FunctionKind_Thunk:
        return ThunkMembers;
    case FunctionKind_ThunkObject:
        return ThunkObjectMembers;
    case FunctionKind_MethodIndex:
        return MethodIndexMembers;
    default:
        return VTableIndexMembers;
    }
}

Thunks GetFunctionPrototypeFunctions()
{
    return FunctionPrototype;
}

// The address of the descriptor serves as its number: values over the same descriptor agree, but
// the number may differ from one run to the next.
uint64_t ThunkIdentity(const ThunkInfo& thunk)
{
    return uint64_t(reinterpret_cast<uintptr_t>(&thunk));
}

// The kind is checked before the payload is read, because it decides what the payload words mean.
// A value that is no function answers 0.
int32_t FunctionLength(VM&, const Value& function)
{
    switch (function.GetKind())
    {
    case Value::kThunk:
    case Value::kThunkClosure:
        return ThunkLength(*function.GetPayload().W0.pThunk);
    case Value::kMethodInd:
        return MethodParamCount(function.GetPayload().W1.pTraits, function.GetPayload().W0.Index);
    case Value::kVTableInd:
    case Value::kVTableIndClosure:
    {
        // The index is resolved to the table's entry first, and the length is that of the thunk or
        // method found there. An index out of range gives an undefined entry and so 0.
        const Value entry = VTableEntry(function);
        if (entry.GetKind() == Value::kThunk) return ThunkLength(*entry.GetPayload().W0.pThunk);
        if (entry.GetKind() == Value::kMethodInd)
            return MethodParamCount(entry.GetPayload().W1.pTraits, entry.GetPayload().W0.Index);
        return 0;
    }
    default:
        if (instance::Function* f = AsFunctionObject(function)) return f->GetLength();
        return 0;
    }
}

// Numbers each function by what it runs: descriptor address for thunks, method index for script
// methods. Values that are not functions give their class name.
ASString ObjectToStringName(VM& vm, const Value& self)
{
    switch (self.GetKind())
    {
    case Value::kThunk:
    case Value::kThunkClosure:
        return Decimal(vm, "Function-", ThunkIdentity(*self.GetPayload().W0.pThunk));
    case Value::kMethodInd:
        return Decimal(vm, "Function-", self.GetPayload().W0.Index);
    case Value::kVTableInd:
    case Value::kVTableIndClosure:
    {
        const Value entry = VTableEntry(self);
        if (entry.GetKind() == Value::kThunk)
            return Decimal(vm, "Function-", ThunkIdentity(*entry.GetPayload().W0.pThunk));
        // An entry that is neither a thunk nor a method reads "Function-0".
        return Decimal(vm, "Function-",
                       entry.GetKind() == Value::kMethodInd ? entry.GetPayload().W0.Index : 0);
    }
    default:
        if (instance::Function* f = AsFunctionObject(self)) return f->GetObjectText();
        return vm.GetInstanceTraitsOfValue(self).GetName();
    }
}

// Leaves null in result when the traits or the memory cannot be had. bound may be null, which
// makes an unbound function.
void MakeThunkFunction(VM& vm, const ThunkInfo& thunk, Object* bound, Value& result)
{
    InstanceTraits* traits = KindTraitsOf(vm, FunctionKind_ThunkObject);
    void* memory = traits ? traits->AllocInstance() : nullptr;
    if (!memory) return result.SetNull();
    result.AdoptObject(new (memory) instance::ThunkFunction(*traits, thunk, bound));
}

// Builds a script function and copies both scopes into it, so it no longer depends on the arrays
// passed in.
void MakeMethodFunction(VM& vm, VMAbcFile& file, uint32_t methodIndex, const Value* storedScope,
                        uint64_t storedCount, const Value* scopeStack, uint64_t scopeCount, Value& result)
{
    InstanceTraits* traits = KindTraitsOf(vm, FunctionKind_Script);
    void* memory = traits ? traits->AllocInstance() : nullptr;
    if (!memory) return result.SetNull();
    auto* function = new (memory) instance::MethodFunction(*traits, file, methodIndex);
    // result owns the function from here on, so the early return further down does not leak it.
    // GivePrototype also needs the value, to store it as "constructor".
    result.AdoptObject(function);
    GivePrototype(vm, *function, result);
    ValueArray& saved = function->GetSavedScope();
    if (!saved.SetCapacity(nullptr, storedCount + scopeCount + 2) ||
        !saved.ResizeDestroying(storedCount + scopeCount))
        return;
    // Stored values come first, then the live stack: with 2 stored and 1 on the stack, saved[0]
    // and saved[1] are the stored ones and saved[2] is the stack's. saved[0] is also the fallback
    // this in a call.
    for (uint64_t i = 0; i < storedCount; ++i)
        saved[i].Assign(storedScope[i]);
    for (uint64_t i = 0; i < scopeCount; ++i)
        saved[storedCount + i].Assign(scopeStack[i]);
}

} // namespace Classes

// Prototype entries of classes that fill their prototypes from their virtual tables: a native method
// becomes a function that checks its this; a method of a loaded file captures the declaring class's
// stored scope.
void VM::MakeMethodFunction(Value& result, const Value& entry, Class* owner)
{
    if (entry.GetKind() == Value::kThunk)
    {
        const ThunkInfo& thunk = *entry.GetPayload().W0.pThunk;
        InstanceTraits* traits = KindTraitsOf(*this, FunctionKind_ThunkObject);
        void* memory = traits ? traits->AllocInstance() : nullptr;
        // Unlike the factories above, this leaves result as it was instead of setting null.
        if (!memory) return;
        // With an owner class the function checks its this on each call; without one it accepts
        // any.
        if (owner)
            result.AdoptObject(new (memory) instance::PrototypeThunkFunction(*traits, thunk, *owner));
        else
            result.AdoptObject(new (memory) instance::ThunkFunction(*traits, thunk, nullptr));
        return;
    }
    if (entry.GetKind() != Value::kMethodInd) return;
    Traits* declaring = entry.GetPayload().W1.pTraits;
    auto* file = declaring ? static_cast<VMAbcFile*>(declaring->GetVMAbcFile()) : nullptr;
    if (!file) return;
    // There is no running code to capture from, so the live scope is empty and only the declaring
    // class's stored scope is saved.
    Classes::MakeMethodFunction(*this, *file, entry.GetPayload().W0.Index, declaring->GetStoredScope(),
                                declaring->GetStoredScopeSize(), nullptr, 0, result);
    // The factory reports failure as null, which is turned into undefined here. Otherwise it has
    // just made a MethodFunction, so the cast below holds, and the declaring traits are recorded
    // for use in its frames.
    if (result.IsNull())
        result.Assign(Value::GetUndefined());
    else
        static_cast<instance::MethodFunction*>(result.GetObject())->SetOriginTraits(declaring);
}

// Makes a function from both a stored and a live scope. Unlike MakeMethodFunction it records no
// origin traits, and a failure stays null in result.
void VM::MakeScriptFunction(Value& result, VMAbcFile& file, uint32_t methodIndex, const Value* storedScope,
                            uint64_t storedCount, const Value* scopeStack, uint64_t scopeCount)
{
    // Function objects take their prototype chain from the class object.
    (void)GetClassTraitsFunction().GetClass();
    Classes::MakeMethodFunction(*this, file, methodIndex, storedScope, storedCount, scopeStack, scopeCount,
                                result);
}

} // namespace Lodestone::Fx::AS3
