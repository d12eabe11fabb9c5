#pragma once
// The tracer: turns one ABC method body into word code on the body's first call.
//
// Stages: the body is checked first (operands, targets, indices, header limits), then cut into basic
// blocks (code blocks) and every reachable block is traced symbolically: each ABC instruction is
// applied to traced registers, an operand stack and a scope stack whose entries are IR values, and
// becomes IR nodes in the block's IR block (a block node). Types are merged where control flow joins
// and re-propagated when a backward edge changes them; the IR is then emitted as word code.
//
// Ownership: everything made for one translation (code blocks, nodes, values, types, arrays) comes
// from the tracer's arena and dies with the tracer; only the word code, the handler entries, the
// exception-type records and the objects the word code refers to outlive it.
// Errors: a refusal raises a VerifyError (ReferenceError for a type that cannot be resolved) in the
// machine and leaves the body without word code and needing tracing; the file's exception-type
// records are cut back to their count before the translation. The id, offset and reason of the last
// refusal are kept per thread for tests and tools. Operations answer false once an error is pending.
// Threading: the movie's script thread; the walk generations are per thread.
//
// Files: Tracer.cpp (driver, block entry and joins), TracerBlocks.cpp (blocks, orders), TracerVerify.cpp
// (checks), TracerTranslate.cpp and TracerPropertyOps.cpp (opcodes, nodes in TracerNodes.h),
// TracerTypes.cpp (types, TracerTypes.h), TracerEmit.cpp (word code).
#include "fx/as3/vm/VMAbcFile.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx::AS3
{

class CallFrame;
class ClassTraits;
class InstanceTraits;
class Traits;

// Bump allocation for one translation. Chunks grow geometrically from a first size the owner may set
// from what it is about to translate; a request larger than half a chunk gets a chunk of its own, so
// the arena stays within a small factor of what was asked for.
class TracerArena
{
public:
    explicit TracerArena(MemoryHeap* heap) : pHeap(heap) {}
    TracerArena(const TracerArena&) = delete;
    TracerArena& operator=(const TracerArena&) = delete;
    ~TracerArena();

    // The size of the first chunk (before anything is allocated; clamped to [4 KB, 1 MB]).
    void SetFirstChunkSize(std::size_t size);
    // A slot that keeps chunks of this heap between translations (a chain, SpareTotal bytes at most):
    // the arena takes a chunk from it whenever it needs one that fits and leaves its own behind, so a
    // run of bodies makes no heap calls and touches no fresh pages. The slot's owner empties it with
    // ReleaseSpares.
    void UseSpareSlot(void** slot) { pSpareSlot = slot; }
    static void ReleaseSpares(MemoryHeap* heap, void*& slot);
    static constexpr std::size_t SpareLimit = 1024 * 1024; // a larger chunk goes back to the heap
    static constexpr std::size_t SpareTotal = 2 * 1024 * 1024;

    // Zeroed memory; null when the heap refuses.
    void* Alloc(std::size_t size, std::size_t align = 8)
    {
        void* p = AllocRaw(size, align);
        if (p) std::memset(p, 0, size);
        return p;
    }
    // Memory the caller writes whole.
    void* AllocRaw(std::size_t size, std::size_t align = 8)
    {
        uint8_t* p = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(pCur) + (align - 1)) &
                                                ~uintptr_t(align - 1));
        if (pCur && p <= pEnd && size <= std::size_t(pEnd - p))
        {
            pCur = p + size;
            return p;
        }
        return AllocSlow(size, align);
    }
    template <class T, class... A>
    T* New(A&&... args)
    {
        void* p = Alloc(sizeof(T), alignof(T));
        return p ? new (p) T(std::forward<A>(args)...) : nullptr;
    }
    // Value-initialised elements (objects in the arena are never destroyed: keep them trivial).
    template <class T>
    T* NewArray(uint64_t count)
    {
        if (count > (uint64_t(1) << 40) / sizeof(T)) return nullptr;
        void* p = AllocRaw(count ? std::size_t(count) * sizeof(T) : 1, alignof(T));
        if (!p) return nullptr;
        T* items = static_cast<T*>(p);
        for (uint64_t i = 0; i < count; ++i)
            new (items + i) T();
        return items;
    }

    uint64_t GetBytesReserved() const { return Reserved; }
    // Chunks taken from the heap (a spare one is no heap call).
    uint32_t GetChunkCount() const { return ChunkCount; }

private:
    struct Chunk
    {
        Chunk* pNext;
        std::size_t Size;
    };
    uint8_t* NewChunk(std::size_t size);
    // The largest spare of at least size bytes, unlinked from the slot and made the arena's; null
    // when none fits.
    Chunk* TakeSpare(std::size_t size);
    void* AllocSlow(std::size_t size, std::size_t align);

    MemoryHeap* pHeap;
    void** pSpareSlot = nullptr;
    Chunk* pChunks = nullptr;
    uint8_t* pCur = nullptr;
    uint8_t* pEnd = nullptr;
    std::size_t NextChunkSize = 16 * 1024;
    uint64_t Reserved = 0;
    uint32_t ChunkCount = 0;
};

// A growable stack in the arena (outgrown arrays stay in the arena): the block walks use it instead of
// recursion, so deep graphs cannot exhaust the native stack.
template <class T>
class ArenaStack
{
public:
    explicit ArenaStack(TracerArena& arena) : Arena(arena) {}
    [[nodiscard]] bool Push(const T& item)
    {
        if (Size == Capacity && !Grow()) return false;
        pItems[Size++] = item;
        return true;
    }
    // Room for count items at once, so a walk whose bound is known leaves no outgrown arrays behind.
    [[nodiscard]] bool Reserve(uint64_t count) { return count <= Capacity || Grow(count); }
    T Pop() { return pItems[--Size]; }
    T& Top() { return pItems[Size - 1]; }
    bool IsEmpty() const { return Size == 0; }
    uint64_t GetSize() const { return Size; }
    T& operator[](uint64_t i) { return pItems[i]; }
    void Clear() { Size = 0; }

private:
    bool Grow(uint64_t least = 0)
    {
        uint64_t capacity = Capacity ? Capacity * 2 : 64;
        if (capacity < least) capacity = least;
        T* items = Arena.NewArray<T>(capacity);
        if (!items) return false;
        for (uint64_t i = 0; i < Size; ++i)
            items[i] = pItems[i];
        pItems = items;
        Capacity = capacity;
        return true;
    }

    TracerArena& Arena;
    T* pItems = nullptr;
    uint64_t Size = 0;
    uint64_t Capacity = 0;
};

// The ABC form of an opcode: its u30 operand count (-1: no such opcode) and what each operand indexes.
// Branches, lookupswitch, pushbyte and debug are read specially whatever the count says.
enum AbcOperandKind : uint8_t
{
    AbcOperand_Plain,
    AbcOperand_String,
    AbcOperand_Int,
    AbcOperand_UInt,
    AbcOperand_Double,
    AbcOperand_Namespace,
    AbcOperand_Multiname,
    AbcOperand_Method,
    AbcOperand_Class,
    AbcOperand_Exception,
    AbcOperand_Register,
};

struct AbcOpcodeInfo
{
    int8_t U30Count = -1;
    AbcOperandKind Operands[2] = {AbcOperand_Plain, AbcOperand_Plain};
};

const AbcOpcodeInfo& GetAbcOpcodeInfo(uint8_t opcode);

// A u30 operand of the code as AbcFileReader::ReadU30At reads it; the one-byte form, by far the most
// common, without the call.
inline uint32_t ReadCodeU30(const uint8_t* code, std::size_t size, std::size_t* pos)
{
    if (*pos < size && code[*pos] < 0x80) return code[(*pos)++];
    return AbcFileReader::ReadU30At(code, size, pos);
}

// Why a body was refused: the error id, the ABC offset it concerns and a short reason.
struct TracerRefusal
{
    int32_t Id = 0;
    uint32_t Offset = 0;
    const char* Reason = "";
};

class Tracer
{
public:
    // ---- IR records (the core ones live here; the other node kinds and the node factory are in
    // TracerNodes.h, the type entries in TracerTypes.h)
    struct TypeEntry;
    class TypeTable;
    class NodeFactory;
    struct Node;
    struct IRValue;
    struct Use;
    struct Edge;
    struct BlockNode;
    struct CodeBlock;

    enum NodeKind : uint8_t
    {
        Node_Block = 1,
        Node_Constant = 2,
        Node_ScopeValue = 3,
        Node_Edge = 4,
        Node_Branch = 5,
        Node_Switch = 6,
        Node_TypeTestBranch = 7,
        Node_Call = 8,
        Node_PropertyCall = 9,
        Node_Find = 10,
        Node_ExceptionEdge = 11,
        Node_Statement = 12,
        Node_SlotStore = 13,
        Node_PropertyStore = 14,
        Node_Unary = 15,
        Node_Register = 16,
        Node_Binary = 17,
        Node_PropertyRead = 18,
        Node_TypeOp = 19,
        Node_Swap = 20,
        Node_HasNext2 = 21,
        Node_Dxns = 22,
        Node_Terminator = 23,
    };

    // Branch kinds of the conditional branches, in ABC order from iftrue; 2-5 the negated comparisons.
    enum BranchKind : uint8_t
    {
        Branch_IfTrue = 0,
        Branch_IfFalse = 1,
        Branch_IfNLt = 2,
        Branch_IfNLe = 3,
        Branch_IfNGt = 4,
        Branch_IfNGe = 5,
        Branch_IfEq = 6,
        Branch_IfNe = 7,
        Branch_IfLt = 8,
        Branch_IfLe = 9,
        Branch_IfGt = 10,
        Branch_IfGe = 11,
        Branch_IfStrictEq = 12,
        Branch_IfStrictNe = 13,
    };
    static uint8_t BranchOpcodeOfCondition(uint32_t kind);

    // The groups of a traced state, in the order a block entry builds them.
    enum SlotGroup : uint8_t
    {
        Slot_SideEffect,
        Slot_Register,
        Slot_Stack,
        Slot_Scope,
    };

    Tracer(MemoryHeap* heap, CallFrame& frame, MethodBodyInfo& body);
    ~Tracer();
    Tracer(const Tracer&) = delete;
    Tracer& operator=(const Tracer&) = delete;

    // The whole translation. True when the body got word code (needs tracing cleared); false with an
    // exception pending and the body's word code emptied, or, with nothing pending and nothing
    // written, when NeedsUnboundRetrace says the body must be translated again without bindings.
    bool TraceMethodBody();

    // An access bound to a receiver's type saw that type change to one the binding does not hold
    // for (a back edge brought another value): the slot or method index would be used on the wrong
    // object. The body is then translated again with every access by name.
    bool NeedsUnboundRetrace() const { return StaleBinding && !Unbound; }
    void MarkStaleBinding() { StaleBinding = true; }
    void SetUnbound() { Unbound = true; }
    bool IsUnbound() const { return Unbound; }

    MemoryHeap* GetHeap() const { return pHeap; }
    CallFrame& GetFrame() const { return Frame; }
    MethodBodyInfo& GetBody() const { return Body; }
    VMAbcFile& GetFile() const { return *pFile; }
    VM& GetVM() const { return pFile->GetVM(); }
    TracerArena& GetArena() { return Arena; }
    void* ArenaAlloc(std::size_t size, std::size_t align = 8) { return Arena.Alloc(size, align); }

    // A stand-in for the whole translation, for tests of what surrounds the tracer (null: the real one).
    using TraceOverride = bool (*)(Tracer& tracer);
    static void SetTraceOverride(TraceOverride override);

    // The refusal of the last failed translation on this thread (Id 0 when it did not fail by a check).
    static const TracerRefusal& GetLastRefusal();
    static void ClearLastRefusal();

    // ---- verification (TracerVerify.cpp). Each raises the error, notes the refusal and answers false.
    bool Refuse(int32_t id, uint32_t offset, const char* reason);
    bool Refuse(int32_t id, const char* reason) { return Refuse(id, CurrentOffset, reason); }
    // Checks of the body before anything is traced: header limits, instruction bounds, targets, exception
    // ranges, registers and pool indices.
    bool VerifyBody();
    // While tracing, before the traced state changes:
    bool CheckPop(uint32_t count) { return count <= StackDepth || Refuse(1024, "stack underflow"); }
    bool CheckPush(uint32_t count)
    {
        return uint64_t(StackDepth) + count <= MaxStack || Refuse(1023, "stack overflow");
    }
    bool CheckScopePush() { return ScopeDepth < MaxScopeDepth || Refuse(1017, "scope stack overflow"); }
    bool CheckScopePop(uint32_t count = 1)
    {
        return count <= ScopeDepth || Refuse(1018, "scope stack underflow");
    }
    // getscopeobject: the index must name a traced scope entry.
    bool CheckScopeIndex(uint32_t index)
    {
        return index < ScopeDepth || Refuse(1019, "scope index out of range");
    }
    bool CheckRegister(uint32_t index) { return index < LocalCount || Refuse(1025, "register out of range"); }

    // ---- traced state (valid while a block is traced)
    IRValue* Pop() { return pStack[--StackDepth]; }
    void Push(IRValue* value) { pStack[StackDepth++] = value; }
    IRValue*& Peek(uint32_t below = 0) { return pStack[StackDepth - 1 - below]; }
    IRValue* PopScope() { return pScope[--ScopeDepth]; }
    void PushScope(IRValue* value) { pScope[ScopeDepth++] = value; }
    // Appends a node to the current block's list.
    void AppendNode(Node* node);
    static void UnlinkNode(Node* node);

    // ---- blocks (TracerBlocks.cpp)
    // The block starting at offset, made when missing (null when memory ran out); with attach it gets
    // the handler targets of the ranges covering it.
    CodeBlock* GetBlockAt(uint64_t offset, bool attach = true);
    // The block that starts exactly at offset, or null.
    CodeBlock* FindBlockAt(uint64_t offset) const;
    CodeBlock* GetFirstBlock() const { return pFirstBlock; }
    CodeBlock* GetCurrentBlock() const { return pCurrentBlock; }
    BlockNode* GetCurrentNode() const { return pCurrentNode; }
    BlockNode* GetExitBlock() const { return pExitBlock; }
    bool RegisterExceptionHandlers();
    bool DiscoverBlocks();
    // The offset-sorted block list, from the offset index.
    bool LinkBlockList();
    void SkipUnreachableCode(uint64_t& position, CodeBlock* block);
    uint8_t SkipInstruction(uint64_t& position) const;
    bool AttachHandlers(CodeBlock* block);
    // One expected incoming edge of block will never be linked; false when re-propagation failed.
    bool DropPredecessor(CodeBlock* block);
    // The trace order list (reverse post-order from the first block, handlers before successors).
    bool OrderBlocks();
    CodeBlock* GetFirstInOrder() const { return pOrderFirst; }
    // The emission order of the IR blocks; false when memory ran out.
    bool OrderBlocksForEmission();
    BlockNode* const* GetEmissionOrder() const { return pEmitOrder; }
    uint32_t GetEmissionCount() const { return EmitCount; }

    // ---- driver and joins (Tracer.cpp)
    bool TraceBlock(CodeBlock* block);
    bool EnterBlock();
    // Appends an edge recording the traced state into successor; false when re-propagation failed.
    bool MergeIntoSuccessor(CodeBlock* successor) { return LinkEdge(successor) != nullptr; }
    // append: the edge goes into the current block's list (a switch keeps its edges itself).
    Edge* LinkEdge(CodeBlock* successor, bool append = true);
    // A conditional branch of the current block: operands on the traced stack (one for kinds 0-1, two
    // otherwise). Appends the branch node followed by its taken edge and its fall-through edge, or
    // decides it now on constant operands.
    bool TraceConditionalBranch(uint32_t kind, CodeBlock* taken, CodeBlock* fallThrough);
    // An exception edge of the instruction being traced into every handler of the current block.
    bool LinkExceptionEdges();

    // ---- block-entry values (Tracer.cpp)
    static Use& EdgeSlot(Edge* edge, SlotGroup group, uint32_t i);
    static void AddUse(Use& use, Node* user, IRValue* value);
    static void UnlinkUse(Use& use);
    // Moves every use of value to other (none: the uses are unlinked).
    static void MoveUses(IRValue* value, IRValue* other);
    static bool HasOneUse(const IRValue* value);
    bool ValueAgreesWithType(IRValue* value, const TypeEntry* type);

    // ---- translation (TracerServices.cpp, over the block translator of TracerNodes.h). position is
    // at the opcode byte and moves past the instruction.
    bool InitNodes();
    void ReleaseServices();
    // One instruction, the property forms tried first; false with the refusal raised.
    bool TraceInstruction(uint8_t opcode, uint64_t& position);
    // A block node with parameter arrays of the given sizes (all 0: the exit block), made on demand.
    BlockNode* NewBlockNode(CodeBlock* block, uint32_t registers, uint32_t stack, uint32_t scope);
    // The node's parameters of one group (not the side effect), made on first use; null when memory ran
    // out.
    IRValue* GetBlockParams(BlockNode* node, SlotGroup group);
    Edge* NewEdge(BlockNode* target, uint32_t registers, uint32_t stack, uint32_t scope, bool exceptionEdge);
    Node* NewBranchNode(uint32_t kind, IRValue* a, IRValue* b);
    // When value is the single-use result of a `not`, removes that node and answers its operand.
    IRValue* TakeNotOperand(IRValue* value);
    // When value is the single-use result of an `istype`, removes that node, answers the tested value
    // and its class.
    IRValue* TakeIsTypeOperand(IRValue* value, ClassTraits*& cls);
    Node* NewTypeTestBranch(IRValue* tested, ClassTraits* cls);
    IRValue* NewConstantValue(const Value& value);
    IRValue* NewNullConstantValue(InstanceTraits* traits);
    // The value of a new coercion or cast node (kind 19), not linked into a list.
    IRValue* NewTypeNodeValue(uint32_t subKind, IRValue* value, ClassTraits* cls, uint32_t index);

    // ---- services of TracerTypes.h (49c)
    bool InitTypes();
    const TypeEntry* GetUnassignedType();
    const TypeEntry* GetNoInfoType();
    const TypeEntry* GetAnyType(bool notNull = false);
    const TypeEntry* GetInstanceType(ClassTraits* cls, bool notNull);
    const TypeEntry* GetTraitsType(Traits* traits, bool notNull);
    const TypeEntry* GetConstValueType(const Value& value);
    // Null with 1068 pending when with-scope marks disagree.
    const TypeEntry* MergeTypes(const TypeEntry* a, const TypeEntry* b);
    const TypeEntry* WidenType(const TypeEntry* type);
    bool IsConstantType(const TypeEntry* type);
    // 1 or 0 when the constant operands decide the branch kind, -1 otherwise.
    int EvaluateConstantBranch(uint32_t kind, const TypeEntry* a, const TypeEntry* b);
    bool PropagateTypes(BlockNode* block);
    // Emission of the ordered blocks with the branches patched, then the handler table (it holds word
    // ranges, so it is built once the branches are).
    bool EmitBlocks(BlockNode* const* order, uint32_t count);

    // ---- members
    MemoryHeap* pHeap;
    CallFrame& Frame;
    MethodBodyInfo& Body;
    VMAbcFile* pFile;
    TracerArena Arena;
    bool Done = false;
    bool StaleBinding = false;
    bool Unbound = false;

    const uint8_t* pCode = nullptr;
    uint64_t CodeLength = 0;
    uint32_t CurrentOffset = 0;
    uint32_t ExceptionCount = 0;
    uint32_t ExceptionsPos = 0;              // position of the first exception_info in the ABC block
    AbcExceptionInfo* pExceptions = nullptr; // the body's exception_info entries (VerifyBody reads them)
    uint32_t MethodIndex = 0;
    uint32_t HeaderMaxStack = 0, HeaderLocalCount = 0, InitScopeDepth = 0, HeaderMaxScopeDepth = 0;
    uint32_t LocalCount = 0, MaxStack = 0, MaxScopeDepth = 0;
    uint32_t ExceptionTypesBefore = 0; // the file's record count before this translation
    bool HeaderOk = false;

    // Per code offset: bit 0 an instruction starts here (filled by VerifyBody).
    uint8_t* pOffsetFlags = nullptr;
    // On an instruction start: a branch or switch whose target is no instruction start (refused when
    // reached; compilers leave such jumps in dead code).
    static constexpr uint8_t OffsetBadTarget = 2;
    // Per code offset: the block starting there (the offset index beside the sorted list).
    CodeBlock** pBlockAt = nullptr;
    CodeBlock* pFirstBlock = nullptr;
    uint32_t BlockCount = 0;
    CodeBlock* pOrderFirst = nullptr;
    CodeBlock* pOrderLast = nullptr;
    BlockNode** pEmitOrder = nullptr;
    uint32_t EmitCount = 0;

    TypeTable* pTypes = nullptr;
    NodeFactory* pNodes = nullptr;
    void* pServices = nullptr; // the translator's services (TracerServices.cpp)
    BlockNode* pExitBlock = nullptr;

    CodeBlock* pCurrentBlock = nullptr;
    BlockNode* pCurrentNode = nullptr;
    IRValue** pRegs = nullptr;
    IRValue** pStack = nullptr;
    IRValue** pScope = nullptr;
    uint32_t RegCount = 0, StackDepth = 0, ScopeDepth = 0;
    uint32_t MaxStackReached = 0, MaxScopeReached = 0;
    IRValue* pSideEffect = nullptr;
    uint8_t LastOpcode = 0;
    // Fixed values.
    IRValue* pKilled = nullptr;
    IRValue* pUndefined = nullptr;
    IRValue* pArguments = nullptr;
    IRValue* pGlobal = nullptr;
    IRValue* pThis = nullptr;

    // The entry block and the traced state before the first instruction.
    bool SetUpInitialState();

private:
    bool SetUpEntryState(CodeBlock* block);
    bool IsArgumentsRead();
    // Whether an instruction of the block writes register 0; whether scope 0 is register 0's
    // value wherever the code reads it.
    bool WritesThis() const;
    bool ScopeZeroIsThis() const;
    // Rewrites the written word code's calls of this's own methods to take this uncounted.
    bool LendThisToCalls(bool scopeZeroIsThis);
    bool MergeGroup(BlockNode* node, SlotGroup group, uint32_t count, IRValue** traced, bool widen);
    void Fail();
};

// ---- core IR records

// Every node opens with its list links and a kind word (kind in bits 0-4, walk generation above).
// An unlinked node has both links at Unlinked().
struct Tracer::Node
{
    Node* pPrev = Unlinked();
    Node* pNext = Unlinked();
    uint32_t KindWord = 0;
    uint32_t Sub = 0; // sub-kind, free for the node kinds

    explicit Node(uint32_t kind) : KindWord(kind) {}
    uint32_t GetKind() const { return KindWord & 31; }
    bool IsLinked() const { return pPrev != Unlinked(); }
    static Node* Unlinked() { return reinterpret_cast<Node*>(~uintptr_t(0)); }
};

struct Tracer::IRValue
{
    Node* pProducer = nullptr;
    const TypeEntry* pType = nullptr;
    Use* pFirstUse = nullptr;
    Use* pLastUse = nullptr;
};

struct Tracer::Use
{
    Use* pPrev = nullptr;
    Use* pNext = nullptr;
    Node* pUser = nullptr;
    IRValue* pValue = nullptr; // null: unlinked or nothing passed
};

// An edge into a block (kind 4) or an exception edge into a handler (kind 11): what the predecessor
// passes, slot by slot. Exception edges carry the side effect and the registers only.
struct Tracer::Edge : Tracer::Node
{
    explicit Edge(uint32_t kind) : Node(kind) {}
    BlockNode* pTarget = nullptr;
    Edge* pNextIncoming = nullptr;
    Edge* pPrevExceptionEdge = nullptr; // kind 11: the previous exception edge of the same instruction
    uint32_t RegisterCount = 0, StackCount = 0, ScopeCount = 0;
    Use SideEffect;
    Use* pRegisters = nullptr;
    Use* pStack = nullptr;
    Use* pScope = nullptr;
};

// The IR block of a code block (kind 1). Its parameters are the entry values of every slot.
struct Tracer::BlockNode : Tracer::Node
{
    BlockNode() : Node(Node_Block) {}
    CodeBlock* pCode = nullptr; // null for the exit block
    Node* pFirst = nullptr;
    Node* pLast = nullptr;
    Edge* pFirstIncoming = nullptr;
    Edge* pLastIncoming = nullptr;
    uint32_t IncomingCount = 0;
    uint32_t LinkedEdges = 0;                                   // non-exception edges linked so far
    uint32_t RegisterCount = 0, StackCount = 0, ScopeCount = 0; // parameter array sizes
    uint32_t EntryStack = 0, EntryScope = 0;                    // depths on entry
    bool Entered = false;
    uint32_t HandlerCount = 0;
    BlockNode** pHandlers = nullptr;
    IRValue SideEffect;
    IRValue* pRegisters = nullptr; // null until a join needs them (Tracer::GetBlockParams)
    IRValue* pStack = nullptr;
    IRValue* pScope = nullptr;
};

// A basic block of the ABC code.
struct Tracer::CodeBlock
{
    enum : uint32_t
    {
        Flag_TryStart = 0x02,
        Flag_Handler = 0x04,
    };
    CodeBlock* pPrev = nullptr;
    CodeBlock* pNext = nullptr;
    uint32_t OrderMark = 0; // bit 0 entered for tracing; bits 2-31 generation of the last order walk
    uint32_t Flags = 0;
    int32_t PredecessorCount = 0;
    uint32_t SuccessorCount = 0;
    uint32_t HandlerCount = 0;
    uint32_t ExceptionType = 0;
    bool InOrder = false;
    CodeBlock** pSuccessors = nullptr;
    CodeBlock** pHandlers = nullptr;
    uint32_t StartOffset = 0; // code lengths are u30
    uint32_t EndOffset = 0;
    BlockNode* pNode = nullptr;
    CodeBlock* pOrderPrev = nullptr;
    CodeBlock* pOrderNext = nullptr;
    bool IsHandler() const { return Flags & Flag_Handler; }
};

} // namespace Lodestone::Fx::AS3
