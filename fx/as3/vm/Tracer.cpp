/*
 * Translates one method body from AVM2 bytecode into the machine's word code. The constructor
 * reads the body header, then TraceMethodBody verifies the code, splits it into blocks and walks
 * them in order, simulating registers, operand stack and scope stack. Those arrays hold the values
 * current at the point being traced; LinkEdge copies them into edges, and EnterBlock merges the
 * edges back into the arrays when the target is traced. After emission a last pass rewrites some
 * pushes of register 0 so that calls borrow the receiver. Nodes, edges and values live in the
 * arena, so they go with the tracer, and a refusal leaves a pending verify error.
 */
#include "fx/as3/vm/Tracer.h"

#include "fx/as3/vm/CallFrame.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/TracerTypes.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/WordCode.h"
#include "fx/as3/vm/WordCodeValidator.h"
#include "kernel/MemoryHeap.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{
#ifdef NDEBUG
// Being a constant and not an #if around the check, it lets the validation in TraceMethodBody
// compile in both kinds of build, while it runs only where assertions do.
constexpr bool CheckTranslatedCode = false;
#else
constexpr bool CheckTranslatedCode = true;
#endif
} // namespace

// ---- arena

TracerArena::~TracerArena()
{
    // The chunks already in the spare list count against SpareTotal, so the limit covers what
    // earlier arenas left there as well as what this one adds.
    std::size_t held = 0;
    if (pSpareSlot)
        for (auto* c = static_cast<Chunk*>(*pSpareSlot); c; c = c->pNext)
            held += c->Size;
    while (pChunks)
    {
        // Read before the chunk is relinked or freed, since either step destroys the link to the
        // rest of the list.
        Chunk* next = pChunks->pNext;
        // A chunk goes to the spare list only if it is no larger than SpareLimit and the list's
        // total stays within SpareTotal. The next arena given the same slot can take it from
        // there; other chunks go back to the heap.
        if (pSpareSlot && pChunks->Size <= SpareLimit && held + pChunks->Size <= SpareTotal)
        {
            held += pChunks->Size;
            pChunks->pNext = static_cast<Chunk*>(*pSpareSlot);
            *pSpareSlot = pChunks;
        }
        else
            pHeap->Free(pChunks);
        pChunks = next;
    }
}

// Frees the list that arenas left behind in slot. The heap must be the one the chunks were
// allocated from. The slot is emptied before the first chunk is freed, so it never points at freed
// memory.
void TracerArena::ReleaseSpares(MemoryHeap* heap, void*& slot)
{
    auto* c = static_cast<Chunk*>(slot);
    slot = nullptr;
    while (c)
    {
        Chunk* next = c->pNext;
        heap->Free(c);
        c = next;
    }
}

namespace
{
// Every chunk starts with its link and size, and the usable bytes begin 16 bytes in. As chunks are
// allocated on 16-byte boundaries, the first usable byte is on such a boundary too.
constexpr std::size_t ChunkHeader = 16;

// Rounds up to the next multiple of align, which must be a power of two for the mask to work:
// 0x1009 with align 8 becomes 0x1010, and 0x1010 stays as it is.
uint8_t* AlignUp(uint8_t* p, std::size_t align)
{
    return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + (align - 1)) & ~uintptr_t(align - 1));
}
} // namespace

// The size includes the header, so a caller adds ChunkHeader to what it needs. The chunk joins the
// arena's list at once, which is what gets it released by the destructor. Null means the heap had
// no room, and nothing has changed then.
uint8_t* TracerArena::NewChunk(std::size_t size)
{
    auto* chunk = static_cast<Chunk*>(pHeap->Alloc(size, 16));
    if (!chunk) return nullptr;
    chunk->pNext = pChunks;
    chunk->Size = size;
    pChunks = chunk;
    Reserved += size;
    ++ChunkCount;
    return reinterpret_cast<uint8_t*>(chunk) + ChunkHeader;
}

// Takes the largest spare that can hold size bytes, header included, or null. The walk keeps a
// pointer to the link and not to the chunk, so the chosen one can be cut out without a second
// search. Once on the arena's own list it is released or kept again like a new chunk.
TracerArena::Chunk* TracerArena::TakeSpare(std::size_t size)
{
    if (!pSpareSlot) return nullptr;
    Chunk** best = nullptr;
    for (auto** at = reinterpret_cast<Chunk**>(pSpareSlot); *at; at = &(*at)->pNext)
        if ((*at)->Size >= size && (!best || (*at)->Size > (*best)->Size)) best = at;
    if (!best) return nullptr;
    Chunk* chunk = *best;
    *best = chunk->pNext;
    chunk->pNext = pChunks;
    pChunks = chunk;
    Reserved += chunk->Size;
    return chunk;
}

// Works only before the first chunk exists; later calls do nothing. The size is held between 4 KiB
// and 1 MiB and rounded up to a multiple of 16: 1000 gives 4096, 5000 gives 5008.
void TracerArena::SetFirstChunkSize(std::size_t size)
{
    if (pChunks) return;
    constexpr std::size_t Min = 4 * 1024, Max = 1024 * 1024;
    NextChunkSize = size < Min ? Min : size > Max ? Max : (size + 15) & ~std::size_t(15);
}

void* TracerArena::AllocSlow(std::size_t size, std::size_t align)
{
    // The cap keeps the sums of size, alignment and header below from wrapping around.
    if (size > (std::size_t(1) << 40)) return nullptr;
    // With a NextChunkSize of 4096, a request of 3000 bytes aligned to 16 is over the half of
    // 2048, so it gets a chunk of 16 + 3000 + 16 = 3032 bytes. Adding the whole alignment leaves
    // room for AlignUp to move the start.
    if (size + align > NextChunkSize / 2)
    {
        // A large request gets a chunk of its own and the open chunk stays open: a big body does
        // not leave half-empty chunks behind.
        Chunk* spare = TakeSpare(ChunkHeader + size + align);
        uint8_t* base =
            spare ? reinterpret_cast<uint8_t*>(spare) + ChunkHeader : NewChunk(ChunkHeader + size + align);
        return base ? AlignUp(base, align) : nullptr;
    }
    uint8_t* base = nullptr;
    // A spare need only fit this request, so it may be smaller than NextChunkSize; pEnd therefore
    // comes from the spare's own size. What was left of the previously open chunk is not used
    // again.
    if (Chunk* spare = TakeSpare(ChunkHeader + size + align))
    {
        base = reinterpret_cast<uint8_t*>(spare) + ChunkHeader;
        pEnd = reinterpret_cast<uint8_t*>(spare) + spare->Size;
    }
    else
    {
        base = NewChunk(NextChunkSize);
        if (!base) return nullptr;
        pEnd = base - ChunkHeader + NextChunkSize;
    }
    // Each newly opened chunk doubles the next one until 1 MiB is reached, so a long body needs
    // few heap calls. The test comes before the doubling, so 600 KiB still becomes 1200 KiB and
    // then stays there.
    if (NextChunkSize < 1024 * 1024) NextChunkSize *= 2;
    uint8_t* p = AlignUp(base, align);
    pCur = p + size;
    return p;
}

// ---- refusals

namespace
{
thread_local TracerRefusal LastRefusal;
Tracer::TraceOverride Override = nullptr;
} // namespace

void Tracer::SetTraceOverride(TraceOverride override)
{
    Override = override;
}

const TracerRefusal& Tracer::GetLastRefusal()
{
    return LastRefusal;
}

void Tracer::ClearLastRefusal()
{
    LastRefusal = TracerRefusal();
}

// Returns false in every case, so that callers can report and leave in one statement. The first
// error wins: with an exception already pending, neither it nor LastRefusal is replaced, and the
// failure that started the unwinding is the one reported.
bool Tracer::Refuse(int32_t id, uint32_t offset, const char* reason)
{
    VM& vm = GetVM();
    if (!vm.IsException())
    {
        LastRefusal = TracerRefusal{id, offset, reason};
        vm.ThrowVerifyError(FormatErrorText(id, vm));
    }
    return false;
}

// ---- construction

Tracer::Tracer(MemoryHeap* heap, CallFrame& frame, MethodBodyInfo& body)
    : pHeap(heap), Frame(frame), Body(body), pFile(frame.GetFile()), Arena(heap)
{
    // Each early return leaves before HeaderOk is set at the end, so a tracer without a file, with
    // a body index out of range or with a truncated header never gets that mark.
    if (!pFile) return;
    const AbcFile& abc = pFile->GetAbcFile();
    const int32_t bodyIndex = frame.GetBodyIndex();
    if (bodyIndex < 0 || uint32_t(bodyIndex) >= abc.MethodBodies.GetSize()) return;
    AbcFileReader reader = abc.GetReader(abc.MethodBodies[uint32_t(bodyIndex)]);
    MethodIndex = reader.ReadU30();
    HeaderMaxStack = reader.ReadU30();
    HeaderLocalCount = reader.ReadU30();
    InitScopeDepth = reader.ReadU30();
    HeaderMaxScopeDepth = reader.ReadU30();
    const uint32_t length = reader.ReadU30();
    const uint32_t codePos = reader.GetPosition();
    // The exception table follows the code bytes, so the reader jumps over them to reach it. The
    // error check comes after the count is read and before pCode is set, so a length running past
    // the data never yields a code pointer.
    reader.Skip(length);
    ExceptionCount = reader.ReadU30();
    ExceptionsPos = reader.GetPosition();
    if (reader.HasError()) return;
    pCode = abc.GetData() + codePos;
    CodeLength = length;
    // Bodies take a few kilobytes of fixed records and about 200 bytes per byte of code.
    Arena.SetFirstChunkSize(4096 + std::size_t(length) * 192);
    VM& vm = pFile->GetVM();
    // Spare chunks outlive this tracer in a slot owned by the machine, so only chunks from the
    // machine's own heap may go there. A tracer given another heap gets no slot and frees its
    // chunks to that heap.
    if (heap == vm.GetHeap()) Arena.UseSpareSlot(&vm.GetTracerSpareChunk());
    Body.LocalCount = HeaderLocalCount;
    Body.MaxScopeDepth = HeaderMaxScopeDepth;
    if (MethodIndex < abc.MethodInfos.GetSize())
    {
        AbcFileReader method = abc.GetReader(abc.MethodInfos[MethodIndex]);
        AbcMethodInfo info;
        if (method.ReadMethodInfoHead(&info))
        {
            Body.ParamCount = info.ParamCount;
            Body.MethodFlags = info.Flags;
        }
    }
    HeaderOk = true;
}

// The type table is ended by an explicit destructor call, which drops its references without
// freeing its memory.
Tracer::~Tracer()
{
    ReleaseServices();
    // The type table keeps references to the constants it met.
    if (pTypes) pTypes->~TypeTable();
}

uint8_t Tracer::BranchOpcodeOfCondition(uint32_t kind)
{
    // Indexed by branch kind, with the AVM2 opcodes as values: kind 0 is iftrue (0x11), kind 1
    // iffalse (0x12), kind 2 ifnlt (0x0c). The entries are single bytes, so sizeof is also their
    // count, and a kind past the end gives nop (0x02).
    static constexpr uint8_t Opcodes[] = {0x11, 0x12, 0x0c, 0x0d, 0x0e, 0x0f, 0x13,
                                          0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1a};
    return kind < sizeof(Opcodes) ? Opcodes[kind] : 0x02;
}

// ---- node lists

void Tracer::AppendNode(Node* node)
{
    BlockNode* block = pCurrentNode;
    node->pNext = nullptr;
    node->pPrev = block->pLast;
    if (block->pLast)
        block->pLast->pNext = node;
    else
        block->pFirst = node;
    block->pLast = node;
}

// A detached node carries the Unlinked mark in both links, as null already means the end of a
// list; a second call is thus harmless. The block's pFirst and pLast are not touched, so whoever
// removes a first or last node must move them beforehand, as TraceConditionalBranch does.
void Tracer::UnlinkNode(Node* node)
{
    if (!node->IsLinked()) return;
    if (node->pPrev) node->pPrev->pNext = node->pNext;
    if (node->pNext) node->pNext->pPrev = node->pPrev;
    node->pPrev = node->pNext = Node::Unlinked();
}

// ---- block parameters

Tracer::IRValue* Tracer::GetBlockParams(BlockNode* node, SlotGroup group)
{
    // The array is made on the first request, sized by the count stored in the node for that
    // group, and the reference writes it back into the node. Later calls return the same values,
    // so pointers to them stay good. Null means the arena ran out.
    IRValue*& params = group == Slot_Register ? node->pRegisters
                       : group == Slot_Stack  ? node->pStack
                                              : node->pScope;
    if (!params)
    {
        const uint32_t count = group == Slot_Register ? node->RegisterCount
                               : group == Slot_Stack  ? node->StackCount
                                                      : node->ScopeCount;
        params = Arena.NewArray<IRValue>(count);
    }
    return params;
}

// ---- uses

Tracer::Use& Tracer::EdgeSlot(Edge* edge, SlotGroup group, uint32_t i)
{
    switch (group)
    {
    case Slot_SideEffect:
        return edge->SideEffect;
    case Slot_Register:
        return edge->pRegisters[i];
    case Slot_Stack:
        return edge->pStack[i];
    default:
        return edge->pScope[i];
    }
}

// Appends the slot to the value's chain of uses, in the order the uses were made. The slot must
// not be on a chain already, because its links are overwritten. A null value records the user
// only, and UnlinkUse then has no chain to repair.
void Tracer::AddUse(Use& use, Node* user, IRValue* value)
{
    use.pUser = user;
    use.pValue = value;
    use.pNext = nullptr;
    use.pPrev = nullptr;
    if (!value) return;
    use.pPrev = value->pLastUse;
    if (value->pLastUse)
        value->pLastUse->pNext = &use;
    else
        value->pFirstUse = &use;
    value->pLastUse = &use;
}

void Tracer::UnlinkUse(Use& use)
{
    if (IRValue* value = use.pValue)
    {
        if (use.pPrev)
            use.pPrev->pNext = use.pNext;
        else
            value->pFirstUse = use.pNext;
        if (use.pNext)
            use.pNext->pPrev = use.pPrev;
        else
            value->pLastUse = use.pPrev;
    }
    use.pPrev = use.pNext = nullptr;
    use.pValue = nullptr;
}

void Tracer::MoveUses(IRValue* value, IRValue* other)
{
    // Each round takes the head off the chain until none is left, keeping the user of every slot.
    // With a null other the uses are only detached. The two values must differ: uses moved back to
    // the same value would keep its chain from ever emptying.
    while (Use* use = value->pFirstUse)
    {
        Node* user = use->pUser;
        UnlinkUse(*use);
        if (other) AddUse(*use, user, other);
    }
}

bool Tracer::HasOneUse(const IRValue* value)
{
    // Ends that meet in the same slot prove a single use without walking the chain. A node using
    // the value in two operands has two slots and so counts as two uses.
    return value->pFirstUse && value->pFirstUse == value->pLastUse;
}

// ---- the translation

void Tracer::Fail()
{
    VM& vm = GetVM();
    // A failure that set no exception is taken to be an allocation that returned null, since the
    // other refusals go through Refuse and leave one pending.
    if (!vm.IsException()) Refuse(1000, CurrentOffset, "out of memory");
    // Freed unless it is the lone word a body may keep.
    if (Body.Code.GetCapacity() > 1)
    {
        // Resizing to 0 may keep the memory, so the array is destroyed and built anew in place to
        // drop partly written code. The exception records added by this run are cut off as well,
        // leaving the file's table as it was before.
        Body.Code.~WordCodeArray();
        new (&Body.Code) WordCodeArray();
    }
    else
        Body.Code.Resize(0);
    pFile->TruncateExceptionTypes(ExceptionTypesBefore);
}

bool Tracer::SetUpInitialState()
{
    LocalCount = HeaderLocalCount;
    MaxStack = HeaderMaxStack;
    MaxScopeDepth = HeaderMaxScopeDepth;
    pRegs = Arena.NewArray<IRValue*>(LocalCount);
    pStack = Arena.NewArray<IRValue*>(MaxStack);
    pScope = Arena.NewArray<IRValue*>(MaxScopeDepth);
    // One entry more than there are code bytes, so that the offset just past the last instruction
    // can be looked up too.
    pBlockAt = Arena.NewArray<CodeBlock*>(CodeLength + 1);
    if (!pRegs || !pStack || !pScope || !pBlockAt || !InitTypes() || !InitNodes()) return false;
    pExitBlock = NewBlockNode(nullptr, 0, 0, 0);
    CodeBlock* first = pExitBlock ? GetBlockAt(0, false) : nullptr;
    if (!first) return false;
    BlockNode* node = first->pNode;
    pCurrentBlock = first;
    pCurrentNode = node;
    if (!GetBlockParams(node, Slot_Register) || !GetBlockParams(node, Slot_Stack) ||
        !GetBlockParams(node, Slot_Scope))
        return false;

    // The entry block's parameters are the initial state, so a backward edge into it merges with it.
    node->SideEffect.pProducer = node;
    node->SideEffect.pType = GetNoInfoType();
    pSideEffect = &node->SideEffect;
    for (uint32_t i = 0; i < LocalCount; ++i)
    {
        node->pRegisters[i].pProducer = node;
        node->pRegisters[i].pType = GetUnassignedType();
        pRegs[i] = &node->pRegisters[i];
    }
    // All MaxStack and MaxScopeDepth entries get a producer and a type, although both depths start
    // at 0: the entry block's parameters are then fully formed whatever is later asked of them.
    for (uint32_t i = 0; i < MaxStack; ++i)
    {
        node->pStack[i].pProducer = node;
        node->pStack[i].pType = GetNoInfoType();
    }
    for (uint32_t i = 0; i < MaxScopeDepth; ++i)
    {
        node->pScope[i].pProducer = node;
        node->pScope[i].pType = GetNoInfoType();
    }
    RegCount = LocalCount;
    StackDepth = ScopeDepth = 0;

    Object* global = Frame.GetGlobalObject();
    Traits* declaring = Frame.GetOriginationTraits();
    if (global) pGlobal = NewConstantValue(Value::ConstructObject(global));
    // `this` of a script's code is its global object, known now.
    if (global && declaring == &global->GetTraits())
        pRegs[0]->pType = pGlobal ? pGlobal->pType : nullptr;
    else
        pRegs[0]->pType = declaring ? GetTraitsType(declaring, true) : GetAnyType();
    if (!pRegs[0]->pType) return false;
    pThis = pRegs[0];

    const AbcFile& abc = pFile->GetAbcFile();
    AbcMethodInfo info;
    AbcFileReader method =
        abc.GetReader(MethodIndex < abc.MethodInfos.GetSize() ? abc.MethodInfos[MethodIndex] : 0);
    if (!method.ReadMethodInfoHead(&info)) return Refuse(1012, 0, "unreadable method info");
    AbcFileReader types = abc.GetReader(info.ParamTypesPos);
    // Register 0 is the receiver, so declared parameters occupy registers 1 to ParamCount. A
    // parameter whose multiname resolves to no class is typed as any. Failure to resolve is a
    // separate case and ends the set-up.
    for (uint32_t i = 1; i <= Body.ParamCount; ++i)
    {
        const uint32_t typeIndex = types.ReadU30();
        if (typeIndex >= abc.ConstPool.Multinames.GetSize())
            return Refuse(1032, 0, "parameter type out of range");
        ClassTraits* cls = nullptr;
        if (!pFile->ResolveMultiname(typeIndex, cls)) return false;
        pRegs[i]->pType = cls ? GetInstanceType(cls, false) : GetAnyType();
        if (!pRegs[i]->pType) return false;
    }
    if (Body.MethodFlags & (AbcMethod_NeedArguments | AbcMethod_NeedRest))
    {
        // The arguments or rest array comes straight after the parameters: with two of them in
        // registers 1 and 2 it is in register 3. The value is remembered in pArguments so that
        // IsArgumentsRead can later follow where it goes.
        const uint32_t r = Body.ParamCount + 1;
        Class* array = GetVM().GetArrayClass();
        pRegs[r]->pType = array ? GetInstanceType(&array->GetClassTraits(), true) : GetAnyType(true);
        if (!pRegs[r]->pType) return false;
        pArguments = pRegs[r];
    }
    pUndefined = NewConstantValue(Value());
    pKilled = Arena.New<IRValue>();
    if (!pUndefined || !pKilled) return false;
    pKilled->pType = GetNoInfoType();
    return true;
}

// Runs the whole translation once; a repeated call after success returns at once. False with an
// exception pending is a failed body, while false without one is also the answer when
// NeedsUnboundRetrace asks for another run. Callers must therefore check the exception before
// treating false as an error.
bool Tracer::TraceMethodBody()
{
    if (Done) return true;
    if (Override) return Override(*this);
    // A frame without a file has nothing to translate and no machine to report to.
    if (!pFile) return false;
    ClearLastRefusal();
    ExceptionTypesBefore = pFile->GetExceptionTypeCount();
    // Each step uses what the one before it left, and the chain stops at the first failure. The
    // exception type count is taken before it, because Fail and the retrace path cut the file's
    // table back to that count.
    bool ok = VerifyBody() && SetUpInitialState() && RegisterExceptionHandlers() && DiscoverBlocks() &&
              OrderBlocks();
    for (CodeBlock* block = ok ? pOrderFirst : nullptr; block; block = block->pOrderNext)
        if (!TraceBlock(block))
        {
            ok = false;
            break;
        }
    if (ok && NeedsUnboundRetrace() && !GetVM().IsException())
    {
        // Nothing is written yet: only the exception records this run added go.
        pFile->TruncateExceptionTypes(ExceptionTypesBefore);
        return false;
    }
    // No edge value is converted to its block parameter's type before emission: joins keep int and
    // Number apart, on first entry and on re-propagation alike, so a parameter's type covers
    // everything its edges pass. Merging them to Number instead would need a conversion on a back
    // edge whose value may gain further uses after the merge.
    //
    // Left out of the translation, each for want of a program it pays in (the thirteen speed
    // programs' word code has, of each shape, the count given): dropping values that a join passes
    // on and nothing reads (0: every loop ends its body with an empty operand stack); folding a
    // constant run-time name into the multiname, with its chained-name log line (0 of the 10
    // accesses by run-time name: all are computed names); constructing without the look-up a
    // block parameter's class taking no arguments, or a class-typed slot of known traits (0 of the
    // one general construct: its class comes from applytype).
    if (ok && !GetVM().IsException()) ok = OrderBlocksForEmission() && EmitBlocks(pEmitOrder, EmitCount);
    if (!ok || GetVM().IsException())
    {
        Fail();
        return false;
    }
    // KeepsThis is judged from the bytecode first and may still be cleared by LendThisToCalls,
    // which looks at the emitted words. That is why the flag is set before the call and not after
    // it.
    Body.KeepsThis = !WritesThis();
    if (!LendThisToCalls(Body.KeepsThis && ScopeZeroIsThis()))
    {
        Fail();
        return false;
    }
    if (CheckTranslatedCode)
    {
        // Builds with assertions check every body they write, so word code that could run off its
        // end or jump into an operand stops the tests that make it.
        WordCodeValidator check;
        if (!check.Validate(*pFile, Body))
        {
            std::fprintf(stderr, "word code of body %d fails validation at %llu: %s\n", int(Body.BodyIndex),
                         static_cast<unsigned long long>(check.GetPosition()), check.GetProblem());
            assert(!"translated word code fails validation");
        }
    }
    // Nothing reads the arguments or rest array: the frame push need not make it.
    if (pArguments && !IsArgumentsRead())
    {
        // Extra arguments stay allowed: only the array is no longer made.
        if (Body.MethodFlags & AbcMethod_NeedRest)
            Body.MethodFlags &= uint8_t(~AbcMethod_NeedRest);
        else
            Body.MethodFlags &= uint8_t(~AbcMethod_NeedArguments);
        Body.MethodFlags |= AbcMethod_IgnoreRest;
    }
    Body.NeedsTracing = 0;
    Done = true;
    return true;
}

// Scans the bytecode from start to end, reached or not, for an instruction that writes register 0.
// Apart from setlocal0 the register is an operand after the opcode: 63 00 is setlocal 0 and
// counts, 63 05 does not. hasnext2 names two registers, so both are checked.
bool Tracer::WritesThis() const
{
    constexpr uint8_t kill = 0x08, hasnext2 = 0x32, setlocal = 0x63, inclocal = 0x92, declocal = 0x94,
                      inclocalInt = 0xc2, declocalInt = 0xc3, setlocal0 = 0xd4;
    for (uint64_t pos = 0; pos < CodeLength;)
    {
        const uint64_t at = pos;
        const uint8_t op = SkipInstruction(pos);
        if (op == setlocal0) return true;
        if (op != kill && op != hasnext2 && op != setlocal && op != inclocal && op != declocal &&
            op != inclocalInt && op != declocalInt)
            continue;
        size_t p = size_t(at) + 1;
        if (ReadCodeU30(pCode, size_t(CodeLength), &p) == 0) return true;
        if (op == hasnext2 && ReadCodeU30(pCode, size_t(CodeLength), &p) == 0) return true;
    }
    return false;
}

bool Tracer::ScopeZeroIsThis() const
{
    // getlocal0, pushscope first (after debug records), never a popscope, no handler to reset
    // the scopes: with register 0 kept, scope 0 is this throughout.
    constexpr uint8_t getlocal0 = 0xd0, pushscope = 0x30, popscope = 0x1d;
    if (ExceptionCount) return false;
    uint64_t pos = 0;
    uint8_t op = 0;
    // When the loop ends, op is the first instruction that is not a debug record (0xef to 0xf1)
    // and pos is already behind it. For the bytes d0 30, op is getlocal0 and pCode[pos] is the
    // pushscope.
    do
        op = SkipInstruction(pos);
    while (pos < CodeLength && op >= 0xef && op <= 0xf1);
    if (op != getlocal0 || pos >= CodeLength || pCode[pos] != pushscope) return false;
    while (pos < CodeLength)
        if (SkipInstruction(pos) == popscope) return false;
    return true;
}

namespace
{
// What an instruction may do between a lent receiver's push and its call: neither raise, call nor
// write a register. Its pops and pushes; false for every other instruction.
bool LendableStep(Opcode op, unsigned& pops, unsigned& pushes)
{
    pops = pushes = 0;
    switch (op)
    {
    case Op_nop:
    case Op_label:
    case Op_debug:
    case Op_debugline:
    case Op_debugfile:
        return true;
    case Op_getlocal:
    case Op_getlocal0:
    case Op_getlocal1:
    case Op_getlocal2:
    case Op_getlocal3:
    case Op_pushnull:
    case Op_pushundefined:
    case Op_pushbyte:
    case Op_pushshort:
    case Op_pushtrue:
    case Op_pushfalse:
    case Op_pushnan:
    case Op_pushstring:
    case Op_pushint:
    case Op_pushuint:
    case Op_pushdouble:
        pushes = 1;
        return true;
    // Only the typed forms are listed. The generic add may run a script's valueOf or toString to
    // convert an operand, and that would be a call in the middle of the run.
    case Op_add_int:
    case Op_subtract_int:
    case Op_multiply_int:
    case Op_add_num:
    case Op_subtract_num:
    case Op_multiply_num:
    case Op_divide_num:
        pops = 2;
        pushes = 1;
        return true;
    case Op_negate_int:
    case Op_negate_num:
    case Op_increment_int:
    case Op_decrement_int:
    case Op_increment_num:
    case Op_decrement_num:
    case Op_not_bool:
        pops = pushes = 1;
        return true;
    default:
        return false;
    }
}

// Whether an instruction of the word code writes register 0.
bool WordCodeWritesThis(const uint64_t* code, uint64_t size)
{
    for (uint64_t pos = 0; pos < size;)
    {
        const uint64_t length = GetInstructionLength(code, size, pos);
        // Words that cannot be decoded are answered as a write of register 0, the answer that
        // makes the caller give up the borrowing that depends on it.
        if (length == 0 || length > size - pos) return true;
        switch (GetOpcode(code[pos]))
        {
        // hasnext2 has two register operands: the second is tested here and the first by the
        // shared test further down, reached through the fall-through.
        case Op_hasnext2:
            if (OperandU32(code[pos + 2]) == 0) return true;
            [[fallthrough]];
        case Op_setlocal:
        case Op_kill:
        case Op_inclocal:
        case Op_declocal:
        case Op_inclocal_i:
        case Op_declocal_i:
        case Op_inclocal_u:
        case Op_declocal_u:
        case Op_inclocal_int:
        case Op_declocal_int:
        case Op_inclocal_num:
        case Op_declocal_num:
        case Op_inclocal_uint:
        case Op_declocal_uint:
            if (OperandU32(code[pos + 1]) == 0) return true;
            break;
        default:
            break;
        }
        pos += length;
    }
    return false;
}
} // namespace

// Finds pushes of this whose value is consumed by a method call with nothing risky in between, and
// turns both into their lent forms, where the call borrows the receiver that register 0 holds.
// Words are replaced in place and none added or removed, so branch offsets and handler positions
// stay valid.
bool Tracer::LendThisToCalls(bool scopeZeroIsThis)
{
    uint64_t* code = Body.Code.GetDataPtr();
    const uint64_t size = Body.Code.GetSize();
    // Where control may arrive other than from the instruction before: a run must not hold one.
    uint8_t* joins = Arena.NewArray<uint8_t>(size + 1);
    if (!joins) return Refuse(1000, 0, "tracer arena exhausted");
    auto mark = [&](int64_t target)
    {
        if (target >= 0 && uint64_t(target) <= size) joins[target] = 1;
    };
    for (uint64_t pos = 0; pos < size;)
    {
        const uint64_t length = GetInstructionLength(code, size, pos);
        // Code that cannot be stepped through is left unchanged, and the method still succeeds,
        // since lending is optional. No word has been rewritten at this point.
        if (length == 0 || length > size - pos) return true;
        const Opcode op = GetOpcode(code[pos]);
        const OpcodeInfo& info = GetOpcodeInfo(op);
        if (op == Op_lookupswitch)
        {
            // Switch targets are counted from the instruction's own position, and are read from
            // word 1 and from word 3 onwards. Branch targets below are counted from the word that
            // holds the offset.
            mark(GetSwitchTarget(pos, OperandOffset(code[pos + 1])));
            for (uint64_t c = 3; c < length; ++c)
                mark(GetSwitchTarget(pos, OperandOffset(code[pos + c])));
        }
        else if (info.Flags & OpFlag_B)
            for (unsigned k = 0; k < info.OperandCount; ++k)
                if (info.Operands[k] == OperandType::Off)
                    mark(GetBranchTarget(pos + 1 + k, OperandOffset(code[pos + 1 + k])));
        pos += length;
    }
    for (uint32_t i = 0; i < Body.HandlerCount; ++i)
        mark(pFile->GetExceptionHandler(Body.FirstHandler + i).Target);
    // The written code must not write register 0 either (a step of the translation's own).
    if (WordCodeWritesThis(code, size))
    {
        Body.KeepsThis = false;
        scopeZeroIsThis = false;
    }

    // The body's first scope, this, is held by register 0 for as long as the frame.
    if (scopeZeroIsThis)
    {
        uint64_t pos = 0;
        while (pos < size && (GetOpcode(code[pos]) == Op_debug || GetOpcode(code[pos]) == Op_debugline ||
                              GetOpcode(code[pos]) == Op_debugfile || GetOpcode(code[pos]) == Op_label))
        {
            const uint64_t length = GetInstructionLength(code, size, pos);
            if (length == 0) return true;
            pos += length;
        }
        // getlocal takes two words, opcode and register, so the pushscope is expected at pos + 2
        // and three words must remain. If a jump could land on that pushscope, it would find a
        // value that this getlocal did not push, so the pair is then left alone.
        if (pos <= size && size - pos >= 3 && GetOpcode(code[pos]) == Op_getlocal &&
            OperandU32(code[pos + 1]) == 0 && GetOpcode(code[pos + 2]) == Op_pushscope && !joins[pos + 2])
        {
            code[pos] = MakeOpcodeWord(Op_getlocal0_lent);
            code[pos + 2] = MakeOpcodeWord(Op_pushscope_lent);
        }
    }

    for (uint64_t pos = 0; pos < size;)
    {
        const uint64_t length = GetInstructionLength(code, size, pos);
        const Opcode op = GetOpcode(code[pos]);
        const bool pushesThis =
            (op == Op_getlocal && OperandU32(code[pos + 1]) == 0) ||
            (scopeZeroIsThis && op == Op_getscopeobject && OperandI32(code[pos + 1]) == 0);
        if (pushesThis)
        {
            // The values pushed above the receiver, up to its call.
            unsigned above = 0, pops = 0, pushes = 0;
            // For this.f(a + 1), getlocal and pushbyte bring above to 2, add_int leaves 1, and a
            // call whose argument operand is 1 matches. In this.f(this.g()) the scan for the outer
            // this meets g's call with above at 1 and an operand of 0, so that outer push is not
            // lent.
            for (uint64_t at = pos + length; at < size && !joins[at];)
            {
                const uint64_t step = GetInstructionLength(code, size, at);
                if (step == 0 || step > size - at) break;
                const Opcode next = GetOpcode(code[at]);
                if (next == Op_callmethod_vt)
                {
                    if (OperandU32(code[at + 2]) == above)
                    {
                        code[pos] = MakeOpcodeWord(Op_getlocal0_lent);
                        // Only the low byte, the opcode, is exchanged; the rest of the call's
                        // first word is kept. The push and the call must change together, since
                        // each lent form relies on the other for who holds the reference.
                        code[at] = (code[at] & ~uint64_t(0xFF)) | uint64_t(Op_callmethod_vt_lent);
                    }
                    break;
                }
                // A step that pops more than was pushed above the receiver would consume the
                // receiver itself: with above at 1, an add_int taking 2 ends the scan.
                if (!LendableStep(next, pops, pushes) || pops > above) break;
                above = above - pops + pushes;
                at += step;
            }
        }
        pos += length;
    }
    return true;
}

// Follows the array from its first register through the edges that carry it, using a work list of
// block parameters still to be looked at. Any doubt, including a failed allocation, answers true,
// because an array made for nothing costs only time while a missing one would change the program.
bool Tracer::IsArgumentsRead()
{
    // Edges carry the array unchanged into later blocks' register parameters; only a node that
    // reads it (or one of those parameters) needs it.
    uint8_t* seen = Arena.NewArray<uint8_t>(CodeLength + 1);
    ArenaStack<IRValue*> work(Arena);
    if (!seen || !work.Push(pArguments)) return true; // cannot tell: keep the array
    while (!work.IsEmpty())
    {
        IRValue* value = work.Pop();
        for (Use* use = value->pFirstUse; use; use = use->pNext)
        {
            Node* user = use->pUser;
            if (!user || (user->GetKind() != Node_Edge && user->GetKind() != Node_ExceptionEdge)) return true;
            auto* edge = static_cast<Edge*>(user);
            // A use does not store which operand it is, so its address tells: a slot lying three
            // entries into the edge's pRegisters array is register 3, and the target block's
            // parameter 3 is where the value continues.
            const uintptr_t at = reinterpret_cast<uintptr_t>(use);
            const uintptr_t first = reinterpret_cast<uintptr_t>(edge->pRegisters);
            if (!first || at < first || at >= first + uintptr_t(edge->RegisterCount) * sizeof(Use))
                return true; // passed on the stack or scope stack
            const uint32_t slot = uint32_t((at - first) / sizeof(Use));
            BlockNode* target = edge->pTarget;
            // A block without register parameters took the passed values as they were.
            if (!target || !target->pCode || slot >= target->RegisterCount || !target->pRegisters) continue;
            uint8_t& mark = seen[target->pCode->StartOffset];
            if (mark) continue;
            mark = 1;
            if (!work.Push(&target->pRegisters[slot])) return true;
        }
    }
    return false;
}

bool Tracer::TraceBlock(CodeBlock* block)
{
    BlockNode* node = block->pNode;
    // Reached by no traced edge (a handler no exception edge reached, or code only such a block leads
    // to): it stays empty and is never emitted.
    if (block != pBlockAt[0] && node->IncomingCount == 0) return true;
    pCurrentBlock = block;
    pCurrentNode = node;
    if (!EnterBlock()) return false;
    VM& vm = GetVM();
    uint64_t pos = block->StartOffset;
    // Reset to nop, so a block without instructions counts as not terminated and does not inherit
    // the last opcode of the block traced before it.
    LastOpcode = 0x02;
    while (pos < block->EndOffset)
    {
        if (vm.IsException()) return false;
        CurrentOffset = uint32_t(pos);
        const uint64_t at = pos;
        const uint8_t op = pCode[pos];
        LastOpcode = op;
        // Checked only when tracing arrives here, so a branch to a bad offset inside code that is
        // never traced raises nothing.
        if (pOffsetFlags && (pOffsetFlags[at] & OffsetBadTarget))
            return Refuse(1021, uint32_t(at), "branch target not an instruction start");
        if (!TraceInstruction(op, pos)) return false;
        // Every instruction must move pos forward; without this test one that consumed nothing
        // would keep the loop running forever.
        if (pos <= at) return Refuse(1001, uint32_t(at), "instruction not consumed");
    }
    // These are throw, the branches with jump and lookupswitch, returnvoid and returnvalue. After
    // any other last instruction control runs on into the next block, so that edge is linked here.
    const bool terminated = LastOpcode == 0x03 || (LastOpcode >= 0x0c && LastOpcode <= 0x1b) ||
                            LastOpcode == 0x47 || LastOpcode == 0x48;
    if (!terminated)
    {
        if (block->SuccessorCount == 0)
            return Refuse(1020, uint32_t(block->EndOffset), "code falls off the end");
        if (!MergeIntoSuccessor(block->pSuccessors[0])) return false;
    }
    return !vm.IsException();
}

bool Tracer::EnterBlock()
{
    CodeBlock* block = pCurrentBlock;
    BlockNode* node = pCurrentNode;
    // The body's first block is traced before anything links to it, so it has no incoming edge and
    // keeps the state SetUpInitialState left in the arrays.
    if (!node->Entered && node->pFirstIncoming && !SetUpEntryState(block)) return false;
    if (block->IsHandler() && StackDepth == 0 && !node->Entered)
    {
        // The caught exception is the only stack entry of a handler.
        if (MaxStack == 0)
            return Refuse(1023, uint32_t(block->StartOffset), "no stack room for the caught value");
        IRValue* stack = GetBlockParams(node, Slot_Stack);
        if (!stack) return false;
        IRValue* caught = &stack[0];
        caught->pProducer = node;
        ClassTraits* cls = nullptr;
        // Type 0 catches everything, and the value is then typed as any. A named type that
        // resolves to no class without raising an exception falls back to Object.
        if (block->ExceptionType != 0)
        {
            VM& vm = GetVM();
            cls = vm.GetClassTraits(*pFile, pFile->GetMultiname(block->ExceptionType));
            if (vm.IsException()) return false;
            if (!cls)
            {
                Class* object = vm.GetObjectClass();
                cls = object ? &object->GetClassTraits() : nullptr;
            }
        }
        caught->pType = cls ? GetInstanceType(cls, true) : GetAnyType(true);
        if (!caught->pType) return false;
        pStack[0] = caught;
        StackDepth = 1;
    }
    // Kept for edges linked after this block has been traced, such as a loop's back edge: LinkEdge
    // compares its depths with these.
    node->EntryStack = StackDepth;
    node->EntryScope = ScopeDepth;
    node->Entered = true;
    block->OrderMark |= 1;
    return true;
}

// Rebuilds the traced state from the edges linked so far. The first edge sets the depths and every
// other ordinary edge must agree with it. A handler begins with both stacks empty, because
// exception edges carry registers only.
bool Tracer::SetUpEntryState(CodeBlock* block)
{
    BlockNode* node = block->pNode;
    Edge* first = node->pFirstIncoming;
    const bool handler = block->IsHandler();
    RegCount = first->RegisterCount;
    if (handler)
        StackDepth = ScopeDepth = 0;
    else
    {
        StackDepth = first->StackCount;
        ScopeDepth = first->ScopeCount;
    }
    for (Edge* e = first; e; e = e->pNextIncoming)
    {
        if (e->RegisterCount != RegCount)
            return Refuse(1030, uint32_t(block->StartOffset), "register counts disagree");
        if (handler || e->GetKind() == Node_ExceptionEdge) continue;
        if (e->StackCount != StackDepth)
            return Refuse(1030, uint32_t(block->StartOffset), "stack depths disagree at a join");
        if (e->ScopeCount != ScopeDepth)
            return Refuse(1031, uint32_t(block->StartOffset), "scope depths disagree at a join");
    }
    // Until every expected edge is linked the entry types are widened: a later edge must not find
    // them narrower than what it brings.
    const bool widen = node->IncomingCount != uint32_t(block->PredecessorCount);
    IRValue* sideEffect = nullptr;
    if (!MergeGroup(node, Slot_SideEffect, 1, &sideEffect, widen)) return false;
    pSideEffect = sideEffect;
    if (!MergeGroup(node, Slot_Register, RegCount, pRegs, widen)) return false;
    if (!handler)
    {
        if (!MergeGroup(node, Slot_Stack, StackDepth, pStack, widen)) return false;
        if (!MergeGroup(node, Slot_Scope, ScopeDepth, pScope, widen)) return false;
    }
    return true;
}

bool Tracer::MergeGroup(BlockNode* node, SlotGroup group, uint32_t count, IRValue** traced, bool widen)
{
    Edge* first = node->pFirstIncoming;
    const bool handler = node->pCode && node->pCode->IsHandler();
    for (uint32_t i = 0; i < count; ++i)
    {
        IRValue* firstValue = EdgeSlot(first, group, i).pValue;
        // A value that every edge passes unchanged needs no parameter and is used directly. This
        // shortcut is barred while edges are still to come, as a later one may bring another
        // value, and the side effect always gets a parameter.
        bool same = !widen && group != Slot_SideEffect;
        for (Edge* e = first->pNextIncoming; same && e; e = e->pNextIncoming)
            same = EdgeSlot(e, group, i).pValue == firstValue;
        if (same)
        {
            traced[i] = firstValue;
            continue;
        }
        const TypeEntry* type = nullptr;
        for (Edge* e = first; e; e = e->pNextIncoming)
        {
            // A normal edge into a handler passes stack and scope values it does not merge.
            if (handler && group > Slot_Register) continue;
            IRValue* value = EdgeSlot(e, group, i).pValue;
            if (!value || !value->pType) continue;
            const TypeEntry* t = widen ? WidenType(value->pType) : value->pType;
            if (!type)
            {
                type = t;
                continue;
            }
            // int and Number stay apart (the any type): no entry coercion is needed for what an
            // edge passes, so specialised numeric code never meets the other representation.
            const TracerType* merged = type;
            if (!pTypes->MergeTypes(merged, t, true)) return false;
            type = static_cast<const TypeEntry*>(merged);
        }
        if (group == Slot_Register && i == 0 && firstValue) type = firstValue->pType;
        IRValue* params = group == Slot_SideEffect ? &node->SideEffect : GetBlockParams(node, group);
        if (!params) return false;
        IRValue* param = group == Slot_SideEffect ? params : &params[i];
        param->pProducer = node;
        // If no edge brought a typed value, the parameter still gets a type entry, so later code
        // need not test pType for null.
        param->pType = type ? type : GetNoInfoType();
        traced[i] = param;
    }
    return true;
}

// Records the current state as the operands of a new edge to successor. Null means failure, with
// the reason already raised by Refuse for a missing successor or unequal depths. With append false
// the edge joins the target's incoming list but not the current block's node list.
Tracer::Edge* Tracer::LinkEdge(CodeBlock* successor, bool append)
{
    if (!successor)
    {
        Refuse(1020, CurrentOffset, "code falls off the end");
        return nullptr;
    }
    BlockNode* target = successor->pNode;
    // A handler is exempt from the depth test because it takes neither the stack nor the scopes of
    // an edge.
    if (target->Entered && !successor->IsHandler())
    {
        if (StackDepth != target->EntryStack)
        {
            Refuse(1030, CurrentOffset, "stack depths disagree at a join");
            return nullptr;
        }
        if (ScopeDepth != target->EntryScope)
        {
            Refuse(1031, CurrentOffset, "scope depths disagree at a join");
            return nullptr;
        }
    }
    Edge* edge = NewEdge(target, RegCount, StackDepth, ScopeDepth, false);
    if (!edge) return nullptr;
    AddUse(edge->SideEffect, edge, pSideEffect);
    for (uint32_t i = 0; i < RegCount; ++i)
        AddUse(edge->pRegisters[i], edge, pRegs[i]);
    for (uint32_t i = 0; i < StackDepth; ++i)
        AddUse(edge->pStack[i], edge, pStack[i]);
    for (uint32_t i = 0; i < ScopeDepth; ++i)
        AddUse(edge->pScope[i], edge, pScope[i]);
    if (append) AppendNode(edge);
    edge->pTarget = target;
    if (target->pLastIncoming)
        target->pLastIncoming->pNextIncoming = edge;
    else
        target->pFirstIncoming = edge;
    target->pLastIncoming = edge;
    ++target->IncomingCount;
    ++target->LinkedEdges;
    // An already traced block may now receive a type its parameters do not cover. This has to come
    // last, when the edge is in the incoming list and its operands are filled in.
    if (target->Entered && !PropagateTypes(target)) return nullptr;
    return edge;
}

// Gives each handler covering the current block an edge with the registers as they are now, since
// the handler sees those if the exception happens at this point. The edges are chained backwards:
// with two handlers, the second edge points to the first and the first to null. LinkedEdges is not
// raised, only IncomingCount.
bool Tracer::LinkExceptionEdges()
{
    Edge* previous = nullptr;
    for (uint32_t h = 0; h < pCurrentBlock->HandlerCount; ++h)
    {
        BlockNode* target = pCurrentBlock->pHandlers[h]->pNode;
        Edge* edge = NewEdge(target, RegCount, 0, 0, true);
        if (!edge) return false;
        AddUse(edge->SideEffect, edge, pSideEffect);
        for (uint32_t i = 0; i < RegCount; ++i)
            AddUse(edge->pRegisters[i], edge, pRegs[i]);
        edge->pPrevExceptionEdge = previous;
        previous = edge;
        AppendNode(edge);
        edge->pTarget = target;
        if (target->pLastIncoming)
            target->pLastIncoming->pNextIncoming = edge;
        else
            target->pFirstIncoming = edge;
        target->pLastIncoming = edge;
        ++target->IncomingCount;
        if (target->Entered && !PropagateTypes(target)) return false;
    }
    return true;
}

bool Tracer::TraceConditionalBranch(uint32_t kind, CodeBlock* taken, CodeBlock* fallThrough)
{
    IRValue* a = nullptr;
    IRValue* b = nullptr;
    int decided = -1;
    if (kind <= Branch_IfFalse)
    {
        if (!CheckPop(1)) return false;
        a = Pop();
        // Each logical not on the condition is stripped and the branch sense flipped instead, the
        // two kinds differing only in the lowest bit. One not turns iftrue on !x into iffalse on
        // x; two bring iftrue back.
        while (IRValue* inner = TakeNotOperand(a))
        {
            a = inner;
            kind ^= 1;
        }
        ClassTraits* cls = nullptr;
        if (IsConstantType(a->pType))
            decided = EvaluateConstantBranch(kind, a->pType, nullptr);
        else if (IRValue* tested = TakeIsTypeOperand(a, cls))
        {
            // The node is made before its edges, so that they follow it in the block. The class
            // test holds on the taken side for IfTrue and on the fall-through side for IfFalse,
            // and kind already includes any stripped nots.
            if (!NewTypeTestBranch(tested, cls)) return false;
            // The edge taken when the value is of the class comes first.
            CodeBlock* holds = kind == Branch_IfTrue ? taken : fallThrough;
            CodeBlock* other = kind == Branch_IfTrue ? fallThrough : taken;
            return LinkEdge(holds) && LinkEdge(other);
        }
    }
    else
    {
        if (!CheckPop(2)) return false;
        // The right operand was pushed last and so comes off first; swapping these two lines would
        // turn a less-than into a greater-than.
        b = Pop();
        a = Pop();
        if (IsConstantType(a->pType) && IsConstantType(b->pType))
            decided = EvaluateConstantBranch(kind, a->pType, b->pType);
    }
    // Evaluating the constants may have raised an exception, so the decision is not acted on
    // before this test.
    if (GetVM().IsException()) return false;
    if (decided >= 0)
    {
        // Constants nothing else reads leave the block with the branch.
        for (IRValue* v : {a, b})
            if (v && !v->pFirstUse && v->pProducer && v->pProducer->GetKind() == Node_Constant &&
                v->pProducer->IsLinked())
            {
                Node* producer = v->pProducer;
                // The block's ends are moved off the node first, while its links are still there
                // to read; UnlinkNode overwrites them and does not know the block.
                if (pCurrentNode->pFirst == producer) pCurrentNode->pFirst = producer->pNext;
                if (pCurrentNode->pLast == producer) pCurrentNode->pLast = producer->pPrev;
                UnlinkNode(producer);
            }
        CodeBlock* chosen = decided ? taken : fallThrough;
        CodeBlock* dropped = decided ? fallThrough : taken;
        // Only the chosen side gets an edge. The other block is reported to DropPredecessor
        // because SetUpEntryState compares the edges linked with the number of predecessors
        // expected.
        return LinkEdge(chosen) && DropPredecessor(dropped);
    }
    if (!NewBranchNode(kind, a, b)) return false;
    return LinkEdge(taken) && LinkEdge(fallThrough);
}

// ---- block entry coercions

bool Tracer::ValueAgreesWithType(IRValue* value, const TypeEntry* type)
{
    // Types are compared by identity of their entries and not by whether one covers the other: an
    // int value does not agree with a parameter of the any type, although it may be passed to it.
    return value->pType == type;
}

} // namespace Lodestone::Fx::AS3
