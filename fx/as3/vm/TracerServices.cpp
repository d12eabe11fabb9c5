// The driver's side of the translation: what the block translator asks of the tracer (types, the
// file, block links and depth checks), and the node-making services the driver itself uses.
#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/LookupTracer.h"
#include "fx/as3/vm/NativeDefaults.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/TracerNodes.h"
#include "fx/as3/vm/TracerTypes.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"

#include <cstring>
#include <limits>
#include <vector>

namespace Lodestone::Fx::AS3
{

namespace
{

// Types from the table arrive as TracerType pointers, while the translator works with TypeEntry.
// The cast is unchecked, so it holds only for pointers that came from the type table; null stays
// null.
const Tracer::TypeEntry* Entry(const TracerType* t)
{
    return static_cast<const Tracer::TypeEntry*>(t);
}

// Callers may pass either a class object's traits or an instance's. Class traits are swapped for
// those of their instances, and anything else, null included, comes back unchanged, so the methods
// below can compare the result with a type's pTraits directly.
const Traits* InstanceOf(const Traits* cls)
{
    if (!cls || !cls->IsClassTraits()) return cls;
    return &static_cast<const ClassTraits*>(cls)->GetInstanceTraits();
}

// Answers the translator's questions by forwarding them to the tracer, its type table and the VM.
// It also holds State, the translator's working copy of the tracer's stack, scope and register
// counts; Load and Sync move that copy in and out, and a tracer call that depends on those counts
// needs a Sync first.
class DriverServices final : public TraceServices
{
public:
    // Dereferences pTypes, so the tracer's type table must exist before InitNodes builds this
    // object.
    explicit DriverServices(Tracer& tracer) : T(tracer), Types(*tracer.pTypes), Vm(tracer.GetVM()) {}

    // There are two ways to fail. An ordinary refusal goes to the tracer and returns its answer; a
    // reference failure raises a ReferenceError in the VM and returns false. An exception that is
    // already pending is kept, so the first error is the one reported.
    bool Refuse(uint32_t id, const char* reason, bool reference) override
    {
        if (!reference) return T.Refuse(int32_t(id), reason);
        if (!Vm.IsException()) Vm.ThrowReferenceError(FormatErrorText(int32_t(id), Vm));
        return false;
    }
    bool IsExceptionPending() const override { return Vm.IsException(); }

    bool InferUnary(UnaryKind kind, IRValue* operand, TypeRef& result) override
    {
        // The table can succeed without naming a type, leaving r null. That becomes Any, so a true
        // return always comes with a usable result; false means the inference itself failed.
        const TracerType* r = nullptr;
        if (!Types.InferUnaryType(TracerUnaryOp(kind), operand->pType, r)) return false;
        result = Entry(r ? r : Types.Any());
        return true;
    }
    bool InferBinary(BinaryKind kind, IRValue* left, IRValue* right, TypeRef& result) override
    {
        const TracerType* r = nullptr;
        if (!Types.InferBinaryType(TracerBinaryOp(kind), left->pType, right->pType, r)) return false;
        result = Entry(r ? r : Types.Any());
        return true;
    }
    // Never fails: where no class is given, or the operation is not one of those listed, the
    // result widens to Any. A coercion yields the class's instance type, and an interface no-op
    // passes the operand's type through untouched.
    bool InferTypeOp(TypeOpSub sub, IRValue* operand, const Traits* cls, uint32_t, TypeRef& result) override
    {
        const Traits* instance = InstanceOf(cls);
        switch (sub)
        {
        case TypeOp_AsType:
            result = Entry(instance ? Types.GetAsType(instance) : Types.Any());
            break;
        case TypeOp_Coerce:
            result = Entry(instance ? Types.GetInstanceType(instance) : Types.Any());
            break;
        case TypeOp_InterfaceNop:
            result = operand->pType;
            break;
        case TypeOp_IsType:
            result = Entry(Types.Boolean());
            break;
        default:
            result = Entry(Types.Any());
            break;
        }
        return true;
    }
    // A constant whose value converts without running script.
    static bool IsPrimitiveConstant(TypeRef type)
    {
        // The range test depends on the order of the TypeKind enumerators: whatever lies between
        // Boolean and String must be a primitive constant. A new kind placed in between would be
        // folded as one.
        const uint32_t kind = type->GetKind();
        return !IsNullType(type) && kind >= TypeKind_Boolean && kind <= TypeKind_String;
    }
    // Compares traits by identity, so only the five primitive classes themselves match. Object,
    // interfaces and user classes all come out as Other.
    ValueClass ClassOfTraits(const Traits* instance) const
    {
        if (instance == Types.Int()->pTraits) return ValueClass::Int;
        if (instance == Types.UInt()->pTraits) return ValueClass::Uint;
        if (instance == Types.Number()->pTraits) return ValueClass::Number;
        if (instance == Types.Boolean()->pTraits) return ValueClass::Boolean;
        if (instance == Types.String()->pTraits) return ValueClass::String;
        return ValueClass::Other;
    }
    ValueClass Classify(TypeRef type) const override
    {
        // The order matters. Null is tested first, so a null that carries a class's traits is
        // reported as Null and not as that class. Constant kinds come next, and only then the
        // static class of a value that is not known.
        if (!type) return ValueClass::Other;
        if (IsNullType(type)) return ValueClass::Null;
        switch (type->GetKind())
        {
        case TypeKind_Undefined:
            return ValueClass::Undefined;
        case TypeKind_Boolean:
            return ValueClass::Boolean;
        case TypeKind_Number:
            return ValueClass::Number;
        case TypeKind_Int:
            return ValueClass::Int;
        case TypeKind_UInt:
            return ValueClass::Uint;
        case TypeKind_String:
            return ValueClass::String;
        default:
            break;
        }
        // From here the value is not a primitive constant, but its static type may still name a
        // primitive class, such as an int local whose number is unknown.
        if (type->pTraits == Types.Boolean()->pTraits) return ValueClass::Boolean;
        if (Types.IsIntType(type)) return ValueClass::Int;
        if (Types.IsUIntType(type)) return ValueClass::Uint;
        if (type->pTraits == Types.Number()->pTraits) return ValueClass::Number;
        if (Types.IsStringType(type)) return ValueClass::String;
        return ValueClass::Other;
    }
    bool IsConstant(TypeRef type) const override { return type && AS3::IsConstantType(type); }
    const Traits* GetConstantClass(TypeRef type) const override
    {
        // Only the Value kind can hold an object, so other kinds leave before anything is
        // materialized. Of the objects, only class objects count; an ordinary instance gives null.
        if (!type || type->GetKind() != TypeKind_Value) return nullptr;
        Value v;
        Types.MaterializeConstant(type, v);
        if (!v.IsObject() || !v.GetObject()) return nullptr;
        Traits& traits = static_cast<Object*>(v.GetObject())->GetTraits();
        return traits.IsClassTraits() ? &traits : nullptr;
    }
    // The return value says whether the test could be decided now, and result holds the outcome.
    // False therefore means the test has to stay in the code, not that the value fails it.
    bool TestConstantType(TypeRef type, const Traits* cls, bool& result) override
    {
        // Answered for primitives only; a Number's integral test is left to the run.
        const Traits* instance = InstanceOf(cls);
        const ValueClass from = Classify(type);
        if (!instance || !IsPrimitiveConstant(type)) return false;
        // The assignment is also the return value: the test is decided, and a primitive constant
        // always passes as Object.
        if (instance == Types.Object()->pTraits) return (result = true);
        const ValueClass to = ClassOfTraits(instance);
        // The comma sets result to false and returns true: decided, and the answer is no, because
        // a primitive is never an instance of a class outside the primitive ones and Object.
        if (to == ValueClass::Other) return (result = false, true);
        const bool numeric =
            from == ValueClass::Int || from == ValueClass::Uint || from == ValueClass::Number;
        if (to == ValueClass::Number) return (result = numeric, true);
        if ((to == ValueClass::Int || to == ValueClass::Uint) && from == ValueClass::Number) return false;
        // An unsigned constant is an int only if it fits the signed range: 7 passes, while
        // 3000000000 (0xB2D05E00) is above 0x7fffffff and fails.
        if (to == ValueClass::Int && from == ValueClass::Uint)
            return (result = uint32_t(type->Const.Bits) <= 0x7fffffffu, true);
        // The stored bits are read back as signed, so 5 passes as uint and -1 does not.
        if (to == ValueClass::Uint && from == ValueClass::Int)
            return (result = int32_t(uint32_t(type->Const.Bits)) >= 0, true);
        // What remains needs the same class on both sides: an int constant tested as int passes,
        // and a Boolean tested as int or String fails.
        result = to == from;
        return true;
    }
    TypeRef GetConstInt(int32_t v) override { return Entry(Types.GetConstIntType(v)); }
    // Accepts only the Int kind. A constant of the UInt kind is turned down even if its value
    // would fit, and v is left untouched whenever the result is false.
    bool GetIntConstant(TypeRef type, int32_t& v) const override
    {
        if (!type || type->GetKind() != TypeKind_Int) return false;
        v = int32_t(uint32_t(type->Const.Bits));
        return true;
    }
    // Identity of traits, so a subclass does not match; IsOfClass is the test that admits
    // subclasses.
    bool IsExactly(TypeRef type, const Traits* cls) const override
    {
        return type && type->pTraits == InstanceOf(cls);
    }
    TypeRef GetConstBool(bool v) override { return Entry(v ? Types.True() : Types.False()); }
    TypeRef GetUndefined() override { return Entry(Types.Undefined()); }
    TypeRef GetNull() override { return Entry(Types.NullObject()); }
    TypeRef GetNaN() override
    {
        return Entry(Types.GetConstNumberType(std::numeric_limits<double>::quiet_NaN()));
    }
    TypeRef GetKilled() override { return Entry(Types.NoInfo()); }
    // Without a class the answer is Any, with the not-null flag if asked for. With one, notNull
    // chooses between the flagged type and the plain instance type, which still admits null.
    TypeRef GetClassType(const Traits* cls, bool notNull) override
    {
        const Traits* instance = InstanceOf(cls);
        if (!instance)
            return Entry(notNull ? Types.GetType(Types.Any()->pTraits, TracerType_NotNull) : Types.Any());
        return Entry(notNull ? Types.GetType(instance, TracerType_NotNull) : Types.GetInstanceType(instance));
    }
    TypeRef GetWithScopeType(TypeRef type) override { return Entry(Types.GetWithVariant(type, true)); }
    TypeRef StripWithScope(TypeRef type) override { return Entry(Types.GetWithVariant(type, false)); }
    TypeRef GetPoolConstant(uint8_t opcode, uint32_t index) override
    {
        VMAbcFile& file = T.GetFile();
        const AbcConstPool& pool = file.GetAbcFile().ConstPool;
        // The opcode picks the pool, and the index is checked against that pool's own size before
        // it is read. An index out of range, or an opcode with no pool here, drops out of the
        // switch to the refusal below and returns null.
        switch (opcode)
        {
        case 0x2c:
            if (index < pool.Strings.GetSize())
                return Entry(Types.GetConstStringType(file.GetInternedString(index).GetNode()));
            break;
        case 0x2d:
            if (index < pool.Ints.GetSize()) return Entry(Types.GetConstIntType(int32_t(pool.Ints[index])));
            break;
        case 0x2e:
            if (index < pool.UInts.GetSize()) return Entry(Types.GetConstUIntType(pool.UInts[index]));
            break;
        case 0x2f:
            if (index < pool.GetDoubleCount()) return Entry(Types.GetConstNumberType(pool.GetDouble(index)));
            break;
        case 0x31:
            if (index < pool.Namespaces.GetSize())
                return Entry(Types.GetConstNamespaceType(&file.GetInternedNamespace(index)));
            break;
        default:
            break;
        }
        T.Refuse(1032, "pool index out of range");
        return nullptr;
    }

    // Returns the class's own traits, not its instances'. Null, Undefined and Other have no
    // conversion class and give null, as does a class the VM getter does not supply.
    const Traits* GetConversionClass(ValueClass cls) override
    {
        Class* c = nullptr;
        switch (cls)
        {
        case ValueClass::Boolean:
            c = Vm.GetBooleanClass();
            break;
        case ValueClass::Int:
            c = Vm.GetIntClass();
            break;
        case ValueClass::Uint:
            c = Vm.GetUIntClass();
            break;
        case ValueClass::Number:
            c = Vm.GetNumberClass();
            break;
        case ValueClass::String:
            c = Vm.GetStringClass();
            break;
        default:
            break;
        }
        return c ? &c->GetClassTraits() : nullptr;
    }
    // True only when the static type proves membership, subclasses included. Nulls and constants
    // always answer false here, so false must not be read as proof that the value is of another
    // class.
    bool IsOfClass(TypeRef type, const Traits* cls) override
    {
        const Traits* instance = InstanceOf(cls);
        if (!type || !instance || !type->pTraits || IsNullType(type)) return false;
        if (AS3::IsConstantType(type)) return false;
        return Traits::IsParentTypeOf(*instance, *type->pTraits);
    }
    bool IsInterface(const Traits* cls) const override
    {
        const Traits* instance = InstanceOf(cls);
        return instance && instance->IsInterface();
    }
    // Works out a coercion at translation time and returns the resulting constant type. A null
    // return means the coercion was not folded and must be carried out when the code runs.
    TypeRef FoldCoercion(TypeRef type, const Traits* cls) override
    {
        const Traits* instance = InstanceOf(cls);
        if (!instance || !type) return nullptr;
        const ValueClass from = Classify(type);
        const ValueClass to = ClassOfTraits(instance);
        // These two take a split path. Coerced to String or a non-primitive class they turn into
        // that class's null, but the numeric and Boolean classes convert them, so null to int goes
        // on to the switch and folds to 0.
        const bool nothing = from == ValueClass::Null || from == ValueClass::Undefined;
        // null and undefined become the class's null, except where the class converts them.
        if (nothing && (to == ValueClass::Other || to == ValueClass::String))
            return Entry(Types.GetNullType(instance));
        // Objects may run script to convert; only primitives fold.
        if (to == ValueClass::Other || (!nothing && !IsPrimitiveConstant(type))) return nullptr;
        Value v;
        Types.MaterializeConstant(type, v);
        // The VM's own conversions do the work, so folded and executed code agree: 3.7 coerced to
        // int becomes the constant 3. A conversion that reports failure gives null and no
        // constant.
        switch (to)
        {
        case ValueClass::Int:
        {
            int32_t i = 0;
            return v.ToInt32(i) ? Entry(Types.GetConstIntType(i)) : nullptr;
        }
        case ValueClass::Uint:
        {
            uint32_t u = 0;
            return v.ToUInt32(u) ? Entry(Types.GetConstUIntType(u)) : nullptr;
        }
        case ValueClass::Number:
        {
            double d = 0;
            return v.ToNumber(d) ? Entry(Types.GetConstNumberType(d)) : nullptr;
        }
        case ValueClass::Boolean:
            return Entry(v.ToBoolean() ? Types.True() : Types.False());
        // Only String arrives here: Other has already left, and ClassOfTraits never yields Null or
        // Undefined. Null and undefined sources left earlier too, so they never turn into text.
        default:
        {
            ASString text = Vm.GetStringManager().CreateEmptyString();
            return v.ToString(text) ? Entry(Types.GetConstStringType(text.GetNode())) : nullptr;
        }
        }
    }

    bool ResolveClass(uint32_t multinameIndex, const Traits*& cls) override
    {
        cls = nullptr;
        VMAbcFile& file = T.GetFile();
        // Index 0 names no class. It succeeds with cls null, so callers have to accept null as an
        // answer and not as a failure.
        if (multinameIndex == 0) return true;
        if (multinameIndex >= file.GetAbcFile().ConstPool.Multinames.GetSize())
            return T.Refuse(1032, "multiname index out of range");
        ClassTraits* found = Vm.GetClassTraits(file, file.GetMultiname(multinameIndex));
        // An exception raised by the lookup is left as it is; refusing as well would put a second
        // error on top of the first.
        if (Vm.IsException()) return false;
        if (!found) return T.Refuse(1014, "class not found");
        cls = found;
        return true;
    }
    // A missing method record, an unreadable head and a return type of 0 all succeed with cls
    // null, meaning no class to coerce to. Only a type name that does not resolve returns false.
    bool ResolveReturnType(const Traits*& cls) override
    {
        cls = nullptr;
        const AbcFile& abc = T.GetFile().GetAbcFile();
        if (T.MethodIndex >= abc.MethodInfos.GetSize()) return true;
        AbcFileReader reader = abc.GetReader(abc.MethodInfos[T.MethodIndex]);
        AbcMethodInfo info;
        if (!reader.ReadMethodInfoHead(&info) || info.ReturnType == 0) return true;
        ClassTraits* found = nullptr;
        if (!T.GetFile().ResolveMultiname(info.ReturnType, found)) return false;
        cls = found;
        return true;
    }
    bool HasXmlSupport() const override { return true; }
    uint8_t GetMethodFlags() const override { return T.GetBody().MethodFlags; }
    const Traits* GetActivationTraits() override
    {
        return T.GetFile().GetActivationTraits(uint32_t(T.GetFrame().GetBodyIndex()));
    }
    const Traits* GetCatchTraits(uint32_t handlerIndex) override
    {
        VMAbcFile& file = T.GetFile();
        // Handlers are numbered from 0 within a body, but the file keeps one table for all its
        // bodies. With FirstExceptionType 12, handler 2 is record 14.
        const uint32_t record = T.GetBody().FirstExceptionType + handlerIndex;
        if (record >= file.GetExceptionTypeCount()) return nullptr;
        return GetCatchScopeTraits(file.GetExceptionType(record), file);
    }
    TypeRef GetNewClassType(uint32_t classIndex) override
    {
        ClassTraits* cls = T.GetFile().FindClassOfIndex(classIndex);
        // The value is the class object itself, so it is typed with the class traits and not with
        // those of its instances. A class that is not found falls back to Any.
        return Entry(cls ? Types.GetType(cls, TracerType_NotNull) : Types.Any());
    }
    TypeRef GetBuiltinType(TracedBuiltin type) override
    {
        switch (type)
        {
        case TracedBuiltin::Object:
            return Entry(Types.Object());
        case TracedBuiltin::Array:
            // The array class is fetched from the VM and may be absent, in which case the type
            // widens to Any. When present it is marked not null.
            if (Class* array = Vm.GetArrayClass())
                return Entry(Types.GetType(&array->GetClassTraits().GetInstanceTraits(), TracerType_NotNull));
            return Entry(Types.Any());
        case TracedBuiltin::Boolean:
            return Entry(Types.Boolean());
        case TracedBuiltin::Int:
            return Entry(Types.Int());
        case TracedBuiltin::Uint:
            return Entry(Types.UInt());
        case TracedBuiltin::Number:
            return Entry(Types.Number());
        case TracedBuiltin::String:
            return Entry(Types.String());
        case TracedBuiltin::Function:
            return Entry(Types.Function());
        default:
            return Entry(Types.Any());
        }
    }
    // Any claims nothing about the result, so it holds for whatever the call returns.
    TypeRef GetCallResultType(IRValue*) override { return Entry(Types.Any()); }
    // Reports only whether the frame has saved scopes. The null return says that the outer scope
    // is not offered as a constant, even when there is one.
    TypeRef GetOuterScopeConstant(bool& empty) override
    {
        empty = T.GetFrame().GetSavedScopeSize() == 0;
        return nullptr;
    }
    TypeRef GetGlobalScopeType() override { return T.pGlobal ? T.pGlobal->pType : Entry(Types.Any()); }
    TypeRef GetGlobalSlotType(uint32_t) override { return Entry(Types.Any()); }
    TypeRef ApplyTypeConstant(IRValue*, uint32_t) override { return Entry(Types.Any()); }
    uint8_t GetRuntimeParts(uint32_t multinameIndex) const override
    {
        VMAbcFile& file = T.GetFile();
        if (multinameIndex >= file.GetAbcFile().ConstPool.Multinames.GetSize()) return 0;
        const uint32_t kind = file.GetMultiname(multinameIndex).Kind;
        // A bit mask and not a count: 1 for a namespace supplied at run time, 2 for a name, 3 for
        // both. An index out of range reports 0.
        return uint8_t(((kind & AbcMn_RTNamespace) ? 1 : 0) | ((kind & AbcMn_RTName) ? 2 : 0));
    }

    // BindableName asks this first, so while it is false no name is bound to a slot, class or
    // scope object and those lookups are left to the run.
    bool IsSpecialising() const override { return Vm.IsSpecialising() && !T.IsUnbound(); }
    bool IsIndexedRead(uint32_t index, TypeRef receiver) const override
    {
        VMAbcFile& file = T.GetFile();
        if (index >= file.GetAbcFile().ConstPool.Multinames.GetSize()) return false;
        // The kind must match exactly, so attributes and names with a run-time namespace are
        // excluded even though they share some of these flags.
        if (file.GetMultiname(index).Kind != (AbcMn_NamespaceSet | AbcMn_RTName)) return false;
        return receiver && receiver->pTraits && !IsNullType(receiver) && IsObjectType(receiver) &&
               (receiver->pTraits->GetFlags() & Traits::Flag_ArrayLike);
    }
    // Looks for a slot that the receiver's static type settles in advance. On success out tells
    // where the property lives; on false its fields mean nothing, since they are filled in before
    // the last test.
    bool FindFixedBinding(TypeRef receiver, uint32_t index, FixedBinding& out) override
    {
        const AbcMultiname* record = BindableName(index);
        if (!record || !receiver || !receiver->pTraits || IsNullType(receiver)) return false;
        if (!IsObjectType(receiver)) return false;
        const Traits* traits = receiver->pTraits;
        // Types whose traits do not lead to an ordinary object's slots are turned away here,
        // including interfaces and instances of the Namespace class.
        if (Types.IsAnyType(receiver) || Types.IsPrimitiveType(receiver) || Types.IsStringType(receiver) ||
            traits->IsInterface() || traits == InstanceOf(Vm.GetClassTraits(VM::Core_Namespace)))
            return false;
        // A global object answers through its own lookup (a script's runs its initialiser first): only
        // a known one is bound, and it is asked now.
        Value known;
        if (traits->GetBuiltinKind() == Traits::Kind_Global)
        {
            if (receiver->GetKind() != TypeKind_Value) return false;
            Types.MaterializeConstant(receiver, known);
            // Translating never runs a script's initialiser.
            auto* script = known.IsObject()
                               ? dynamic_cast<GlobalObjectScript*>(static_cast<Object*>(known.GetObject()))
                               : nullptr;
            if (script && !script->IsInitialized() && !script->IsInitializing()) return false;
        }
        // Stays null unless the receiver is a known global object, so for ordinary classes the
        // search uses the traits alone.
        Object* hook = known.IsObject() ? static_cast<Object*>(known.GetObject()) : nullptr;
        const Multiname mn = Multiname::FromAbc(T.GetFile(), *record);
        int64_t slot = -1;
        const SlotInfo* info = Vm.FindFixedProperty(const_cast<Traits&>(*traits), mn, slot, hook);
        // The lookup may leave an exception pending along with the false result, so the caller has
        // to tell that apart from a property with no fixed slot.
        if (Vm.IsException() || !info || slot < 0) return false;
        out.Kind = info->GetBindingType();
        out.Slot = slot;
        out.VtIndex = info->GetValueInd();
        // Relies on the order of the binding enumerators: everything from BT_ValueArray to
        // BT_GetSet can be bound, and anything outside that span is looked up at run time.
        return out.Kind >= SlotInfo::BT_ValueArray && out.Kind <= SlotInfo::BT_GetSet;
    }
    // The base is taken from the class the running method originates from and not from the
    // receiver, which may be a subclass. No parent, or an interface as parent, gives null.
    TypeRef GetSuperType() override
    {
        Traits* origin = T.GetFrame().GetOriginationTraits();
        Traits* base = origin ? origin->GetParent() : nullptr;
        if (!base || base->IsInterface()) return nullptr;
        return Entry(Types.GetType(base, TracerType_NotNull));
    }
    bool GetVTableCallee(TypeRef receiver, int32_t vtIndex, KnownCallee& out) override
    {
        out = KnownCallee();
        if (!receiver || !receiver->pTraits || vtIndex < 0) return false;
        VTable& vt = const_cast<Traits*>(receiver->pTraits)->GetVTable();
        if (uint64_t(vtIndex) >= vt.GetSize()) return false;
        const Value& entry = vt.GetRaw(vtIndex);
        // Exact means that no override can take the entry's place: the object itself is known, its
        // class is final, or it is a global. Otherwise the entry is only what the static class
        // would run, and a subclass may replace it.
        out.Exact = receiver->GetKind() == TypeKind_Value ||
                    (receiver->pTraits->GetFlags() & Traits::Flag_Final) ||
                    receiver->pTraits->GetBuiltinKind() == Traits::Kind_Global;
        // A table entry is either a native thunk or a method index that belongs to the file of the
        // traits beside it. Other kinds of entry name no callee that can be known here.
        if (entry.GetKind() == Value::kThunk)
        {
            out.pNative = entry.GetPayload().W0.pThunk;
            return out.pNative != nullptr;
        }
        if (entry.GetKind() != Value::kMethodInd) return false;
        out.pFile = static_cast<VMAbcFile*>(entry.GetPayload().W1.pTraits->GetCodeFile());
        out.Method = uint32_t(entry.GetPayload().W0.Index);
        return out.pFile != nullptr;
    }
    bool GetConstructorCallee(const Traits* cls, KnownCallee& out) override
    {
        // Cleared before any test, so a false return always leaves an empty callee with no file.
        out = KnownCallee();
        const Traits* instance = InstanceOf(cls);
        if (!instance || !(instance->GetFlags() & Traits::Flag_AbcDefined) || instance->IsInterface())
            return false;
        auto* it = dynamic_cast<const InstanceTraits::UserDefined*>(instance);
        if (!it) return false;
        const AbcFile& abc = it->GetFile().GetAbcFile();
        if (it->GetClassIndex() >= abc.InstanceInfos.GetSize()) return false;
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[it->GetClassIndex()]);
        AbcInstanceInfo head;
        if (!reader.ReadInstanceInfoHead(&head)) return false;
        // The record is read in sequence: after the head comes the interface list, and the
        // constructor's method index follows it. Without the skip, ReadU30 would return part of
        // the list.
        reader.SkipU30List();
        out.pFile = &it->GetFile();
        out.Method = reader.ReadU30();
        // A constructor is not dispatched through overrides, so the method found is the one that
        // runs.
        out.Exact = true;
        return true;
    }
    CallShape GetCallShape(const KnownCallee& callee) override
    {
        CallShape shape;
        if (const ThunkInfo* thunk = Native(callee))
        {
            // The thunk call's rule: an unbounded maximum counts as rest arguments, and without a
            // defaults table the counted trailing parameters are left to the method.
            shape.Native = true;
            shape.Required = thunk->GetMinArgs();
            shape.Max = thunk->GetMaxArgs();
            shape.Rest = thunk->HasRestArgs() || shape.Max == ThunkInfo::NoMaxArgs;
            // The omitted count is capped at Max so that the subtraction cannot wrap. With Max 3
            // and one omitted, Params is 3 if there is a defaults table and 2 if there is none.
            const unsigned omitted =
                thunk->GetOmittedCount() < shape.Max ? thunk->GetOmittedCount() : shape.Max;
            shape.Params = thunk->Defaults ? shape.Max : shape.Max - omitted;
            return shape;
        }
        AbcMethodInfo info;
        // When the method cannot be read, the shape is marked as taking rest arguments, which also
        // makes GetParamDefault decline native callees of that form.
        if (!ReadMethod(callee, info)) return (shape.Rest = true, shape);
        shape.Params = shape.Max = info.ParamCount;
        // Optional parameters are the trailing ones: 3 parameters with 1 optional leave 2
        // required. An optional count larger than the parameter count is cut down, giving 0 and
        // not a wrapped number.
        shape.Required =
            info.ParamCount - (info.OptionalCount < info.ParamCount ? info.OptionalCount : info.ParamCount);
        shape.Rest = (info.Flags & (AbcMethod_NeedRest | AbcMethod_NeedArguments)) != 0;
        return shape;
    }
    // True with cls null means that the parameter has no declared class; false means that its
    // class could not be determined. The two must not be treated alike.
    bool GetParamClass(const KnownCallee& callee, uint32_t param, const Traits*& cls) override
    {
        cls = nullptr;
        if (const ThunkInfo* thunk = Native(callee))
        {
            if (param >= thunk->GetMaxArgs()) return false;
            // Parameter types start at entry 1 of the table, hence the shift by one. A missing
            // table or entry means an untyped parameter.
            const TypeInfo* type = thunk->ArgTypes ? thunk->ArgTypes[param + 1] : nullptr;
            if (!type) return true;
            cls = Vm.GetClassTraitsByInfo(*type);
            return cls != nullptr && !Vm.IsException();
        }
        AbcMethodInfo info;
        if (!ReadMethod(callee, info) || param >= info.ParamCount) return false;
        auto* file = static_cast<VMAbcFile*>(callee.pFile);
        const AbcFile& abc = file->GetAbcFile();
        AbcFileReader types = abc.GetReader(info.ParamTypesPos);
        uint32_t typeIndex = 0;
        // The type indices are variable-length numbers, so a later one cannot be reached directly:
        // parameter 2 takes three reads, and the last one counts.
        for (uint32_t i = 0; i <= param; ++i)
            typeIndex = types.ReadU30();
        if (typeIndex >= abc.ConstPool.Multinames.GetSize()) return false;
        ClassTraits* found = nullptr;
        if (!file->ResolveMultiname(typeIndex, found)) return false;
        cls = found;
        return true;
    }
    bool GetParamDefault(const KnownCallee& callee, uint32_t param, TypeRef& value) override
    {
        Value constant;
        if (const ThunkInfo* thunk = Native(callee))
        {
            const CallShape shape = GetCallShape(callee);
            if (shape.Rest || param >= shape.Params) return false;
            const unsigned omitted =
                thunk->GetOmittedCount() < shape.Max ? thunk->GetOmittedCount() : shape.Max;
            // Splits the parameters in two. With Max 4 and 2 omitted, parameters 0 and 1 get the
            // default of their type, and 2 and 3 use Defaults[0] and Defaults[1]. Without a
            // defaults table GetCallShape sets Params to this same number, so the check above
            // already rejects every parameter that would index the missing table.
            const unsigned firstExplicit = shape.Max - omitted;
            if (param < firstExplicit)
                GetTypedDefaultValue(Vm, thunk->ArgTypes ? thunk->ArgTypes[param + 1] : nullptr, constant);
            else
                GetNativeDefaultValue(Vm, thunk->Defaults[param - firstExplicit], constant);
        }
        else
        {
            AbcMethodInfo info;
            if (!ReadMethod(callee, info)) return false;
            const uint32_t optional =
                info.OptionalCount < info.ParamCount ? info.OptionalCount : info.ParamCount;
            // Only the trailing optional parameters have a stored default. With 4 parameters and 2
            // optional, first is 2: parameter 1 is rejected, and parameter 3 reads two option
            // records and keeps the second.
            const uint32_t first = info.ParamCount - optional;
            if (param < first || param >= info.ParamCount) return false;
            auto* file = static_cast<VMAbcFile*>(callee.pFile);
            AbcFileReader options = file->GetAbcFile().GetReader(info.OptionsPos);
            AbcOptionDetail detail;
            for (uint32_t i = first; i <= param; ++i)
                if (!options.ReadOptionDetail(&detail)) return false;
            if (!file->GetOptionValue(constant, detail)) return false;
        }
        value = Entry(Types.GetValueType(constant));
        return value != nullptr;
    }
    TypeRef MakeArgumentCountError() override
    {
        // The error is really thrown so that the VM builds the error object. Its value is then
        // taken before the exception is cleared, and translation goes on with nothing pending and
        // the error held as a constant.
        Vm.ThrowArgumentError(FormatErrorText(1063, Vm));
        if (!Vm.IsException()) return nullptr;
        const Value error(Vm.GetExceptionValue());
        Vm.ClearException();
        return Entry(Types.GetValueType(error));
    }
    // Reads a class out of a slot of a known object, so that later code can treat it as a
    // constant. Any doubt about the receiver, the slot or its value gives false and leaves the
    // read to the run.
    bool GetFixedClassValue(TypeRef receiver, uint32_t index, TypeRef& value) override
    {
        const AbcMultiname* record = BindableName(index);
        if (!record || !receiver || receiver->GetKind() != TypeKind_Value || !IsObjectType(receiver))
            return false;
        Value known;
        Types.MaterializeConstant(receiver, known);
        auto* object = known.IsObject() ? static_cast<Object*>(known.GetObject()) : nullptr;
        if (!object) return false;
        // Translating never runs a script's initialiser.
        auto* script = dynamic_cast<GlobalObjectScript*>(object);
        if (script && !script->IsInitialized() && !script->IsInitializing()) return false;
        const Multiname mn = Multiname::FromAbc(T.GetFile(), *record);
        int64_t slotIndex = -1;
        const SlotInfo* slot = Vm.FindFixedProperty(object->GetTraits(), mn, slotIndex, object);
        if (Vm.IsException() || !slot) return false;
        // A variable may be assigned later: only a class trait or a constant keeps its value.
        const AbcTraitInfo* trait = slot->GetAbcTrait();
        if (!(trait && trait->GetKind() == 4) && !slot->IsConst()) return false;
        PropRef ref;
        // The reference is assembled by hand from the slot already found, so the value is read
        // without a second lookup.
        ref.SetSlot(const_cast<SlotInfo*>(slot), slotIndex, known);
        Value current;
        if (!ref.GetSlotValue(current, Vm)) return false;
        auto* cls = current.IsObject() ? static_cast<Object*>(current.GetObject()) : nullptr;
        // Other values are dropped even if their slot is constant, because callers expect a class
        // here.
        if (!cls || !cls->GetTraits().IsClassTraits()) return false;
        value = Entry(Types.GetConstValueType(current));
        return value != nullptr;
    }
    bool IsAnyTraitsClass(const Traits* cls) const override
    {
        const Traits* instance = InstanceOf(cls);
        return instance && instance == Types.Any()->pTraits;
    }
    bool HasStackRoom(uint32_t top, uint32_t count) const override
    {
        // The sum is taken in 64 bits so that a large count cannot wrap and appear to fit. This
        // only asks; CheckStackPush makes the same test and refuses on failure.
        return uint64_t(top) + count <= T.MaxStack;
    }
    bool ResolveLex(uint32_t index, bool lex, LexBinding& out) override
    {
        // Nothing runs while a body is translated, so a name met again under the same scope types
        // binds as it did: the lookup through the scopes and the domain is made once.
        uint64_t hash = (uint64_t(index) << 1 | uint64_t(lex)) * 0x9e3779b97f4a7c15ull + T.ScopeDepth;
        for (uint32_t i = 0; i < T.ScopeDepth; ++i)
            hash = (hash ^ reinterpret_cast<uintptr_t>(ScopeType(i))) * 0x100000001b3ull;
        LexCacheEntry** bucket = nullptr;
        // If the arena cannot supply the buckets, bucket stays null and every lookup takes the
        // uncached path with the same results.
        if (pLexCache || (pLexCache = T.GetArena().NewArray<LexCacheEntry*>(LexCacheBuckets)))
        {
            bucket = &pLexCache[(hash >> 32) & (LexCacheBuckets - 1)];
            for (LexCacheEntry* e = *bucket; e; e = e->pNext)
                if (e->Hash == hash && e->Index == index && e->Lex == lex && SameScope(*e))
                {
                    out = e->Binding;
                    return true;
                }
        }
        // Failures are not stored. A name that succeeds without a binding is stored, which saves
        // repeating a search that finds nothing.
        if (!ResolveLexUncached(index, lex, out)) return false;
        // Each NaN constant is an entry of its own: a cached one would make two reads of NaN one value.
        if (out.Value && out.Value->GetKind() == TypeKind_Number &&
            out.Value->Const.NValue != out.Value->Const.NValue)
            return true;
        auto* entry = bucket ? T.GetArena().New<LexCacheEntry>() : nullptr;
        const Tracer::TypeEntry** types =
            entry ? T.GetArena().NewArray<const Tracer::TypeEntry*>(T.ScopeDepth) : nullptr;
        if (types)
        {
            // The types are copied because the tracer's scope array changes as translation goes
            // on, while the entry must remember the scopes as they were now. If this array cannot
            // be allocated, nothing is added to the cache.
            for (uint32_t i = 0; i < T.ScopeDepth; ++i)
                types[i] = ScopeType(i);
            *entry = LexCacheEntry{*bucket, hash, index, lex, T.ScopeDepth, types, out};
            *bucket = entry;
        }
        return true;
    }
    // True with an untouched binding means that the name is left to the run; false is a failure.
    // With lex set the caller wants the property's value, otherwise the object that holds it.
    bool ResolveLexUncached(uint32_t index, bool lex, LexBinding& out)
    {
        out = LexBinding();
        const AbcMultiname* record = BindableName(index);
        if (!record) return true;
        const Multiname mn = Multiname::FromAbc(T.GetFile(), *record);
        // Entries of unknown type are passed over; a known one stands in with null for its value.
        std::vector<TracedScopeEntry> scope(T.ScopeDepth);
        for (uint32_t i = 0; i < T.ScopeDepth; ++i)
        {
            const Tracer::TypeEntry* type = T.pScope[i] ? T.pScope[i]->pType : nullptr;
            if (!type) continue;
            scope[i].WithScope = (type->Flags & TracerType_WithScope) != 0;
            if (type->pTraits && !Types.IsAnyType(type) &&
                (type->GetKind() == TypeKind_Class || type->GetKind() == TypeKind_Value))
            {
                scope[i].pTraits = const_cast<Traits*>(type->pTraits);
                if (type->GetKind() == TypeKind_Value)
                    Types.MaterializeConstant(type, scope[i].Known);
                else
                    scope[i].Known = Value::GetNull();
            }
        }
        ScopeResolution found;
        if (!AS3::ResolveScopeProperty(Vm, T.GetFile().GetAppDomain(), scope.data(), scope.size(), nullptr, 0,
                                       mn, found, false))
            return false;
        const SlotInfo* slot = found.Ref.GetSlotInfo();
        if (!found.Ref.IsFound() || !slot) return true;
        const int kind = slot->GetBindingType();
        // Data slots run from BT_ValueArray up to but not including BT_Code; this depends on the
        // order of the enumerators.
        const bool data = kind >= SlotInfo::BT_ValueArray && kind < SlotInfo::BT_Code;
        if (found.Level == 0)
        {
            // A value can be read straight from a scope object only if the slot holds data.
            // Finding the holder alone works for any kind of slot.
            if (lex && !data) return true;
            out.Form = LexForm::ScopeObject;
            out.ScopeIndex = uint32_t(found.Index);
            // The object is now used as a plain value, so the mark that made it a with scope is
            // removed from its type.
            out.ScopeType = Entry(Types.GetWithVariant(T.pScope[found.Index]->pType, false));
            out.Slot = found.Ref.GetSlotIndex();
            return true;
        }
        if (found.Level != 2) return true;
        const Value& holder = found.Ref.GetHolder();
        Object* object = holder.IsObject() ? static_cast<Object*>(holder.GetObject()) : nullptr;
        if (!object) return true;
        const bool scriptGlobal = IsScriptGlobal(object);
        // Script globals and class objects are themselves fixed, so they can stand in the code as
        // constants. Other holders cannot.
        const bool constantHolder = scriptGlobal || object->GetTraits().IsClassTraits();
        if (!lex)
        {
            if (constantHolder)
                out.Form = LexForm::Constant, out.Value = Entry(Types.GetConstValueType(holder));
            return true;
        }
        if (!data) return true;
        const char* name = slot->GetName() ? slot->GetName()->pText : nullptr;
        // On a built-in global these two names are folded by name alone, before the tests on
        // whether the slot can change.
        if (object->GetTraits().GetBuiltinKind() == Traits::Kind_Global && name)
        {
            if (!std::strcmp(name, "undefined"))
            {
                out.Form = LexForm::Constant, out.Value = Entry(Types.Undefined());
                return true;
            }
            if (!std::strcmp(name, "NaN"))
            {
                out.Form = LexForm::Constant, out.Value = GetNaN();
                return true;
            }
        }
        // Only a class trait or a constant keeps its current value; a variable may be assigned later.
        const AbcTraitInfo* trait = slot->GetAbcTrait();
        const bool classTrait = trait && trait->GetKind() == 4;
        // Slots that may hold a class are settled here, either as a constant or not at all. Only
        // the others go on to the constant holder form below.
        const bool holdsClass = classTrait || kind == SlotInfo::BT_ValueArray || IsClassTyped(*slot);
        if (holdsClass)
        {
            if (!classTrait && !slot->IsConst()) return true;
            Value current;
            // A read that fails quietly just leaves the name unbound; it counts as a failure only
            // if it raised an exception.
            if (!found.Ref.GetSlotValue(current, Vm)) return !Vm.IsException();
            Object* value = current.IsObject() ? static_cast<Object*>(current.GetObject()) : nullptr;
            if (value && (value->GetTraits().IsClassTraits() || IsScriptGlobal(value)))
                out.Form = LexForm::Constant, out.Value = Entry(Types.GetConstValueType(current));
            return true;
        }
        // Here the slot's value may still change but its holder cannot, so the holder becomes a
        // constant and the slot is read when the code runs.
        if (constantHolder)
        {
            out.Form = LexForm::ConstantHolder;
            out.Value = Entry(Types.GetConstValueType(holder));
            out.Slot = found.Ref.GetSlotIndex();
        }
        return true;
    }

    bool TraceConditionalBranch(uint32_t kind, uint32_t target, uint32_t next) override
    {
        // The tracer works from its own counts, so the translator's are written back first. They
        // are loaded again afterwards because tracing the branch can alter the tracer's state, for
        // example by removing a comparison it has absorbed.
        Sync();
        const bool ok = T.TraceConditionalBranch(kind, T.FindBlockAt(target), T.FindBlockAt(next));
        Load();
        return ok;
    }
    bool MergeIntoSuccessor(uint32_t target) override
    {
        // The values passed to the successor are taken at the tracer's own depths, which are out
        // of date until this Sync.
        Sync();
        return T.MergeIntoSuccessor(T.FindBlockAt(target));
    }
    IREdge* LinkEdge(uint32_t target) override
    {
        Sync();
        return T.LinkEdge(T.FindBlockAt(target), false);
    }
    bool LinkExceptionEdges() override
    {
        Sync();
        return T.LinkExceptionEdges();
    }
    bool CheckStackPush(uint32_t top, uint32_t count) override
    {
        // True when the values fit, otherwise the tracer's refusal. With MaxStack 4, a depth of 3
        // and two pushes make 5 and are refused.
        return uint64_t(top) + count <= T.MaxStack || T.Refuse(1023, "stack overflow");
    }
    bool CheckStackPop(uint32_t top, uint32_t count) override
    {
        return count <= top || T.Refuse(1024, "stack underflow");
    }
    bool CheckScopePush(uint32_t top) override
    {
        return top < T.MaxScopeDepth || T.Refuse(1017, "scope stack overflow");
    }
    bool CheckScopePop(uint32_t top) override { return top >= 1 || T.Refuse(1018, "scope stack underflow"); }
    bool CheckScopeIndex(uint32_t top, uint32_t index) override
    {
        return index < top || T.Refuse(1019, "scope index out of range");
    }

    // The translator's view of the traced state and the tracer's are kept in step around calls.
    // A name with no run-time parts that says where it lives (a namespace or a set); else null.
    const AbcMultiname* BindableName(uint32_t index) const
    {
        if (!IsSpecialising() || index == 0) return nullptr;
        VMAbcFile& file = T.GetFile();
        if (index >= file.GetAbcFile().ConstPool.Multinames.GetSize()) return nullptr;
        const AbcMultiname& record = file.GetMultiname(index);
        if (record.Kind &
            (AbcMn_RTNamespace | AbcMn_RTName | AbcMn_Attribute | AbcMn_TypeName | AbcMn_Invalid))
            return nullptr;
        // A name with a single namespace needs a valid index for it. A namespace set is exempt
        // from this test.
        if (!(record.Kind & AbcMn_NamespaceSet) && record.Index < 0) return nullptr;
        return &record;
    }
    // An object of a known class, or a known object (not a namespace).
    bool IsObjectType(TypeRef type) const
    {
        if (type->Flags & TracerType_WithScope) return false;
        if (type->GetKind() == TypeKind_Class) return true;
        // Zero bits are a null value, and the tag bit marks a namespace stored in the same field;
        // neither is an object whose slots could be searched.
        return type->GetKind() == TypeKind_Value && type->Const.Bits &&
               !(type->Const.Bits & TaggedNamespaceBit);
    }
    // Null means that the callee is not native, and callers use that to choose between a thunk and
    // a method record.
    static const ThunkInfo* Native(const KnownCallee& callee)
    {
        return static_cast<const ThunkInfo*>(callee.pNative);
    }
    static bool ReadMethod(const KnownCallee& callee, AbcMethodInfo& info)
    {
        if (!callee.pFile) return false;
        const AbcFile& abc = static_cast<VMAbcFile*>(callee.pFile)->GetAbcFile();
        if (callee.Method >= abc.MethodInfos.GetSize()) return false;
        AbcFileReader reader = abc.GetReader(abc.MethodInfos[callee.Method]);
        return reader.ReadMethodInfo(&info);
    }
    // A linear search through the VM's list of globals, comparing addresses, so it identifies this
    // very object and not its class.
    bool IsScriptGlobal(const Object* object) const
    {
        auto& list = Vm.GetGlobalObjectList();
        for (uint64_t i = 0; i < list.GetSize(); ++i)
            if (list[i] == object) return true;
        return false;
    }
    // Declared with the type Class (the public name, no package).
    bool IsClassTyped(const SlotInfo& slot) const
    {
        const AbcTraitInfo* trait = slot.GetAbcTrait();
        // A slot with no trait record is asked for its data type. One that has a record is judged
        // by the type name written in its file, so that class does not have to be resolved during
        // translation.
        if (!trait) return slot.GetDataType(Vm) == Vm.GetClassTraits(VM::Core_Class);
        auto* file = static_cast<VMAbcFile*>(slot.GetFile());
        if (!file || trait->Index == 0 || trait->Index >= file->GetAbcFile().ConstPool.Multinames.GetSize())
            return false;
        const AbcMultiname& type = file->GetMultiname(trait->Index);
        if (type.Kind != 0 || type.Index <= 0) return false;
        const Namespace& ns = file->GetInternedNamespace(uint32_t(type.Index));
        return ns.GetUri().GetSize() == 0 &&
               std::strcmp(file->GetInternedString(type.Name).ToCStr(), "Class") == 0;
    }

    TracedState State;
    // The stack, scope and register arrays are shared by pointer, so a value written through State
    // is at once the tracer's. The depths and counts are copies and drift apart until Sync. A
    // current block must be set, because its end offset is read.
    void Load()
    {
        State.pStack = T.pStack;
        State.StackTop = T.StackDepth;
        State.pScope = T.pScope;
        State.ScopeTop = T.ScopeDepth;
        State.pRegisters = T.pRegs;
        State.RegisterCount = T.RegCount;
        State.pBlock = T.pCurrentNode;
        State.pSideEffect = T.pSideEffect;
        State.Position = T.CurrentOffset;
        State.BlockEnd = uint32_t(T.pCurrentBlock->EndOffset);
    }
    // Writes back only the counts and the side-effect link. The arrays are shared already, and the
    // code position returns through TraceInstruction's argument. A new State field that the
    // translator changes has to be added here as well as in Load.
    void Sync()
    {
        T.StackDepth = State.StackTop;
        T.ScopeDepth = State.ScopeTop;
        T.RegCount = State.RegisterCount;
        T.pSideEffect = State.pSideEffect;
    }

private:
    // One remembered lookup, chained within its bucket. pTypes is the entry's own copy of Depth
    // scope types. Entries live in the arena and are not freed one by one.
    struct LexCacheEntry
    {
        LexCacheEntry* pNext;
        uint64_t Hash;
        uint32_t Index;
        bool Lex;
        uint32_t Depth;
        const Tracer::TypeEntry** pTypes;
        LexBinding Binding;
    };
    // Must remain a power of two, because the bucket is chosen by masking with this number minus
    // one.
    static constexpr uint32_t LexCacheBuckets = 64;
    const Tracer::TypeEntry* ScopeType(uint32_t i) const
    {
        return T.pScope[i] ? T.pScope[i]->pType : nullptr;
    }
    // Types are compared by address, and empty scopes match only empty ones. An equal type with
    // another address just misses the cache and is looked up again.
    bool SameScope(const LexCacheEntry& e) const
    {
        if (e.Depth != T.ScopeDepth) return false;
        for (uint32_t i = 0; i < e.Depth; ++i)
            if (e.pTypes[i] != ScopeType(i)) return false;
        return true;
    }

    LexCacheEntry** pLexCache = nullptr; // buckets in the arena, made on the first lookup
    Tracer& T;
    Tracer::TypeTable& Types;
    VM& Vm;
};

} // namespace

// Builds both helpers in the arena and fails if either allocation does. It must follow the
// creation of the type table, which the services bind to in their constructor.
bool Tracer::InitNodes()
{
    pNodes = Arena.New<NodeFactory>(Arena);
    pServices = Arena.New<DriverServices>(*this);
    return pNodes && pServices;
}

void Tracer::ReleaseServices()
{
    // The services were placed in the arena, so their destructor is called by hand; the memory
    // stays with the arena. pServices is not reset, so this must run only once.
    if (pServices) static_cast<DriverServices*>(pServices)->~DriverServices();
}

// Translates one instruction. On entry position is the opcode's offset, and it moves past the
// operands once a translator has consumed them. The state is loaded first and synced at the end on
// every path, so the tracer's counts are current even after a failure.
bool Tracer::TraceInstruction(uint8_t opcode, uint64_t& position)
{
    auto& services = *static_cast<DriverServices*>(pServices);
    services.Load();
    BlockTranslator translator(*pNodes, services, services.State, pCode, uint32_t(CodeLength));
    uint32_t pos = uint32_t(position) + 1;
    bool failed = false;
    // Property operations get the first try, with three outcomes: handled, failed, or not theirs.
    // Only the last, with no exception pending, goes on to TraceOp.
    const bool handled = translator.TracePropertyOp(opcode, pos, failed);
    VM& vm = GetVM();
    bool ok = !failed;
    bool consumed = handled;
    if (failed)
    {
        // A failure must leave some error behind, so a general refusal is added only where no
        // exception explains it already.
        if (!vm.IsException()) Refuse(1001, "property operation not translated");
    }
    else if (!handled && !vm.IsException())
    {
        ok = translator.TraceOp(opcode, pos);
        consumed = true;
        if (!ok && !vm.IsException()) Refuse(1001, CurrentOffset, "translation stopped");
    }
    services.Sync();
    if (consumed) position = pos;
    // A call that cannot succeed was made a throw and the rest of its block skipped: the block ends
    // as after a throw.
    if (services.State.Thrown)
    {
        // Cleared here so that the next instruction does not see it and end its block as well.
        services.State.Thrown = false;
        LastOpcode = Op_throw;
    }
    return ok && !vm.IsException();
}

Tracer::BlockNode* Tracer::NewBlockNode(CodeBlock* block, uint32_t registers, uint32_t stack, uint32_t scope)
{
    auto* node = Arena.New<BlockNode>();
    if (!node) return nullptr;
    node->pCode = block;
    node->RegisterCount = registers;
    node->StackCount = stack;
    node->ScopeCount = scope;
    // The parameter arrays are made when a join first needs them (GetBlockParams): most blocks pass
    // their single predecessor's values straight through and never do.
    return node;
}

// The edge gets one operand slot for each register, stack and scope value that the target expects.
// If any array cannot be made the result is null, and the parts already allocated simply stay in
// the arena.
Tracer::Edge* Tracer::NewEdge(BlockNode* target, uint32_t registers, uint32_t stack, uint32_t scope,
                              bool exceptionEdge)
{
    auto* edge = Arena.New<Edge>(exceptionEdge ? Node_ExceptionEdge : Node_Edge);
    if (!edge) return nullptr;
    edge->pTarget = target;
    edge->RegisterCount = registers;
    edge->StackCount = stack;
    edge->ScopeCount = scope;
    edge->pRegisters = Arena.NewArray<Use>(registers);
    edge->pStack = Arena.NewArray<Use>(stack);
    edge->pScope = Arena.NewArray<Use>(scope);
    if (!edge->pRegisters || !edge->pStack || !edge->pScope) return nullptr;
    return edge;
}

Tracer::Node* Tracer::NewBranchNode(uint32_t kind, IRValue* a, IRValue* b)
{
    IRValue* operands[2] = {a, b};
    // Without b the node gets one operand, so a test of a single value and a comparison of two
    // share this path. The condition is kept in the node and also as the matching opcode in
    // General.
    TraceOpNode* node = pNodes->NewNode(Node_Branch, uint8_t(kind), operands, b ? 2 : 1, 0, nullptr);
    if (!node) return nullptr;
    node->General = BranchOpcodeOfCondition(kind);
    AppendToBlock(pCurrentNode, node);
    return node;
}

// Lets a branch absorb a logical not: the not node is removed and its operand returned, for the
// caller to test with the opposite condition. This is allowed only while nothing else uses the
// result; otherwise null is returned and nothing has changed.
Tracer::IRValue* Tracer::TakeNotOperand(IRValue* value)
{
    TraceOpNode* node = AsOpNode(value->pProducer);
    if (!node || value->pFirstUse || node->GetKind() != Node_Unary || node->Sub != Un_Not ||
        !node->IsLinked())
        return nullptr;
    // The operand is fetched before its use is unlinked, as the use is what leads to it. The use
    // must also go, or the removed node would still count as a reader of the operand.
    IRValue* operand = node->GetOperand(0);
    Tracer::UnlinkUse(node->pOperands[0]);
    UnlinkFromBlock(node);
    return operand;
}

// The counterpart of TakeNotOperand for a type test: the test node is removed, and its operand and
// class go to the caller, which can build a single branch with NewTypeTestBranch. cls is written
// only on a match.
Tracer::IRValue* Tracer::TakeIsTypeOperand(IRValue* value, ClassTraits*& cls)
{
    TraceOpNode* node = AsOpNode(value->pProducer);
    if (!node || value->pFirstUse || node->GetKind() != Node_TypeOp || node->Sub != TypeOp_IsType ||
        !node->IsLinked())
        return nullptr;
    IRValue* operand = node->GetOperand(0);
    cls = const_cast<ClassTraits*>(static_cast<const ClassTraits*>(node->pTraits));
    Tracer::UnlinkUse(node->pOperands[0]);
    UnlinkFromBlock(node);
    return operand;
}

// Tests and branches in one node, with the class in pTraits and the value as the only operand. It
// is appended to the current block, so it must be made after the nodes it depends on.
Tracer::Node* Tracer::NewTypeTestBranch(IRValue* tested, ClassTraits* cls)
{
    TraceOpNode* node = pNodes->NewNode(Node_TypeTestBranch, 0, &tested, 1, 0, nullptr);
    if (!node) return nullptr;
    node->pTraits = cls;
    node->General = Op_ifistype;
    AppendToBlock(pCurrentNode, node);
    return node;
}

Tracer::IRValue* Tracer::NewConstantValue(const Value& value)
{
    TraceOpNode* node = pNodes->NewConstant(Entry(pTypes->GetValueType(value)));
    return node ? node->GetValue() : nullptr;
}

Tracer::IRValue* Tracer::NewNullConstantValue(InstanceTraits* traits)
{
    TraceOpNode* node = pNodes->NewConstant(Entry(pTypes->GetNullType(traits)));
    return node ? node->GetValue() : nullptr;
}

// The result is typed from cls alone, whatever the subkind, and is Any without a class. The index
// is kept in eight bits, so it has to stay below 256. Unlike the branch makers, this does not
// append the node to a block.
Tracer::IRValue* Tracer::NewTypeNodeValue(uint32_t subKind, IRValue* value, ClassTraits* cls, uint32_t index)
{
    const TracerType* type = cls ? pTypes->GetInstanceType(&cls->GetInstanceTraits()) : pTypes->Any();
    TraceOpNode* node = pNodes->NewNode(Node_TypeOp, uint8_t(subKind), &value, 1, 1, Entry(type));
    if (!node) return nullptr;
    node->pTraits = cls;
    node->Depth = uint8_t(index);
    return node->GetValue();
}

} // namespace Lodestone::Fx::AS3
