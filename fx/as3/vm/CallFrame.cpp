#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/SparseArray.h"

#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "kernel/MemoryHeap.h"
#include "kernel/Stats.h"
#include "port/sys/Thread.h"

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

// Every frame on the stack may be of one body: its count of live calls must not wrap.
static_assert(std::numeric_limits<decltype(Lodestone::Fx::AS3::MethodBodyInfo::ActiveCalls)>::max() >=
              Lodestone::Fx::AS3::CallFrameStack::MaxFrames);

namespace Lodestone::Fx::AS3
{

namespace
{

// Frame areas are 16 bits wide; a larger body is refused rather than cut short.
constexpr uint32_t MaxAreaValues = 0xFFFF;

// The native stack a nested call must leave for raising and reporting its error, and for the
// native code between two frames (sanitizer builds have larger frames).
constexpr uintptr_t NativeStackReserve = uintptr_t(64 * 1024) * LS_STACK_SCALE;

// The lowest native stack address a call may start at on this thread; 0 when it cannot be told.
thread_local uintptr_t NativeStackFloor = UINTPTR_MAX;

bool HasNativeStackRoom()
{
    if (NativeStackFloor == UINTPTR_MAX)
    {
        uintptr_t low = 0;
        size_t size = 0;
        NativeStackFloor = port::sys::currentThreadStack(low, size) && size > 2 * NativeStackReserve
                               ? low + NativeStackReserve
                               : 0;
    }
    return reinterpret_cast<uintptr_t>(__builtin_frame_address(0)) > NativeStackFloor;
}

// A Number, int, uint or Boolean value passed to a parameter of its own class: coercion would give
// it back unchanged.
bool IsOfExactType(const VM& vm, const Value& value, const ClassTraits* type)
{
    switch (value.GetKind())
    {
    case Value::kNumber:
        return type == vm.GetClassTraits(VM::Core_Number);
    case Value::kInt:
        return type == vm.GetClassTraits(VM::Core_int);
    case Value::kUInt:
        return type == vm.GetClassTraits(VM::Core_uint);
    case Value::kBoolean:
        return type == vm.GetClassTraits(VM::Core_Boolean);
    default:
        return false;
    }
}

// Moves source into an undefined destination; source is left undefined.
void MoveValue(Value& destination, Value& source)
{
    source.MoveInto(&destination);
}

// The conversion of an argument its parameter's type does not take as it stands.
bool ConvertArgument(VM& vm, Value& argument, const ClassTraits& type)
{
    Value coerced;
    if (!type.Coerce(argument, coerced))
    {
        vm.ThrowTypeError(FormatErrorText(1034, vm));
        return false;
    }
    argument.Swap(coerced);
    return true;
}

// Converts an argument in place to its parameter's type (none: untyped); false with TypeError 1034
// pending when it cannot be. The test inline, the conversion out of line.
[[gnu::always_inline]] inline bool CoerceArgument(VM& vm, Value& argument, const ClassTraits* type)
{
    return !type || IsOfExactType(vm, argument, type) || ConvertArgument(vm, argument, *type);
}

// Register 0: self, or the global object for undefined and null.
[[gnu::always_inline]] inline void SetThis(Value& registerZero, const Value& self, Object* global)
{
    if (self.IsUndefined() || self.IsNull())
        registerZero.SetObject(global);
    else
        registerZero.Assign(self);
}

} // namespace

// ---- CallFrame

CallFrame::CallFrame(const CallFrame& other)
    : Active(other.Active), LentThis(other.LentThis), LentScope(other.LentScope), pCode(other.pCode),
      pCodeHolder(other.pCodeHolder), pBody(other.pBody), pFile(other.pFile), BodyIndex(other.BodyIndex),
      pOriginTraits(other.pOriginTraits), pSavedScope(other.pSavedScope),
      SavedScopeSize(other.SavedScopeSize), pGlobalObject(other.pGlobalObject), pResult(other.pResult),
      DefaultXMLNamespace(other.DefaultXMLNamespace), RegisterSnapshot(other.RegisterSnapshot),
      OperandSnapshot(other.OperandSnapshot), ScopeSnapshot(other.ScopeSnapshot), Callee(other.Callee)
{
}

void CallFrame::Deactivate()
{
    VM& vm = pFile->GetVM();
    if (LentThis) new (vm.GetRegisterFile().GetRegisters()) Value();
    if (LentScope) new (vm.GetScopeStack().GetAreaStart()) Value();
    if (Active == 2)
    {
        vm.GetOperandStack().RestoreAreaUncounted(OperandSnapshot);
        vm.GetRegisterFile().RestoreRegistersUncounted(RegisterSnapshot);
        vm.GetScopeStack().RestoreAreaUncounted(ScopeSnapshot);
    }
    else
    {
        vm.GetOperandStack().RestoreArea(OperandSnapshot);
        vm.GetRegisterFile().RestoreRegisters(RegisterSnapshot);
        vm.GetScopeStack().RestoreArea(ScopeSnapshot);
    }
    vm.SetDefaultXMLNamespace(DefaultXMLNamespace.GetPtr());
    if (pBody->ActiveCalls) --pBody->ActiveCalls;
}

bool CallFrame::ReserveStacks(MethodBodyInfo& body)
{
    VM& vm = pFile->GetVM();
    if (!vm.GetOperandStack().ReserveArea(OperandSnapshot, uint16_t(body.MaxStack))) return false;
    if (!vm.GetRegisterFile().ReserveRegisters(RegisterSnapshot, uint16_t(body.LocalCount), 0))
    {
        vm.GetOperandStack().RestoreArea(OperandSnapshot);
        return false;
    }
    if (!vm.GetScopeStack().ReserveArea(ScopeSnapshot, uint16_t(body.MaxScopeDepth)))
    {
        vm.GetRegisterFile().RestoreRegisters(RegisterSnapshot);
        vm.GetOperandStack().RestoreArea(OperandSnapshot);
        return false;
    }
    pCodeHolder = &body.Code;
    pBody = &body;
    pCode = body.Code.GetDataPtr();
    if (Namespace* ns = vm.GetDefaultXMLNamespace())
    {
        DefaultXMLNamespace = ns;
        vm.SetDefaultXMLNamespace(nullptr);
    }
    ++body.ActiveCalls;
    Active = 1;
    return true;
}

bool CallFrame::SetupArguments(const Value& self, unsigned argc, Value* argv, bool prepared,
                               MethodBodyInfo& body, uint32_t boundCount)
{
    VM& vm = pFile->GetVM();
    Value* registers = vm.GetRegisterFile().GetRegisters();

    // The common call: a known signature met by exactly its count of arguments, with no rest array
    // or arguments object. The same steps as below without the defaults and the extra arguments.
    constexpr uint32_t restOrArguments = AbcMethod_NeedRest | AbcMethod_NeedArguments;
    if (!prepared && body.SignatureResolved && argc == body.Signature.ParamCount &&
        (body.MethodFlags & restOrArguments) == 0 && uint64_t(argc) + 1 <= body.LocalCount)
    {
        SetThis(registers[0], self, pGlobalObject);
        ClassTraits* const* types = body.ParamTypes.GetDataPtr();
        for (unsigned i = 0; i < argc; ++i)
        {
            if (!CoerceArgument(vm, argv[i], types[i])) return false;
            MoveValue(registers[i + 1], argv[i]);
        }
        return true;
    }
    return SetupArgumentsFully(self, argc, argv, prepared, body, boundCount);
}

bool CallFrame::SetupArgumentsFully(const Value& self, unsigned argc, Value* argv, bool prepared,
                                    MethodBodyInfo& body, uint32_t boundCount)
{
    VM& vm = pFile->GetVM();
    Value* registers = vm.GetRegisterFile().GetRegisters();
    AbcFile& abc = pFile->GetAbcFile();
    AbcMethodInfo info;
    AbcFileReader types(nullptr, 0);
    ClassTraits* const* knownTypes = nullptr; // the body's resolved parameter types
    if (prepared)
        info.ParamCount = body.ParamCount;
    else if (body.SignatureResolved)
    {
        info = body.Signature;
        knownTypes = body.ParamTypes.GetDataPtr();
    }
    else
    {
        if (body.MethodIndex >= abc.MethodInfos.GetSize())
        {
            vm.ThrowVerifyError(FormatErrorText(1001, vm));
            return false;
        }
        AbcFileReader reader = abc.GetReader(abc.MethodInfos[body.MethodIndex]);
        if (!reader.ReadMethodInfo(&info))
        {
            vm.ThrowVerifyError(FormatErrorText(1001, vm));
            return false;
        }
        types = abc.GetReader(info.ParamTypesPos);
    }
    const uint32_t n = info.ParamCount;
    const bool rest = (body.MethodFlags & AbcMethod_NeedRest) != 0;
    const bool arguments = !rest && (body.MethodFlags & AbcMethod_NeedArguments) != 0;
    // this, the parameters and the rest array or arguments object all live in registers.
    if (uint64_t(n) + 1 + (rest || arguments ? 1 : 0) > body.LocalCount)
    {
        vm.ThrowVerifyError(FormatErrorText(1001, vm));
        return false;
    }

    // More arguments than parameters is an error unless something takes them or the method lets
    // them go; dropping them silently would hide a wrong call. A function object whose parameters
    // are all untyped lets them go: callbacks name only the arguments they read. Typed functions and
    // the methods of classes refuse them.
    bool lenient = false;
    if (argc > n && !prepared && Callee.IsObject() && Callee.GetObject() &&
        static_cast<Object*>(Callee.GetObject())->GetTraits().GetBuiltinKind() == Traits::Kind_Function)
    {
        if (knownTypes)
            lenient = body.ParamsUntyped;
        else
        {
            AbcFileReader params = abc.GetReader(info.ParamTypesPos);
            lenient = true;
            for (uint32_t i = 0; i < n && lenient; ++i)
                lenient = params.ReadU30() == 0;
        }
    }
    if (argc > n && !rest && !arguments && !lenient && (body.MethodFlags & AbcMethod_IgnoreRest) == 0)
    {
        vm.ThrowArgumentError(FormatErrorText(1063, vm));
        return false;
    }

    SetThis(registers[0], self, pGlobalObject);

    if (prepared)
    {
        if (argc < n)
        {
            vm.ThrowArgumentError(FormatErrorText(1063, vm));
            return false;
        }
        for (uint32_t i = 0; i < n; ++i)
            MoveValue(registers[i + 1], argv[i]);
    }
    else
    {
        const uint32_t optional = info.OptionalCount <= n ? info.OptionalCount : n;
        AbcFileReader options = abc.GetReader(info.OptionsPos);
        // The first call resolves the types in order (a failure raises where it always did) and
        // keeps them once all are known.
        ArrayPOD<ClassTraits*> resolved;
        const bool keep = !knownTypes && resolved.Resize(n);
        for (uint32_t i = 0; i < n; ++i)
        {
            ClassTraits* type = nullptr;
            if (knownTypes)
                type = knownTypes[i];
            else if (!pFile->ResolveTypeFromCode(types, type))
                return false;
            else if (keep)
                resolved[i] = type;
            AbcOptionDetail detail;
            const bool isOptional = i >= n - optional;
            if (isOptional) options.ReadOptionDetail(&detail);
            if (i < argc)
            {
                if (!CoerceArgument(vm, argv[i], type)) return false;
                MoveValue(registers[i + 1], argv[i]);
            }
            else if (isOptional)
            {
                Value constant;
                if (!pFile->GetOptionValue(constant, detail) || !CoerceArgument(vm, constant, type))
                    return false;
                MoveValue(registers[i + 1], constant);
            }
            else if (type)
            {
                vm.ThrowArgumentError(FormatErrorText(1063, vm));
                return false;
            }
        }
        // A failed allocation leaves the keeping to a later call.
        if (keep && !body.SignatureResolved && body.ParamTypes.Resize(n))
        {
            AbcFileReader params = abc.GetReader(info.ParamTypesPos);
            bool untyped = true;
            for (uint32_t i = 0; i < n && untyped; ++i)
                untyped = params.ReadU30() == 0;
            for (uint32_t i = 0; i < n; ++i)
                body.ParamTypes[i] = resolved[i];
            body.Signature = info;
            body.ParamsUntyped = untyped;
            body.SignatureResolved = true;
        }
    }

    if (rest || arguments)
    {
        Value array;
        if (!vm.MakeArray(array))
        {
            if (!vm.IsException()) vm.ThrowError(FormatErrorText(1000, vm));
            return false;
        }
        auto& object = *static_cast<Object*>(array.GetObject());
        SparseArray* storage = vm.GetArrayStorage(object);
        // The arguments object leaves out the defaults the caller appended for omitted parameters.
        const unsigned last = rest || boundCount > argc ? argc : boundCount;
        for (unsigned i = rest ? n : 0; i < last; ++i)
        {
            if (i >= n && storage)
            {
                // The arguments past the parameters move in as one run.
                if (!storage->AppendMove(argv + i, last - i))
                {
                    vm.ThrowError(FormatErrorText(1000, vm));
                    return false;
                }
                break;
            }
            const Value& item = i < n ? registers[i + 1] : argv[i];
            if (!vm.PushToArray(object, item)) return false;
            if (i >= n) argv[i].Assign(Value::GetUndefined());
        }
        if (arguments)
        {
            Value callee(Callee);
            if (Callee.GetKind() == Value::kVTableInd && self.IsObject() && self.GetObject())
                Callee.GetPayload().W1.pTraits->GetVTable().GetMethodClosure(
                    callee, int32_t(Callee.GetPayload().W0.Index), self.GetObject(), false);
            const Multiname name(&vm.GetPublicNamespace(),
                                 Value::ConstructString(vm.GetStringManager().CreateConstString("callee")));
            if (!object.SetProperty(name, callee)) return false;
        }
        MoveValue(registers[n + 1], array);
    }
    // Extra arguments the method lets go are dropped.
    for (unsigned i = n; i < argc; ++i)
        argv[i].Assign(Value::GetUndefined());
    return true;
}

// ---- the call stack

CallFrameStack::~CallFrameStack()
{
    for (uint32_t page = PageCount; page-- > 0;)
    {
        const uint32_t first = page * FramesPerPage;
        const uint32_t live =
            Size > first ? (Size - first < FramesPerPage ? Size - first : FramesPerPage) : 0;
        for (uint32_t i = live; i-- > 0;)
            pPages[page][i].~CallFrame();
        Memory::Free(pPages[page]);
    }
    Memory::Free(pPages);
}

bool CallFrameStack::AddPage()
{
    if (PageCount == PageTableCapacity)
    {
        AllocInfo info(Stat_VM_AS3VM);
        auto* table = static_cast<CallFrame**>(
            Memory::Alloc(sizeof(CallFrame*) * (PageTableCapacity + PageTableStep), &info));
        if (!table) return false;
        for (uint32_t i = 0; i < PageCount; ++i)
            table[i] = pPages[i];
        Memory::Free(pPages);
        pPages = table;
        PageTableCapacity += PageTableStep;
    }
    AllocInfo info(Stat_VM_AS3VM);
    auto* frames = static_cast<CallFrame*>(Memory::Alloc(sizeof(CallFrame) * FramesPerPage, &info));
    if (!frames) return false;
    pPages[PageCount++] = frames;
    return true;
}

bool CallFrameStack::PushBack(const CallFrame& frame)
{
    void* slot = PushSlot();
    if (!slot) return false;
    new (slot) CallFrame(frame);
    return true;
}

// ---- the machine's frame operations

bool VM::AddFrame(const Value& callee, VMAbcFile& file, int32_t bodyIndex, Value* result, Object* global,
                  const Value* savedScope, uint64_t savedScopeSize, Traits* originTraits, const Value& self,
                  unsigned argc, Value* argv, bool prepared, uint32_t boundCount)
{
    if (CallFrames.GetSize() >= CallFrameStack::MaxFrames || !HasNativeStackRoom())
    {
        ThrowError(FormatErrorText(1023, *this));
        return false;
    }
    if (bodyIndex < 0 || uint32_t(bodyIndex) >= file.GetMethodBodyCount())
    {
        ThrowVerifyError(FormatErrorText(1001, *this));
        return false;
    }
    if (savedScopeSize && savedScope[0].IsObject() && savedScope[0].GetObject())
        global = static_cast<Object*>(savedScope[0].GetObject());
    // Each member written once (a call pushes one).
    void* slot = CallFrames.PushSlot();
    CallFrame* pushed = slot ? new (slot) CallFrame(file, bodyIndex, result, global, savedScope,
                                                    savedScopeSize, originTraits, callee)
                             : nullptr;
    if (!pushed)
    {
        ThrowError(FormatErrorText(1000, *this));
        return false;
    }
    CallFrame& frame = *pushed;

    MethodBodyInfo& body = file.GetMethodBodyInfo(frame, uint32_t(bodyIndex));
    if (!IsException() && body.Code.GetSize() != 0)
    {
        if (body.MaxStack > MaxAreaValues || body.LocalCount > MaxAreaValues ||
            body.MaxScopeDepth > MaxAreaValues)
            ThrowVerifyError(FormatErrorText(1001, *this));
        else if (!frame.ReserveStacks(body))
            ThrowError(FormatErrorText(1000, *this));
        else if (frame.SetupArguments(self, argc, argv, prepared, body, boundCount))
            return true;
    }
    CallFrames.PopBack();
    return false;
}

void VM::PrepareCall(PreparedCall& call, const Value& func, const Value& self)
{
    call.pFunction = &func;
    call.pSelf = &self;
    call.pFile = nullptr;
    call.pTableTraits = nullptr;
    if (func.GetFlags() == Value::kVTableIndClosure && func.GetClosure())
    {
        // As ExecuteValue: the entry of the bound object's table, the object as this.
        auto* object = static_cast<Object*>(func.GetClosure());
        Traits& traits = object->GetTraits();
        const uint32_t index = func.GetPayload().W0.Index;
        if (index >= traits.GetVTable().GetSize()) return;
        const Value& entry = traits.GetVTable().GetRaw(int32_t(index));
        Traits* declaring = entry.GetKind() == Value::kMethodInd ? entry.GetPayload().W1.pTraits : nullptr;
        auto* file = declaring ? static_cast<VMAbcFile*>(declaring->GetVMAbcFile()) : nullptr;
        if (!file) return;
        call.pFile = file;
        call.pTableTraits = &traits;
        call.TableIndex = index;
        call.MethodIndex = entry.GetPayload().W0.Index;
        call.BodyIndex = file->GetBodyIndexOfMethod(call.MethodIndex);
        call.pSavedScope = declaring->GetStoredScope();
        call.SavedScopeSize = declaring->GetStoredScopeSize();
        call.pOriginTraits = declaring;
        call.This.SetObject(object);
    }
    else if (func.GetFlags() != Value::kObject || !func.GetObject() ||
             !static_cast<Object*>(func.GetObject())->GetCallTarget(call, self))
        return;
    if (uint32_t(call.BodyIndex) >= call.pFile->GetMethodBodyCount())
    {
        call.pFile = nullptr;
        return;
    }
    call.pBody = &call.pFile->GetMethodBodyInfo(uint32_t(call.BodyIndex));
    // As AddFrame: the global object of the stored chain, else the caller's.
    call.pGlobalObject = nullptr;
    if (call.SavedScopeSize && call.pSavedScope[0].IsObject() && call.pSavedScope[0].GetObject())
        call.pGlobalObject = static_cast<Object*>(call.pSavedScope[0].GetObject());
    else if (call.SavedScopeSize == 0 && CallFrames.GetSize())
        call.pGlobalObject = CallFrames.Back().GetGlobalObject();
    if (call.This.IsUndefined() || call.This.IsNull()) call.This.SetObject(call.pGlobalObject);
}

[[gnu::always_inline]] inline bool VM::EnterPreparedFrame(CallFrame& frame, MethodBodyInfo& body, uint32_t argc,
                                                       Value* top)
{
    const uint16_t locals = uint16_t(body.LocalCount);
    if (__builtin_expect(OperandStack.Fits(OperandStack.NextAreaStart(), uint16_t(body.MaxStack)) &
                             RegisterFile.Fits(RegisterFile.NextRegistersStart(), locals) &
                             ScopeStack.Fits(ScopeStack.NextAreaStart(), uint16_t(body.MaxScopeDepth)),
                         1))
    {
        OperandStack.TakeAreaUncounted(frame.OperandSnapshot);
        RegisterFile.TakeRegistersUncounted(frame.RegisterSnapshot, locals, uint16_t(argc + 1));
        ScopeStack.TakeAreaUncounted(frame.ScopeSnapshot);
        frame.Active = 2;
    }
    else if (!ReservePreparedAreas(frame, body, argc, top))
        return false;
    if (Namespace* ns = DefaultXMLNamespace.GetPtr())
    {
        frame.DefaultXMLNamespace = ns;
        SetDefaultXMLNamespace(nullptr);
    }
    ++body.ActiveCalls;
    return true;
}

bool VM::CallPrepared(PreparedCall& call, Value& result, unsigned argc, const Value* argv)
{
    if (__builtin_expect(call.pFile == nullptr, 0))
        return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);
    if (call.pTableTraits)
    {
        // The closure's entry may have been replaced since.
        const VTable& table = call.pTableTraits->GetVTable();
        const Value* entry =
            call.TableIndex < table.GetSize() ? &table.GetRaw(int32_t(call.TableIndex)) : nullptr;
        if (!entry || entry->GetKind() != Value::kMethodInd ||
            entry->GetPayload().W0.Index != call.MethodIndex ||
            entry->GetPayload().W1.pTraits != call.pOriginTraits)
            return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);
    }
    MethodBodyInfo& body = *call.pBody;
    // The calls the general path would bind the same way, tested together: a traced body with a
    // known signature met by exactly its count, no rest array or arguments object, and room for
    // another frame.
    if (__builtin_expect(ExceptionPending | bool(body.NeedsTracing & (body.ActiveCalls == 0)) |
                             (body.Code.GetSize() == 0) | !body.SignatureResolved |
                             bool(body.MethodFlags & (AbcMethod_NeedRest | AbcMethod_NeedArguments)) |
                             (body.Signature.ParamCount != argc) | (body.LocalCount <= argc) |
                             ((body.MaxStack | body.LocalCount | body.MaxScopeDepth) > MaxAreaValues) |
                             (CallFrames.GetSize() >= CallFrameStack::MaxFrames),
                         0) ||
        !HasNativeStackRoom())
        return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);
    // An argument its parameter would convert (which may run script) goes the general way too;
    // an int or uint for a Number is the one conversion made here.
    ClassTraits* const* types = body.ParamTypes.GetDataPtr();
    const ClassTraits* number = GetClassTraits(Core_Number);
    for (unsigned i = 0; i < argc; ++i)
        if (types[i] && !IsOfExactType(*this, argv[i], types[i]) &&
            !(types[i] == number && (argv[i].GetKind() == Value::kInt || argv[i].GetKind() == Value::kUInt)))
            return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);

    void* slot = CallFrames.PushSlot();
    if (!slot) return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);
    // The callee is read only to make an arguments object, which this body has none of; the
    // caller keeps the function alive.
    CallFrame* frame =
        new (slot) CallFrame(*call.pFile, call.BodyIndex, &result, call.pGlobalObject, call.pSavedScope,
                             call.SavedScopeSize, call.pOriginTraits, Value::GetUndefined());
    frame->pCodeHolder = &body.Code;
    frame->pBody = &body;
    frame->pCode = body.Code.GetDataPtr();
    if (!EnterPreparedFrame(*frame, body, argc, OperandStack.GetTop()))
        return ExecuteValue(*call.pFunction, *call.pSelf, result, argc, argv);
    Value* registers = RegisterFile.GetRegisters();
    // The prepared call holds this for as long as the call: a body that keeps register 0 gets it
    // uncounted.
    if (body.KeepsThis)
    {
        std::memcpy(static_cast<void*>(registers), &call.This, sizeof(Value));
        frame->LentThis = 1;
    }
    else
        new (registers) Value(call.This);
    for (unsigned i = 0; i < argc; ++i)
    {
        Value* to = new (registers + i + 1) Value(argv[i]);
        if (types[i] == number && argv[i].GetKind() == Value::kInt)
            to->SetNumber(double(argv[i].AsInt()));
        else if (types[i] == number && argv[i].GetKind() == Value::kUInt)
            to->SetNumber(double(argv[i].AsUInt()));
    }
    (void)InterpretLoop(1);
    return !IsException();
}

void VM::GetCodeFileName(ASString& s)
{
    if (CallFrames.GetSize() == 0 || !CallFrames.Back().GetFile())
    {
        s = s.GetManager()->GetEmptyString();
        return;
    }
    s = s.GetManager()->CreateString(CallFrames.Back().GetFile()->GetAbcFile().GetName());
}

// ---- catch scopes

InstanceTraits* GetCatchScopeTraits(ExceptionTypeRecord& record, VMAbcFile& file)
{
    if (record.CatchScopeTraits) return record.CatchScopeTraits.GetPtr();
    VM& vm = file.GetVM();
    ClassTraits* catchClass = vm.GetClassTraits(VM::Core_Catch);
    if (!catchClass || !catchClass->HasInstanceTraits()) return nullptr;
    Class* classObject = catchClass->GetClass();
    if (!classObject) return nullptr;

    ClassTraits* type = nullptr;
    if (record.TypeIndex != 0 && !file.ResolveMultiname(record.TypeIndex, type)) return nullptr;

    StringManager& sm = vm.GetStringManager();
    ASString name = sm.CreateEmptyString();
    Namespace* ns = &vm.GetPublicNamespace();
    if (record.VarNameIndex != 0 && record.VarNameIndex < file.GetAbcFile().ConstPool.Multinames.GetSize())
    {
        // Only a name with a string and one namespace in the block names the variable.
        const AbcMultiname& mn = file.GetMultiname(record.VarNameIndex);
        if (mn.Name > 0 && !(mn.Kind & AbcMn_RTName)) name = file.GetInternedString(uint32_t(mn.Name));
        if (mn.Index >= 0 && !(mn.Kind & (AbcMn_RTNamespace | AbcMn_NamespaceSet)))
            ns = &file.GetMultinameNamespace(mn);
    }

    InstanceTraits& catchTraits = catchClass->GetInstanceTraits();
    MemoryHeap* heap = Memory::GetAllocHeap(classObject);
    Namespace& publicNs = vm.GetPublicNamespace();
    publicNs.AddRef(); // handed over to the traits
    auto* traits = new (heap) InstanceTraits(vm, catchTraits.GetName(), &publicNs, &catchTraits, false, true);
    if (!traits)
    {
        publicNs.Release();
        return nullptr;
    }
    traits->SetBuiltinKind(Traits::Kind_Catch);
    const int64_t slot = traits->AddSlot(name.GetNode(), ns,
                                         SlotInfo::BindingKind(Traits::GetBindingType(vm, type)), -1, false);
    if (slot >= 0) traits->GetSlotInfo(slot).SetDataType(type);
    // The catch variable follows the object itself (64 bytes).
    traits->LayoutSlots(uint32_t(sizeof(Instance)));
    record.CatchScopeTraits.SetNoAddRef(traits);
    return traits;
}

} // namespace Lodestone::Fx::AS3
