#pragma once
// The tracer's intermediate form: nodes, values, uses and edges, and the factory that makes them.
//
// Every record comes from the tracer's arena and dies with it: nothing here is freed piece by piece.
// A node sits in its block node's list; a value belongs to the node that produces it and lists its
// uses; a use links a user node to one value. The translation (`BlockTranslator`) reads ABC code and
// appends nodes to the current block, asking the tracer's services for types, classes, blocks and
// refusals.
// Errors: factory calls answer null when the arena is exhausted; translation answers false with an
// exception pending (a refusal raised through the services).
// Threading: one trace, on the movie's script thread.
#include "fx/as3/vm/Opcodes.h"
#include "fx/as3/vm/Tracer.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class Traits;

// The core records (values, uses, edges, block nodes) are the driver's; these name them for the
// translation.
using IRNode = Tracer::Node;
using IRValue = Tracer::IRValue;
using IRUse = Tracer::Use;
using IREdge = Tracer::Edge;
using IRBlock = Tracer::BlockNode;
using TypeRef = const Tracer::TypeEntry*;

// Sub-kinds, by node kind.
enum ScopeSub : uint8_t
{
    Scope_GlobalScope,
    Scope_GlobalSlot,
    Scope_Activation,
    Scope_StoredScope,
    Scope_Catch
};
enum CallSub : uint8_t
{
    Call_NewObject,
    Call_NewArray,
    Call_Construct,
    Call_ConstructKnown,
    Call_ConstructSuper,
    Call_Object,
    Call_Call,
    Call_MethodVt,
    Call_SuperVt,
    Call_Getter,
    Call_SuperGetter,
    Call_ApplyType,
};
enum PropCallSub : uint8_t
{
    PropCall_ConstructProp,
    PropCall_CallPropLex,
    PropCall_CallPropVoid,
    PropCall_CallProperty,
    PropCall_CallSuper,
    PropCall_CallSuperVoid,
};
enum FindSub : uint8_t
{
    Find_Property,
    Find_Strict,
    Find_Lex,
    Find_NewClass,
    Find_ScopeObject,
    Find_NewFunction
};
enum StatementSub : uint8_t
{
    Stmt_DxnsLate,
    Stmt_SetGlobalSlot,
    Stmt_Pop,
    Stmt_PopScope
};
enum SlotStoreSub : uint8_t
{
    SlotStore_SetSlot,
    SlotStore_SetSlotIndex,
    SlotStore_InitSlotIndex
};
enum PropStoreSub : uint8_t
{
    PropStore_Set,
    PropStore_SetSuper,
    PropStore_Init
};
enum PropReadSub : uint8_t
{
    PropRead_Get,
    PropRead_Super,
    PropRead_Descendants,
    PropRead_Delete,
    PropRead_Indexed
};
enum TypeOpSub : uint8_t
{
    TypeOp_AsType,
    TypeOp_GetSlot,
    TypeOp_Coerce,
    TypeOp_InterfaceNop,
    TypeOp_IsType,
    TypeOp_GetSlotIndex,
};
enum TerminatorSub : uint8_t
{
    Term_Throw,
    Term_ReturnVoid,
    Term_ReturnValue
};

// Unary, two-operand and register kinds number as the type table's operations do.
enum UnaryKind : uint8_t
{
    Un_Not,
    Un_Negate,
    Un_NegateI,
    Un_Increment,
    Un_IncrementI,
    Un_Decrement,
    Un_DecrementI,
    Un_ConvertO,
    Un_ConvertS,
    Un_TypeOf,
    Un_BitNot,
    Un_Dup,
    Un_PushScope,
    Un_PushWith,
    Un_CheckFilter,
    Un_EscXAttr,
    Un_EscXElem,
    Un_Count
};
enum BinaryKind : uint8_t
{
    Bin_Add,
    Bin_AddI,
    Bin_Subtract,
    Bin_SubtractI,
    Bin_Multiply,
    Bin_MultiplyI,
    Bin_Divide,
    Bin_Modulo,
    Bin_BitOr,
    Bin_BitXor,
    Bin_BitAnd,
    Bin_LShift,
    Bin_RShift,
    Bin_URShift,
    Bin_NextValue,
    Bin_AsTypeLate,
    Bin_Equals,
    Bin_StrictEquals,
    Bin_LessThan,
    Bin_LessEquals,
    Bin_GreaterThan,
    Bin_GreaterEquals,
    Bin_NextName,
    Bin_In,
    Bin_InstanceOf,
    Bin_IsTypeLate,
    Bin_HasNext,
    Bin_Count
};
enum RegisterKind : uint8_t
{
    Reg_IncLocal,
    Reg_IncLocalI,
    Reg_IncLocalU,
    Reg_DecLocal,
    Reg_DecLocalI,
    Reg_DecLocalU,
    Reg_SetLocal,
    Reg_GetLocal,
};

// The general word-code opcode of each family member (specialisation is the emitter's).
extern const Opcode UnaryOpcodes[Un_Count];
extern const Opcode BinaryOpcodes[Bin_Count];

// Flags of a word-code opcode that matter when its node is made.
constexpr uint8_t OpProp_CanThrow = 0x10;
constexpr uint8_t OpProp_RunsScript = 0x20;
uint8_t GetOpcodeTraceFlags(uint8_t opcode);

// Node flags.
constexpr uint8_t NodeFlag_Keep = 0x1;      // stays with its value unused (calls, stores)
constexpr uint8_t NodeFlag_WithScope = 0x2; // a pushwith scope value

// Every node of kinds 2-23 except the edges. The fields a kind does not use stay zero: `Index` and
// `Extra` hold by kind the multiname, slot, register, method or class index, the argument or case
// count or the second register; `pTraits` the class of type operations, activations and catch
// scopes; `Depth` where a conversion applies (0 the top). Operands are uses in stack order (object,
// run-time namespace, run-time name, then value or arguments; an absent part has no value).
// Operand and output counts are IR uses, not stack effects: register operations read and write
// registers, a dup leaves its operand on the stack, hasnext2 writes two registers and pushes one
// value, and the side-effect slot is no stack entry. Stack depths come from the opcode.
// A node that may run script code reads the side-effect slot and becomes its new value; only those
// nodes carry the record.
struct SideEffectLink
{
    IRUse In;
    IRValue Out;
};

struct TraceOpNode : Tracer::Node
{
    explicit TraceOpNode(uint32_t kind) : Node(kind) {}
    uint8_t General = 0; // the general word-code opcode of the kind and sub-kind
    uint8_t Depth = 0;
    uint8_t Flags = 0;
    uint8_t Defaults = 0; // vtable calls: arguments the tracer appended; the bound count leaves them out
    uint32_t Index = 0;
    uint32_t Extra = 0;
    uint32_t OperandCount = 0;
    uint32_t OutputCount = 0;
    uint32_t EdgeCount = 0;
    IRBlock* pBlock = nullptr; // the block whose list holds the node
    const Traits* pTraits = nullptr;
    IRUse* pOperands = nullptr;
    IRValue* pOutputs = nullptr;
    // Switch: [default, case 0 ... case N]; branches keep their edges in the driver's records.
    IREdge** pEdges = nullptr;
    SideEffectLink* pEffect = nullptr;
    TraceOpNode* pWorkNext = nullptr; // the dead-node walk's list

    IRValue* GetValue() { return OutputCount ? pOutputs : nullptr; }
    IRValue* GetOperand(uint32_t i) const { return pOperands[i].pValue; }
    uint32_t GetSub() const { return Sub; }
};

inline TraceOpNode* AsOpNode(IRNode* node)
{
    return node && node->GetKind() != Tracer::Node_Block && node->GetKind() != Tracer::Node_Edge &&
                   node->GetKind() != Tracer::Node_ExceptionEdge
               ? static_cast<TraceOpNode*>(node)
               : nullptr;
}

// Use-list and block-list primitives on the driver's records.
inline bool HasNoUse(const IRValue* v)
{
    return !v->pFirstUse;
}
inline bool HasOneUse(const IRValue* v)
{
    return v->pFirstUse && v->pFirstUse == v->pLastUse;
}
void AppendToBlock(IRBlock* block, TraceOpNode* node);
void InsertAfterInBlock(TraceOpNode* where, TraceOpNode* node);
void UnlinkFromBlock(TraceOpNode* node);

// Makes the nodes from the arena: operand uses linked, outputs produced by the node.
class Tracer::NodeFactory
{
public:
    explicit NodeFactory(TracerArena& arena) : Arena(arena) {}
    // Null when memory ran out.
    TraceOpNode* NewNode(uint32_t kind, uint8_t sub, IRValue* const* operands, uint32_t operandCount,
                         uint32_t outputs, TypeRef type);
    TraceOpNode* NewConstant(TypeRef type) { return NewNode(Node_Constant, 0, nullptr, 0, 1, type); }
    IREdge** NewEdgeArray(uint32_t count) { return Arena.NewArray<IREdge*>(count); }
    void* Raw(size_t size, size_t alignment = 8) { return Arena.Alloc(size, alignment); }
    TracerArena& GetArena() { return Arena; }

private:
    TracerArena& Arena;
};
using NodeFactory = Tracer::NodeFactory;

// The class a type stands for, as far as the translation cares.
enum class ValueClass : uint8_t
{
    Other,
    Undefined,
    Null,
    Boolean,
    Int,
    Uint,
    Number,
    String
};
enum class TracedBuiltin : uint8_t
{
    Any,
    Object,
    Array,
    Boolean,
    Int,
    Uint,
    Number,
    String,
    XMLList,
    Function
};

// A fixed property found at translation time: its binding kind (1-10 data, 11 method, 12-14
// accessors), slot index and value index (the vtable index of code bindings).
struct FixedBinding
{
    int32_t Kind = 0;
    int64_t Slot = -1;
    int32_t VtIndex = -1;
};

// A callee known at translation time: an ABC method (its file and method index) or a native one
// (its descriptor). Opaque to the translation.
struct KnownCallee
{
    void* pFile = nullptr;
    uint32_t Method = 0;
    const void* pNative = nullptr;
    // No override can take its place at run time (a known object, a final class, a super call or a
    // constructor): only then may its own defaults and native counts be built into the call.
    bool Exact = false;
};

// Argument counts of a known callee. A native method's Params is the count its arguments are padded
// to (the thunk call's rule); Max its maximum.
struct CallShape
{
    bool Native = false;
    bool Rest = false; // rest or arguments array: counts stay the callee's
    uint32_t Required = 0;
    uint32_t Params = 0;
    uint32_t Max = 0;
};

// How a find or getlex resolves ahead of execution.
enum class LexForm : uint8_t
{
    Generic,
    Constant,       // Value: the folded value (getlex) or holder (find)
    ScopeObject,    // getscopeobject ScopeIndex, then for getlex getslotindex Slot
    ConstantHolder, // the holder as the constant Value, then for getlex getslotindex Slot
};
struct LexBinding
{
    LexForm Form = LexForm::Generic;
    TypeRef Value = nullptr;
    TypeRef ScopeType = nullptr;
    uint32_t ScopeIndex = 0;
    int64_t Slot = -1;
};

// What the translation asks of the rest of the tracer: refusals, the type table, the method's file,
// and the block links. The driver implements it; tests give a small fake.
class TraceServices
{
public:
    virtual ~TraceServices() = default;
    // Raises the error (VerifyError unless `reference`) at the current position; answers false.
    virtual bool Refuse(uint32_t id, const char* reason, bool reference = false) = 0;
    virtual bool IsExceptionPending() const = 0;

    // ---- types. Infer* answer false with an exception pending; the result may be a constant.
    virtual bool InferUnary(UnaryKind kind, IRValue* operand, TypeRef& result) = 0;
    virtual bool InferBinary(BinaryKind kind, IRValue* left, IRValue* right, TypeRef& result) = 0;
    virtual bool InferTypeOp(TypeOpSub sub, IRValue* operand, const Traits* cls, uint32_t index,
                             TypeRef& result) = 0;
    virtual ValueClass Classify(TypeRef type) const = 0;
    virtual bool IsConstant(TypeRef type) const = 0;
    // A constant's traits when it is a class object (for istypelate), else null.
    virtual const Traits* GetConstantClass(TypeRef type) const = 0;
    // Whether a constant value is of the class (both known now); false when it cannot be said.
    virtual bool TestConstantType(TypeRef value, const Traits* cls, bool& result) = 0;
    virtual TypeRef GetConstInt(int32_t v) = 0;
    // The value of a constant int type.
    virtual bool GetIntConstant(TypeRef type, int32_t& v) const = 0;
    // The type names exactly that class (for the interface test of a coercion).
    virtual bool IsExactly(TypeRef type, const Traits* cls) const = 0;
    virtual TypeRef GetConstBool(bool v) = 0;
    virtual TypeRef GetUndefined() = 0;
    virtual TypeRef GetNull() = 0;
    virtual TypeRef GetNaN() = 0;
    virtual TypeRef GetKilled() = 0; // yields to the other side at joins
    // Instance type of a class (never null when `notNull`).
    virtual TypeRef GetClassType(const Traits* cls, bool notNull) = 0;
    // The type with the with-scope mark.
    virtual TypeRef GetWithScopeType(TypeRef type) = 0;
    virtual TypeRef StripWithScope(TypeRef type) = 0;
    // A pool constant for pushstring, pushint, pushuint, pushdouble and pushnamespace; null with a
    // refusal raised when the index is bad.
    virtual TypeRef GetPoolConstant(uint8_t opcode, uint32_t index) = 0;

    // ---- coercion
    // The builtin class a conversion opcode targets (Boolean, int, uint, Number, String).
    virtual const Traits* GetConversionClass(ValueClass cls) = 0;
    // The value's class is the target or derives from it.
    virtual bool IsOfClass(TypeRef type, const Traits* cls) = 0;
    virtual bool IsInterface(const Traits* cls) const = 0;
    // A constant converted now by the class's own coercion; null when that cannot be done.
    virtual TypeRef FoldCoercion(TypeRef type, const Traits* cls) = 0;

    // ---- the method and its file
    virtual bool ResolveClass(uint32_t multinameIndex, const Traits*& cls) = 0; // raises 1014
    virtual bool ResolveReturnType(const Traits*& cls) = 0;                     // null: any
    virtual bool HasXmlSupport() const = 0;
    virtual uint8_t GetMethodFlags() const = 0;
    virtual const Traits* GetActivationTraits() = 0;
    virtual const Traits* GetCatchTraits(uint32_t handlerIndex) = 0;
    virtual TypeRef GetNewClassType(uint32_t classIndex) = 0;
    virtual TypeRef GetBuiltinType(TracedBuiltin type) = 0; // never null
    virtual TypeRef GetCallResultType(IRValue* function) = 0;
    // The outermost saved scope as a constant when it is a class object or a script global; null
    // when the chain is empty or holds something else (`empty` says which).
    virtual TypeRef GetOuterScopeConstant(bool& empty) = 0;
    virtual TypeRef GetGlobalScopeType() = 0;
    virtual TypeRef GetGlobalSlotType(uint32_t slot) = 0;
    virtual TypeRef ApplyTypeConstant(IRValue* factory, uint32_t argCount) = 0;
    // Run-time parts of a multiname: bit 0 a namespace, bit 1 a name.
    virtual uint8_t GetRuntimeParts(uint32_t multinameIndex) const = 0;

    // ---- binding at translation time (fakes keep everything by name)
    virtual bool IsSpecialising() const { return false; }
    // The data slot or accessor the name reaches on every value of the receiver's type; false when
    // nothing can be bound now.
    virtual bool FindFixedBinding(TypeRef, uint32_t, FixedBinding&) { return false; }
    // A read of the name on the receiver may go by element index: the name is a run-time name in a
    // namespace set (no run-time namespace, no attribute) and every value of the receiver's type has
    // indexed access (Traits::Flag_ArrayLike). The name's own type is the caller's test.
    virtual bool IsIndexedRead(uint32_t, TypeRef) const { return false; }
    // The instance type of the base of the method's declaring class: what the super forms look in.
    // Null when not known.
    virtual TypeRef GetSuperType() { return nullptr; }
    // The method at a vtable index of the receiver's type, or the constructor of a class whose
    // instances come from ABC code; false when it cannot be said now.
    virtual bool GetVTableCallee(TypeRef, int32_t, KnownCallee&) { return false; }
    virtual bool GetConstructorCallee(const Traits*, KnownCallee&) { return false; }
    virtual CallShape GetCallShape(const KnownCallee&) { return CallShape(); }
    // The declared class of a parameter (null: untyped); false when it cannot be resolved now (an
    // exception may then be pending).
    virtual bool GetParamClass(const KnownCallee&, uint32_t, const Traits*&) { return false; }
    // The value an omitted parameter gets, as a constant; false when it cannot be said now.
    virtual bool GetParamDefault(const KnownCallee&, uint32_t, TypeRef&) { return false; }
    // An ArgumentError 1063 made now, as a constant; null with an exception pending.
    virtual TypeRef MakeArgumentCountError() { return nullptr; }
    // The class a data slot of a known object holds for good (a class trait or a const slot), as a
    // constant; false when there is none now.
    virtual bool GetFixedClassValue(TypeRef, uint32_t, TypeRef&) { return false; }
    // The class whose instances are of the any traits (constructed by the plain form).
    virtual bool IsAnyTraitsClass(const Traits*) const { return false; }
    // Room for more entries on the traced stack, without refusing.
    virtual bool HasStackRoom(uint32_t, uint32_t) const { return false; }
    // False only with an exception pending (a script's initialiser ran and failed).
    virtual bool ResolveLex(uint32_t, bool, LexBinding& out)
    {
        out = LexBinding();
        return true;
    }

    // ---- blocks (the driver)
    virtual bool TraceConditionalBranch(uint32_t kind, uint32_t target, uint32_t next) = 0;
    virtual bool MergeIntoSuccessor(uint32_t target) = 0;
    // Snapshots the traced state into a new edge to the block at the offset (not in any list).
    virtual IREdge* LinkEdge(uint32_t target) = 0;
    // Exception edges of the instruction being translated into every handler of the block.
    virtual bool LinkExceptionEdges() = 0;
    // Checks of the traced depths (stack 1023/1024, scope 1017/1018, getscopeobject 1019).
    virtual bool CheckStackPush(uint32_t top, uint32_t count) = 0;
    virtual bool CheckStackPop(uint32_t top, uint32_t count) = 0;
    virtual bool CheckScopePush(uint32_t top) = 0;
    virtual bool CheckScopePop(uint32_t top) = 0;
    virtual bool CheckScopeIndex(uint32_t top, uint32_t index) = 0;
};

// The traced state of the block being translated. The arrays belong to the driver.
struct TracedState
{
    IRValue** pStack = nullptr;
    uint32_t StackTop = 0;
    IRValue** pScope = nullptr;
    uint32_t ScopeTop = 0;
    IRValue** pRegisters = nullptr;
    uint32_t RegisterCount = 0;
    IRBlock* pBlock = nullptr;
    IRValue* pSideEffect = nullptr; // the side-effect slot's value
    uint32_t Position = 0;          // offset of the opcode being translated
    uint32_t BlockEnd = 0;          // the block's end offset: peepholes never fuse across it
    bool Thrown = false;            // a throw was made in place of the rest of the block
};

// Translates ABC instructions into nodes of the current block.
class BlockTranslator
{
public:
    BlockTranslator(NodeFactory& factory, TraceServices& services, TracedState& state, const uint8_t* code,
                    uint32_t codeLength)
        : Factory(factory), Services(services), State(state), pCode(code), CodeLength(codeLength)
    {
    }

    // One instruction that TracePropertyOp did not take; `pos` is past the opcode byte and moves
    // past the operands. False stops the translation.
    bool TraceOp(uint8_t opcode, uint32_t& pos);
    // The generic by-name property forms, the local-increment, getglobalscope and istypelate
    // peepholes; false with `pos` unchanged when not taken.
    bool TracePropertyOp(uint8_t opcode, uint32_t& pos, bool& failed);
    bool TraceUnaryOp(UnaryKind kind);
    bool TraceBinaryOp(BinaryKind kind);
    bool FoldDoubleUnary(IRValue* value, UnaryKind kind);
    // Coerces the value at `depth` below the top to the class.
    bool Coerce(uint32_t depth, const Traits* cls);
    bool TraceLocalIncrement(uint32_t& pos, uint32_t afterGet, uint32_t reg);

    // Stack helpers (checked by the services).
    bool Push(IRValue* v);
    IRValue* Pop();
    IRValue* Peek(uint32_t depth = 0) const { return State.pStack[State.StackTop - 1 - depth]; }
    // Appends a node to the current block, with its side-effect link and exception edges.
    bool Append(TraceOpNode* node, Opcode generalOpcode);
    // A value taken off the stack and not consumed: its producer goes, or a pop consumes it.
    bool DiscardValue(IRValue* v);
    // Drops one use of a value; its producer goes when nothing else needs it.
    void DropValue(IRValue* v);
    bool RemoveUnusedNode(IRNode* node);
    bool IsHeld(const TraceOpNode* user, const IRValue* operand) const;

private:
    bool ReadU30(uint32_t& pos, uint32_t& v);
    ValueClass ClassOfConversion(const Traits* cls);
    bool TraceGenericProperty(uint8_t opcode, uint32_t& pos);
    // The bound forms; `taken` false leaves `pos` and the traced state as they were.
    bool SpecialiseGetProperty(uint8_t opcode, uint32_t& pos, bool& taken);
    bool SpecialiseSetProperty(uint8_t opcode, uint32_t& pos, bool& taken);
    bool SpecialiseFind(uint8_t opcode, uint32_t& pos, bool& taken);
    bool SpecialiseCallProperty(uint8_t opcode, uint32_t& pos, bool& taken);
    bool SpecialiseConstruct(uint8_t opcode, uint32_t& pos, bool& taken);
    // Coerces the `argc` arguments on the stack top to the callee's parameters and pushes the
    // defaults of those left out; `count` is then the argument count. `bound` false (nothing changed)
    // when the call must stay generic.
    bool BindArguments(const KnownCallee& callee, const CallShape& shape, uint32_t argc, uint32_t& count,
                       bool& bound);
    // The call cannot succeed: the rest of the block becomes a throw of a constant error.
    bool ThrowArgumentCountError();
    TraceOpNode* NewVTableCall(uint8_t sub, uint32_t vtIndex, uint32_t count, uint32_t given);
    bool BindLex(uint32_t index, bool lex, bool& taken);
    bool PushConstant(TypeRef type);
    bool TraceSwitch(uint32_t& pos);
    bool TraceReturn(bool value);
    bool TraceRegister(RegisterKind kind, uint32_t reg);
    bool TraceSetLocal(uint32_t reg);
    bool TraceCall(uint32_t kind, uint8_t sub, uint32_t index, uint32_t argCount, uint32_t extraPops,
                   TypeRef type, bool pushes);
    bool PopMultinameParts(uint32_t multiname, IRValue*& ns, IRValue*& name);

    NodeFactory& Factory;
    TraceServices& Services;
    TracedState& State;
    const uint8_t* pCode;
    uint32_t CodeLength;
};

} // namespace Lodestone::Fx::AS3
