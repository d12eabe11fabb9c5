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
#include "fx/as3/vm/VMHash.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

class Traits;
class ClassTraits;
class InstanceTraits;
class Value;
struct TraceNode;
struct TraceBlockNode;

// An interned type entry of the type table (identity compares).
using TracerType = TracerTypeKey;

enum class NodeKind : uint8_t
{
    Block = 1,
    Constant,
    Scope,
    Edge,
    Branch,
    Switch,
    TypeBranch,
    Call,
    PropertyCall,
    FindMake,
    ExceptionEdge,
    Statement,
    SlotStore,
    PropertyStore,
    Unary,
    Register,
    Binary,
    PropertyRead,
    TypeOp,
    Swap,
    HasNext2,
    Dxns,
    Terminator,
};
constexpr unsigned NodeKindCount = 24;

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
// Conditional branch kinds, in ABC order from iftrue.
enum BranchKind : uint8_t
{
    Br_IfTrue,
    Br_IfFalse,
    Br_IfNlt,
    Br_IfNle,
    Br_IfNgt,
    Br_IfNge,
    Br_IfEq,
    Br_IfNe,
    Br_IfLt,
    Br_IfLe,
    Br_IfGt,
    Br_IfGe,
    Br_IfStrictEq,
    Br_IfStrictNe,
};

// The general word-code opcode of each family member (specialisation is the emitter's).
extern const Opcode UnaryOpcodes[Un_Count];
extern const Opcode BinaryOpcodes[Bin_Count];
Opcode GetBranchOpcode(BranchKind kind);

// Flags of a word-code opcode that matter when its node is made.
constexpr uint8_t OpProp_CanThrow = 0x10;
constexpr uint8_t OpProp_RunsScript = 0x20;
uint8_t GetOpcodeTraceFlags(uint8_t opcode);

struct TraceUse
{
    TraceUse* pPrev = nullptr;
    TraceUse* pNext = nullptr;
    TraceNode* pUser = nullptr;
    struct TraceValue* pValue = nullptr;
};

struct TraceUseList
{
    TraceUse* pFirst = nullptr;
    TraceUse* pLast = nullptr;
    bool IsEmpty() const { return !pFirst; }
    bool HasOne() const { return pFirst && pFirst == pLast; }
    void Append(TraceUse& use);
    void Remove(TraceUse& use);
};

// A 32-byte value record: the producing node (a block node for a block parameter), its type, its uses.
struct TraceValue
{
    TraceNode* pNode = nullptr;
    const TracerType* pType = nullptr;
    TraceUseList Uses;
};
static_assert(sizeof(TraceValue) == 32);

// Node flags.
constexpr uint8_t NodeFlag_Keep = 0x1;      // stays with its value unused (calls, stores)
constexpr uint8_t NodeFlag_ShortForm = 0x2; // register op emitted without its register word
constexpr uint8_t NodeFlag_WithScope = 0x4; // a pushwith scope value

// One IR node. The fields a kind does not use stay zero; `Index` and `Extra` hold by kind the
// multiname, slot, register, method or class index, the argument count or the second register;
// `pTraits` the class traits of type operations; `Depth` where a conversion applies.
struct TraceNode
{
    TraceNode* pPrev = nullptr;
    TraceNode* pNext = nullptr;
    uint32_t KindWord = 0; // kind in bits 0-4, emission generation in 5-31
    uint8_t SubKind = 0;
    uint8_t Depth = 0;
    uint8_t General = 0; // the general word-code opcode of the kind and sub-kind
    uint8_t Flags = 0;
    uint32_t Index = 0;
    uint32_t Extra = 0;
    const Traits* pTraits = nullptr;
    TraceBlockNode* pBlock = nullptr; // the block whose list holds the node
    TraceUse* pOperands = nullptr;
    TraceValue* pOutputs = nullptr;
    uint32_t OperandCount = 0;
    uint32_t OutputCount = 0;
    // Branch, switch, jump and type-test edges: [taken or default, fall-through or cases...].
    struct TraceEdge** pEdges = nullptr;
    uint32_t EdgeCount = 0;
    // The first exception edge of the instruction (kind 11 nodes chain through `pChain`).
    TraceNode* pChain = nullptr;
    // The side-effect slot's previous holder, for nodes that may run script code.
    TraceNode* pEffectPrev = nullptr;

    NodeKind GetKind() const { return NodeKind(KindWord & 31); }
    uint32_t GetGeneration() const { return KindWord >> 5; }
    void SetGeneration(uint32_t g) { KindWord = (KindWord & 31) | g << 5; }
    TraceValue* GetValue() const { return OutputCount ? pOutputs : nullptr; }
    TraceValue* GetOperand(uint32_t i) const { return pOperands[i].pValue; }
    bool IsLinked() const { return pBlock != nullptr; }
};

// An edge: a snapshot of the traced state handed to a block. Uses are registers, then stack, then
// scope; an empty slot has no value.
struct TraceEdge
{
    TraceBlockNode* pTarget = nullptr;
    TraceEdge* pNextIncoming = nullptr; // the target's incoming list
    TraceNode* pFrom = nullptr;         // the node that owns the edge
    uint32_t RegisterCount = 0;
    uint32_t StackCount = 0;
    uint32_t ScopeCount = 0;
    uint32_t Mark = 0;
    TraceUse* pUses = nullptr; // RegisterCount + StackCount + ScopeCount
    TraceUse* GetStackUse(uint32_t i) const { return pUses + RegisterCount + i; }
};

enum BlockType : uint8_t
{
    Block_RangeStart = 1,
    Block_Handler = 2
};

// A block node (kind 1): the IR of one code block. The parameters are its entry values.
struct TraceBlockNode : TraceNode
{
    BlockType Type = Block_RangeStart;
    uint32_t Offset = 0; // ABC offset of the block
    uint32_t PostOrder = 0;
    uint32_t LinkedEdges = 0;
    uint32_t EntryStackDepth = 0;
    void* pCodeBlock = nullptr; // the driver's code block
    TraceNode* pFirst = nullptr;
    TraceNode* pLast = nullptr;
    TraceEdge* pIncoming = nullptr;
    TraceBlockNode* pEmitPrev = nullptr;
    TraceBlockNode* pEmitNext = nullptr;
    uint32_t HandlerCount = 0;
    TraceBlockNode** pHandlers = nullptr;
    uint32_t RegisterCount = 0;
    uint32_t StackCount = 0;
    uint32_t ScopeCount = 0;
    TraceValue* pRegisters = nullptr;
    TraceValue* pStack = nullptr;
    TraceValue* pScope = nullptr;
    uint32_t EmitStart = 0;
    uint32_t EmitEnd = 0;

    void Append(TraceNode& node);
    void InsertAfter(TraceNode& where, TraceNode& node);
    void Unlink(TraceNode& node);
};

// Arena allocation as the driver provides it: null when memory ran out.
struct TraceAllocator
{
    void* (*pAlloc)(void* context, size_t size, size_t alignment) = nullptr;
    void* pContext = nullptr;
    void* Alloc(size_t size, size_t alignment = 8) const { return pAlloc(pContext, size, alignment); }
};

// Makes nodes, edges and values from the arena. Operand uses are linked into their values' lists.
class NodeFactory
{
public:
    explicit NodeFactory(const TraceAllocator& alloc) : Alloc(alloc) {}

    // A node of the kind with `operands` operand values (null entries leave the use empty) and
    // `outputs` values typed `type`; not linked into a block.
    TraceNode* NewNode(NodeKind kind, uint8_t subKind, TraceValue* const* operands, uint32_t operandCount,
                       uint32_t outputs, const TracerType* type);
    TraceNode* NewConstant(const TracerType* type)
    {
        return NewNode(NodeKind::Constant, 0, nullptr, 0, 1, type);
    }
    TraceBlockNode* NewBlockNode(BlockType type, uint32_t offset, uint32_t registers, uint32_t stack,
                                 uint32_t scope);
    // An edge from `from` to `target` with room for the three counts; the uses are empty.
    TraceEdge* NewEdge(TraceNode* from, TraceBlockNode* target, uint32_t registers, uint32_t stack,
                       uint32_t scope);
    TraceEdge** NewEdgeArray(uint32_t count);
    void* Raw(size_t size, size_t alignment = 8) const { return Alloc.Alloc(size, alignment); }

    // Points an empty use at a value and links it.
    static void Bind(TraceUse& use, TraceNode* user, TraceValue* value);
    static void Unbind(TraceUse& use);

private:
    TraceAllocator Alloc;
};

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
enum class BuiltinType : uint8_t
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
    virtual bool InferUnary(UnaryKind kind, TraceValue* operand, const TracerType*& result) = 0;
    virtual bool InferBinary(BinaryKind kind, TraceValue* left, TraceValue* right,
                             const TracerType*& result) = 0;
    virtual bool InferTypeOp(TypeOpSub sub, TraceValue* operand, const Traits* cls, uint32_t index,
                             const TracerType*& result) = 0;
    virtual ValueClass Classify(const TracerType* type) const = 0;
    virtual bool IsConstant(const TracerType* type) const = 0;
    // A constant's traits when it is a class object (for istypelate), else null.
    virtual const Traits* GetConstantClass(const TracerType* type) const = 0;
    // Whether a constant value is of the class (both known now); false when it cannot be said.
    virtual bool TestConstantType(const TracerType* value, const Traits* cls, bool& result) = 0;
    virtual const TracerType* GetConstInt(int32_t v) = 0;
    virtual const TracerType* GetConstBool(bool v) = 0;
    virtual const TracerType* GetUndefined() = 0;
    virtual const TracerType* GetNull() = 0;
    virtual const TracerType* GetNaN() = 0;
    virtual const TracerType* GetKilled() = 0; // yields to the other side at joins
    // Instance type of a class (never null when `notNull`).
    virtual const TracerType* GetClassType(const Traits* cls, bool notNull) = 0;
    // The type with the with-scope mark.
    virtual const TracerType* GetWithScopeType(const TracerType* type) = 0;
    virtual const TracerType* StripWithScope(const TracerType* type) = 0;
    // A pool constant for pushstring, pushint, pushuint, pushdouble and pushnamespace; null with a
    // refusal raised when the index is bad.
    virtual const TracerType* GetPoolConstant(uint8_t opcode, uint32_t index) = 0;

    // ---- coercion
    // The builtin class a conversion opcode targets (Boolean, int, uint, Number, String).
    virtual const Traits* GetConversionClass(ValueClass cls) = 0;
    // The value's class is the target or derives from it.
    virtual bool IsOfClass(const TracerType* type, const Traits* cls) = 0;
    virtual bool IsInterface(const Traits* cls) const = 0;
    // A constant converted now by the class's own coercion; null when that cannot be done.
    virtual const TracerType* FoldCoercion(const TracerType* type, const Traits* cls) = 0;

    // ---- the method and its file
    virtual bool ResolveClass(uint32_t multinameIndex, const Traits*& cls) = 0; // raises 1014
    virtual bool ResolveReturnType(const Traits*& cls) = 0;                     // null: any
    virtual bool HasXmlSupport() const = 0;
    virtual uint8_t GetMethodFlags() const = 0;
    virtual const Traits* GetActivationTraits() = 0;
    virtual const Traits* GetCatchTraits(uint32_t handlerIndex) = 0;
    virtual const TracerType* GetNewClassType(uint32_t classIndex) = 0;
    virtual const TracerType* GetBuiltinType(BuiltinType type) = 0; // never null
    virtual const TracerType* GetCallResultType(TraceValue* function) = 0;
    // The outermost saved scope as a constant when it is a class object or a script global; null
    // when the chain is empty or holds something else (`empty` says which).
    virtual const TracerType* GetOuterScopeConstant(bool& empty) = 0;
    virtual const TracerType* GetGlobalScopeType() = 0;
    virtual const TracerType* GetGlobalSlotType(uint32_t slot) = 0;
    virtual const TracerType* ApplyTypeConstant(TraceValue* factory, uint32_t argCount) = 0;
    // Run-time parts of a multiname: bit 0 a namespace, bit 1 a name.
    virtual uint8_t GetRuntimeParts(uint32_t multinameIndex) const = 0;

    // ---- blocks (the driver)
    virtual bool TraceConditionalBranch(TraceNode* branch, uint32_t target, uint32_t next) = 0;
    virtual bool MergeIntoSuccessor(uint32_t target) = 0;
    // Snapshots the traced state into a new edge of `from` to the block at the offset.
    virtual TraceEdge* LinkEdge(TraceNode* from, uint32_t target) = 0;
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
    TraceValue** pStack = nullptr;
    uint32_t StackTop = 0;
    TraceValue** pScope = nullptr;
    uint32_t ScopeTop = 0;
    TraceValue** pRegisters = nullptr;
    uint32_t RegisterCount = 0;
    TraceBlockNode* pBlock = nullptr;
    TraceNode* pEffect = nullptr; // the side-effect slot
    uint32_t Position = 0;        // offset of the opcode being translated
    uint32_t BlockEnd = 0;        // the block's end offset: peepholes never fuse across it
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
    bool FoldDoubleUnary(TraceValue* value, UnaryKind kind);
    // Coerces the value at `depth` below the top to the class.
    bool Coerce(uint32_t depth, const Traits* cls);
    bool TraceLocalIncrement(uint32_t& pos, uint32_t afterGet, uint32_t reg);

    // Stack helpers (checked by the services).
    bool Push(TraceValue* v);
    TraceValue* Pop();
    TraceValue* Peek(uint32_t depth = 0) const { return State.pStack[State.StackTop - 1 - depth]; }
    // Appends a node to the current block, with its side-effect link and exception edges.
    bool Append(TraceNode* node, Opcode generalOpcode);
    // A value taken off the stack and not consumed: its producer goes, or a pop consumes it.
    bool DiscardValue(TraceValue* v);
    // Drops one use of a value; its producer goes when nothing else needs it.
    void DropValue(TraceValue* v);
    static bool RemoveUnusedNode(TraceNode* node);

private:
    bool ReadU30(uint32_t& pos, uint32_t& v);
    ValueClass ClassOfConversion(const Traits* cls);
    bool TraceGenericProperty(uint8_t opcode, uint32_t& pos);
    bool PushConstant(const TracerType* type);
    bool MakeExceptionEdges(TraceNode* node);
    bool TraceSwitch(uint32_t& pos);
    bool TraceReturn(bool value);
    bool TraceRegister(RegisterKind kind, uint32_t reg);
    bool TraceSetLocal(uint32_t reg);
    bool TraceCall(NodeKind kind, uint8_t sub, uint32_t index, uint32_t argCount, uint32_t extraPops,
                   const TracerType* type, bool pushes);
    bool PopMultinameParts(uint32_t multiname, TraceValue*& ns, TraceValue*& name);

    NodeFactory& Factory;
    TraceServices& Services;
    TracedState& State;
    const uint8_t* pCode;
    uint32_t CodeLength;
};

} // namespace Lodestone::Fx::AS3
