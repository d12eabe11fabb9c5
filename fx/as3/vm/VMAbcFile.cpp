/*
 * Holds the run-time side of one loaded ActionScript bytecode block: what its constant pool,
 * method bodies, classes and scripts become inside the machine. Pool entries and bodies are turned
 * into objects on first request and kept in tables, so that a repeated request gets the same
 * object. RegisterClasses makes the class traits, enters them in the domain and ends in
 * CompleteClasses, which initializes them; LoadScripts makes the global objects. Unload takes
 * classes and global objects out of the machine's tables and then empties the file's own. The
 * destructor repeats the release steps, so these have to tolerate tables that are already empty.
 */
#include "fx/as3/vm/VMAbcFile.h"

#include "fx/as3/vm/AbcNames.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/ScriptClasses.h"
#include "fx/as3/vm/TopLevel.h"
#include "fx/as3/vm/Tracer.h"
#include "fx/as3/vm/VM.h"
#include "kernel/MemoryHeap.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::AS3
{

VMAbcFile::VMAbcFile(VM& vm, AbcFile& file, VMAppDomain& domain)
    : GcObject(vm.GetCollector()), pVM(&vm), pDomain(&domain), pFile(&file)
{
    // String 0 is the empty string from the start.
    Strings.PushBack(StringSlot(vm.GetStringManager().CreateEmptyString()));
    SetClassFlags(Flag_HasFinalize);
    // Bubble hands out the blocks for trait records and type profiles. The destructor gives them
    // back through Memory::Free, whichever heap was picked here.
    Bubble.pHeap = vm.GetHeap() ? vm.GetHeap() : Memory::GetGlobalHeap();
    Bubble.StatId = Stat_VM_Bubble;

    if (!vm.IsUnloading()) vm.GetLoadedFileList().PushBack(this);

    // Body records are read from the block on first request (see FillBody); a bit per body says
    // which are, and a pointer per method keeps its read body. Both live after the records in the
    // same block.
    const uint32_t count = file.MethodBodies.GetSize();
    if (count)
    {
        // Rounded up to whole 64-bit words: 64 bodies need one word, 65 need two. With 65 bodies
        // and 70 methods the block holds 65 records, 2 words and 70 pointers, in that order.
        const uint64_t words = (uint64_t(count) + 63) / 64;
        const uint32_t methods = uint32_t(file.MethodToBody.GetSize());
        void* block = Memory::Alloc(sizeof(MethodBodyInfo) * count + sizeof(uint64_t) * words +
                                    sizeof(MethodBodyInfo*) * uint64_t(methods));
        // Without the block BodyCount keeps its initial value and no body can be handed out by
        // FindBodyOfMethodSlow, which compares against it.
        if (block)
        {
            pBodies = static_cast<MethodBodyInfo*>(block);
            pBodyRead = reinterpret_cast<uint64_t*>(pBodies + count);
            // The bits have to start clear: a stray one would make GetMethodBodyInfo skip FillBody
            // and hand out a record that was never read.
            std::memset(static_cast<void*>(pBodyRead), 0, sizeof(uint64_t) * words);
            pBodyOfMethod = reinterpret_cast<MethodBodyInfo**>(pBodyRead + words);
            std::memset(static_cast<void*>(pBodyOfMethod), 0, sizeof(MethodBodyInfo*) * uint64_t(methods));
            MethodSlotCount = methods;
            BodyCount = count;
            for (uint32_t i = 0; i < count; ++i)
            {
                // Placement new pairs with the explicit destructor calls in FreeBodies. Only
                // BodyIndex is known at this point; the counts wait for FillBody.
                new (pBodies + i) MethodBodyInfo();
                pBodies[i].BodyIndex = i;
            }
        }
    }
}

VMAbcFile::~VMAbcFile()
{
    // Aliases registered for this file's classes leave the machine's tables with it.
    for (uint64_t i = 0; i < AliasNames.GetSize(); ++i)
    {
        ASStringNode* name = AliasNames[i].GetNode();
        if (!name) continue;
        SPtr<ClassTraits>* found = pVM->GetAliasToClass().Get(name);
        if (!found) continue;
        // The address is taken before the first Remove, because found points into the table entry
        // which that call deletes. It then serves as the key for the reverse table.
        const ClassTraits* traits = found->GetPtr();
        pVM->GetAliasToClass().Remove(name);
        pVM->GetClassToAlias().Remove(traits);
    }
    (void)pVM->RemoveLoadedFile(*this);
    AliasNames.Resize(0);
    DisplayOwners.Resize(0);
    DisplayMembers.Resize(0);
    Classes.Resize(0);
    Dependencies.Resize(0);
    ReleaseTables();
    // Counting down releases the scripts newest first, which a plain Resize would not promise.
    for (uint64_t i = Scripts.GetSize(); i-- > 0;)
        Scripts[i] = nullptr;
    pFile = nullptr;
    PoolNamespaces.Resize(0);
    Namespaces.Clear();
    Strings.Resize(0);
    pDomain = nullptr;
    // The raw blocks go after the classes, scripts and tables above have been released. Records
    // are not given back one by one, only as whole blocks.
    for (uint64_t i = 0; i < TraitBlocks.GetSize(); ++i)
        Memory::Free(TraitBlocks[i]);
    for (uint64_t i = 0; i < ProfileBlocks.GetSize(); ++i)
        Memory::Free(ProfileBlocks[i]);
}

void* VMAbcFile::BubbleAlloc::Alloc(size_t bytes) const
{
    AllocInfo info(StatId);
    return pHeap->Alloc(bytes, &info);
}

// Carves entries out of blocks of 64: the first call allocates, the next 63 only advance the
// pointer, and the 65th allocates again. Blocks do not move, so an entry keeps its address until
// the file is destroyed. After a failed allocation ProfileRoom is still 0 and the next call tries
// again.
TypeProfileEntry* VMAbcFile::NewProfileEntry()
{
    if (ProfileRoom == 0)
    {
        constexpr uint32_t BlockEntries = 64;
        auto* block = static_cast<TypeProfileEntry*>(Bubble.Alloc(sizeof(TypeProfileEntry) * BlockEntries));
        if (!block) return nullptr;
        // A block missing from the list would not be found by the destructor, so it is freed at
        // once when it cannot be recorded.
        if (!ProfileBlocks.PushBack(block))
        {
            Memory::Free(block);
            return nullptr;
        }
        pProfileRoom = block;
        ProfileRoom = BlockEntries;
    }
    --ProfileRoom;
    return new (pProfileRoom++) TypeProfileEntry();
}

// Returns count records in a row, default-constructed, or null when memory runs out. With 100 of
// 128 records used, a request for 40 does not fit in the remaining 28: a new block is opened and
// those 28 stay unused. A request for 300 gets a block of exactly 300, leaving no room behind it.
// A count of 0 takes no room and opens no block.
AbcTraitInfo* VMAbcFile::AllocTraitRecords(uint32_t count)
{
    if (count > TraitRoom)
    {
        // Blocks of 128 records (a longer list gets one of its own): a list never spans two.
        constexpr uint32_t BlockRecords = 128;
        const uint32_t records = count > BlockRecords ? count : BlockRecords;
        auto* block = static_cast<AbcTraitInfo*>(Bubble.Alloc(sizeof(AbcTraitInfo) * records));
        if (!block) return nullptr;
        if (!TraitBlocks.PushBack(block))
        {
            Memory::Free(block);
            return nullptr;
        }
        pTraitRoom = block;
        TraitRoom = records;
    }
    AbcTraitInfo* result = pTraitRoom;
    for (uint32_t i = 0; i < count; ++i)
        new (result + i) AbcTraitInfo();
    pTraitRoom += count;
    TraitRoom -= count;
    return result;
}

// A second call returns at once. That matters because Unload comes here directly and again through
// ReleaseTables, and the destructor comes here once more.
void VMAbcFile::FreeBodies()
{
    if (!pBodies) return;
    for (uint32_t i = BodyCount; i-- > 0;)
        pBodies[i].~MethodBodyInfo();
    // This one call also frees the read bits and the per-method pointers, which lie in the same
    // block; the three pointers must therefore be cleared together. Pointers to bodies handed out
    // earlier are dead from here on.
    Memory::Free(pBodies);
    pBodies = nullptr;
    pBodyRead = nullptr;
    pBodyOfMethod = nullptr;
    BodyCount = 0;
    MethodSlotCount = 0;
}

void VMAbcFile::ReleaseTables()
{
    FreeBodies();
    CodeObjects.Clear();
    LoadingObjects.Clear();
    FunctionTraits.Clear();
    PoolNamespaces.Resize(0);
    Namespaces.Clear();
    // Keeps slot 0, which the constructor filled; the destructor drops it later with its own
    // Resize.
    Strings.Resize(1);
    NamespaceSets.Resize(0);
    ConstantNames.Resize(0);
    ActivationTable.Clear();
    CodeStrings.Clear();
}

// Reports the counted references this file holds to the collector. Classes refer back to their
// file, so file and classes form cycles that can be recognized only if both directions are
// visited: a new table of counted object references needs a loop here too. Strings sit in
// StringSlot entries and are not visited.
void VMAbcFile::ForEachChild_GC(RefCountCollector* collector, GcVisitor visitor)
{
    // The interning tables and the domain first, then the tables of the loaded block.
    for (uint64_t i = 0; i < PoolNamespaces.GetSize(); ++i)
        PoolNamespaces[i].Visit(collector, visitor);
    // The cast gives the visitor the stored reference itself. A copy would carry a count of its
    // own and be the wrong thing to visit.
    for (auto& entry : Namespaces)
        const_cast<SPtr<Namespace>&>(entry.Second).Visit(collector, visitor);
    for (uint64_t i = 0; i < NamespaceSets.GetSize(); ++i)
        NamespaceSets[i].Visit(collector, visitor);
    for (uint64_t i = 0; i < ConstantNames.GetSize(); ++i)
        ConstantNames[i].Mn.ForEachChild_GC(collector, visitor);
    pDomain.Visit(collector, visitor);
    for (uint64_t i = 0; i < Classes.GetSize(); ++i)
        Classes[i].Visit(collector, visitor);
    for (uint64_t i = 0; i < Scripts.GetSize(); ++i)
        Scripts[i].Visit(collector, visitor);
    for (uint64_t i = 0; i < Dependencies.GetSize(); ++i)
        Dependencies[i].Visit(collector, visitor);
    for (uint64_t i = 0; i < ExceptionTypes.GetSize(); ++i)
    {
        ExceptionTypes[i].Resolved.Visit(collector, visitor);
        ExceptionTypes[i].CatchScopeTraits.Visit(collector, visitor);
    }
    for (auto& entry : ActivationTable)
        const_cast<SPtr<InstanceTraits>&>(entry.Second).Visit(collector, visitor);
    for (auto& entry : FunctionTraits)
        const_cast<SPtr<Traits>&>(entry.Second).Visit(collector, visitor);
    for (auto& entry : CodeObjects)
        const_cast<SPtr<GcObject>&>(entry).Visit(collector, visitor);
    for (auto& entry : LoadingObjects)
        const_cast<SPtr<GcObject>&>(entry).Visit(collector, visitor);
}

void VMAbcFile::Finalize_GC()
{
    (void)Unload();
}

// ---- pool entries

ASString VMAbcFile::MakeString(uint32_t index)
{
    const AbcText text = pFile->ConstPool.GetString(pFile->GetReader(0), index);
    return pVM->GetStringManager().CreateStringN(text.Bytes, text.Size);
}

ASString VMAbcFile::GetInternedString(uint32_t index)
{
    // The sum is done in 64 bits so that the highest index cannot wrap to 0. If the table cannot
    // grow, the caller still gets its string, only not a remembered one.
    if (index >= Strings.GetSize() && !Strings.Resize(uint64_t(index) + 1)) return MakeString(index);
    StringSlot& slot = Strings[index];
    // An empty node marks a slot not built yet. Asking for index 10 first leaves the slots before
    // it empty, and each is filled when it is asked for itself.
    if (!slot.GetNode()) slot = StringSlot(MakeString(index));
    return ASString(slot.GetNode());
}

const VMAbcFile::ConstantName* VMAbcFile::BuildConstantName(uint32_t index)
{
    const AbcMultiname& record = GetMultiname(index);
    // A name with a run-time namespace or name part gets that part from the operand stack at each
    // execution, so there is no constant to keep. Null is the answer here, as it is for a failed
    // allocation or an index past the pool.
    if (record.Kind & (Multiname::Flag_RTNamespace | Multiname::Flag_RTName)) return nullptr;
    // Sized for the whole pool at once: a name handed out stays put while a getter it reaches runs
    // code that asks for others.
    if (ConstantNames.GetSize() == 0 && !ConstantNames.Resize(pFile->ConstPool.Multinames.GetSize()))
        return nullptr;
    if (index >= ConstantNames.GetSize()) return nullptr;
    ConstantName& slot = ConstantNames[index];
    slot.Mn = Multiname::FromAbc(*this, record);
    slot.Public = slot.Mn.ContainsNamespace(pVM->GetPublicNamespace());
    slot.Built = true;
    return &slot;
}

SPtr<Namespace> VMAbcFile::MakeNamespace(uint32_t index)
{
    const AbcNamespace& entry = pFile->ConstPool.Namespaces[index];
    return pVM->MakeNamespace(entry.Kind, entry.Name.Bytes, entry.Name.Size);
}

SPtr<Namespace> VMAbcFile::MakeJoinedNamespace(uint32_t nsIndex, int32_t multinameIndex)
{
    const AbcNamespace& entry = pFile->ConstPool.Namespaces[nsIndex];
    if (multinameIndex < 0) return pVM->MakeNamespace(entry.Kind, entry.Name.Bytes, entry.Name.Size);
    const AbcMultiname& param = pFile->ConstPool.Multinames[uint32_t(multinameIndex)];
    // A parameter with a namespace set (its index names a set) or a run-time one has no namespace
    // of its own to join.
    const bool single = !(param.Kind & (AbcMn_NamespaceSet | AbcMn_RTNamespace));
    // Without a single namespace the parameter falls back to pool entry 0, whose name is then the
    // part after the dollar sign.
    const uint32_t paramNs = single && param.Index > 0 ? uint32_t(param.Index) : 0;
    const AbcNamespace& other = pFile->ConstPool.Namespaces[paramNs];
    // Namespace "a" joined with a parameter from namespace "b" gives "a$b". The kind is that of
    // the first namespace; the parameter's kind plays no part.
    String joined(entry.Name.Bytes, entry.Name.Size);
    joined += "$";
    joined += String(other.Name.Bytes, other.Name.Size);
    return pVM->MakeNamespace(entry.Kind, joined.ToCStr(), joined.GetSize());
}

Namespace& VMAbcFile::GetInternedNamespace(uint32_t index)
{
    // Sized once to the pool: the look-up is an index.
    const uint64_t poolSize = pFile->ConstPool.Namespaces.GetSize();
    if (PoolNamespaces.GetSize() == 0 && poolSize > 0) (void)PoolNamespaces.Resize(poolSize);
    SPtr<Namespace>* slot = index < PoolNamespaces.GetSize() ? &PoolNamespaces[index] : nullptr;
    if (slot && *slot) return **slot;
    // Reached with no slot when the pool table could not be sized or the index lies past it; the
    // map then does the remembering. The second half, -1, cannot meet a key from
    // GetMultinameNamespace, which stores only parameters of 0 and above.
    const PairKey key{int64_t(index), -1};
    if (!slot)
        if (SPtr<Namespace>* found = Namespaces.Get(key)) return **found;
    SPtr<Namespace> ns;
    // Index 0 does not read the pool entry: it is given the public namespace with no name.
    if (index == 0)
        ns = pVM->MakeNamespace(NS_Public, "", 0);
    else
        ns = MakeNamespace(index);
    Namespace& result = *ns;
    if (slot)
        *slot = ns;
    else
        Namespaces.Add(key, ns);
    return result;
}

Namespace& VMAbcFile::GetMultinameNamespace(const AbcMultiname& record)
{
    const uint32_t nsIndex = record.Index > 0 ? uint32_t(record.Index) : 0;
    if (record.TypeParam < 0) return GetInternedNamespace(nsIndex);
    // The parameter is part of the key: namespace 3 with parameters 7 and 8 makes two entries, (3,
    // 7) and (3, 8), while namespace 3 without a parameter was answered by the plain look-up
    // above.
    const PairKey key{int64_t(nsIndex), int64_t(record.TypeParam)};
    if (SPtr<Namespace>* found = Namespaces.Get(key)) return **found;
    SPtr<Namespace> ns = MakeJoinedNamespace(nsIndex, record.TypeParam);
    Namespace& result = *ns;
    Namespaces.Add(key, ns);
    return result;
}

SPtr<NamespaceSet> VMAbcFile::MakeNamespaceSet(uint32_t index)
{
    SPtr<NamespaceSet> set;
    // SetNoAddRef takes over the count the new object starts with. A normal assignment would add
    // another, and the set would not be freed.
    set.SetNoAddRef(new (pVM->GetHeap()) NamespaceSet(pVM->GetCollector()));
    AbcFileReader reader = pFile->GetReader(pFile->ConstPool.NamespaceSets[index]);
    // Set 0 has no record in the bytecode, so no count may be read for it and it stays empty.
    // Members of other sets come from GetInternedNamespace and are thus the same objects that
    // single names use.
    const uint32_t count = index == 0 ? 0 : reader.ReadU30();
    for (uint32_t i = 0; i < count; ++i)
        (void)set->Add(&GetInternedNamespace(reader.ReadU30()));
    return set;
}

NamespaceSet& VMAbcFile::GetInternedNamespaceSet(uint32_t index)
{
    // Growing may move the slots, but callers receive the set a slot points to, which stays where
    // it is.
    if (NamespaceSets.GetSize() < uint64_t(index) + 1) NamespaceSets.Resize(uint64_t(index) + 1);
    SPtr<NamespaceSet>& slot = NamespaceSets[index];
    if (!slot) slot = MakeNamespaceSet(index);
    return *slot;
}

// ---- method bodies

int32_t VMAbcFile::GetBodyIndexOfMethod(uint32_t methodIndex) const
{
    if (methodIndex >= pFile->MethodToBody.GetSize()) return -1;
    const uint32_t body = pFile->MethodToBody[methodIndex];
    // A method without a body, such as a native or interface one, is marked with AbcNoIndex and
    // reported as -1, the same answer as for an index out of range.
    return body == AbcNoIndex ? -1 : int32_t(body);
}

// Goes from method to body through the file's table, then remembers the address in pBodyOfMethod.
// The address holds until FreeBodies, since the records never move. Null results are not
// remembered.
MethodBodyInfo* VMAbcFile::FindBodyOfMethodSlow(uint32_t methodIndex)
{
    const int32_t bodyIndex = GetBodyIndexOfMethod(methodIndex);
    if (bodyIndex < 0 || uint32_t(bodyIndex) >= BodyCount) return nullptr;
    MethodBodyInfo* body = &GetMethodBodyInfo(uint32_t(bodyIndex));
    if (methodIndex < MethodSlotCount) pBodyOfMethod[methodIndex] = body;
    return body;
}

void VMAbcFile::FillBody(uint32_t bodyIndex)
{
    // One bit per body: body 70 is bit 6 of word 1, as 70 / 64 is 1 with 6 left over.
    pBodyRead[bodyIndex >> 6] |= uint64_t(1) << (bodyIndex & 63);
    const AbcFile& file = *pFile;
    MethodBodyInfo& body = pBodies[bodyIndex];
    AbcFileReader reader = file.GetReader(file.MethodBodies[bodyIndex]);
    body.MethodIndex = reader.ReadU30();
    body.MaxStack = reader.ReadU30();
    body.LocalCount = reader.ReadU30();
    reader.ReadU30(); // initial scope depth
    body.MaxScopeDepth = reader.ReadU30();
    // The inner read yields the length of the code, the outer call steps over that many bytes. The
    // code has to be passed to reach the exception table behind it.
    reader.Skip(reader.ReadU30());
    const uint32_t exceptions = reader.ReadU30();
    // Exception records vary in length, so each is parsed merely to find where the next one
    // starts; the contents are dropped here.
    for (uint32_t e = 0; e < exceptions; ++e)
    {
        AbcExceptionInfo info;
        reader.ReadExceptionInfo(&info);
    }
    body.ActivationTraitCount = reader.ReadU30();
    // Only the number of activation traits and their position are kept; the traits themselves stay
    // unread at this point.
    body.ActivationTraitsPos = reader.GetPosition();
    // The method index comes from the bytecode and is checked before use. If it is out of range,
    // ParamCount and MethodFlags keep their constructed values.
    if (body.MethodIndex < file.MethodInfos.GetSize())
    {
        AbcFileReader method = file.GetReader(file.MethodInfos[body.MethodIndex]);
        AbcMethodInfo info;
        method.ReadMethodInfoHead(&info);
        body.ParamCount = info.ParamCount;
        body.MethodFlags = info.Flags;
    }
}

// Returns the body ready for a call from frame, reading and tracing it if that is still to be
// done. With an exception pending the tracing is left out and the body is returned as it stands.
MethodBodyInfo& VMAbcFile::GetMethodBodyInfo(CallFrame& frame, uint32_t bodyIndex)
{
    MethodBodyInfo& body = pBodies[bodyIndex];
    // A body whose tracing is done or whose call is under way was handed out before: it is read.
    if (!body.NeedsTracing || body.ActiveCalls != 0) return body;
    if (!IsBodyRead(bodyIndex)) FillBody(bodyIndex);
    if (!pVM->IsException())
    {
        bool retrace = false;
        {
            // The inner scope ends the first tracer before a second one starts on the same body.
            // The second pass, in unbound mode, runs only if the first failed and asked for it;
            // its result is dropped because no further attempt follows.
            Tracer tracer(pVM->GetHeap(), frame, body);
            retrace = !tracer.TraceMethodBody() && tracer.NeedsUnboundRetrace();
        }
        if (retrace)
        {
            Tracer unbound(pVM->GetHeap(), frame, body);
            unbound.SetUnbound();
            (void)unbound.TraceMethodBody();
        }
    }
    return body;
}

// ---- types and constants

bool VMAbcFile::ResolveMultiname(uint32_t multinameIndex, ClassTraits*& result)
{
    result = nullptr;
    const AbcMultiname& record = GetMultiname(multinameIndex);
    // An all-zero record names no particular class and is the untyped case. It succeeds with a
    // null result, so a caller that gets true must still check the pointer.
    if (record.Index <= 0 && record.Name == 0 && record.Kind == 0) return true;
    result = pVM->GetClassTraits(*this, record);
    if (result) return true;
    // The look-up may have thrown an error of its own; that one is kept and not replaced by this
    // more general one.
    if (!pVM->IsException()) pVM->ThrowReferenceError(FormatErrorText(1014, *pVM));
    return false;
}

bool VMAbcFile::ResolveTypeFromCode(AbcFileReader& cursor, ClassTraits*& result)
{
    // The read moves the caller's cursor past the index, whether or not the type is then found.
    return ResolveMultiname(cursor.ReadU30(), result);
}

bool VMAbcFile::ResolveTypeByIndex(uint32_t methodIndex, ClassTraits*& result)
{
    // The type resolved is the method's return type. The index is used without a check, so the
    // caller must keep it below the number of method records.
    AbcFileReader reader = pFile->GetReader(pFile->MethodInfos[methodIndex]);
    AbcMethodInfo info;
    reader.ReadMethodInfo(&info);
    return ResolveMultiname(info.ReturnType, result);
}

bool VMAbcFile::GetOptionValue(Value& result, const AbcOptionDetail& detail)
{
    const AbcConstPool& pool = pFile->ConstPool;
    const uint32_t i = detail.Index;
    // Index 0 is no constant, whatever the kind; an index past its pool is none either.
    result.Assign(Value::GetUndefined());
    if (i == 0) return true;
    switch (detail.Kind)
    {
    case AbcConst_Utf8:
        if (i < pool.Strings.GetSize()) result.SetString(GetInternedString(i));
        break;
    case AbcConst_Int:
        if (i < pool.Ints.GetSize()) result.SetInt(int32_t(pool.Ints[i]));
        break;
    case AbcConst_UInt:
        if (i < pool.UInts.GetSize()) result.SetUInt32(pool.UInts[i]);
        break;
    case AbcConst_Double:
        if (i < pool.GetDoubleCount()) result.SetNumber(pool.GetDouble(i));
        break;
    // False, True and Null use no pool, so their index is not looked up; it only has to differ
    // from 0, which was answered above with undefined.
    case AbcConst_False:
        result.SetBool(false);
        break;
    case AbcConst_True:
        result.SetBool(true);
        break;
    case AbcConst_Null:
        result.SetNull();
        break;
    // These kinds share one pool. The kind of the resulting namespace comes from the pool entry,
    // not from detail.Kind.
    case AbcConst_Namespace:
    case AbcConst_PrivateNs:
    case AbcConst_PackageNs:
    case AbcConst_PackageInternalNs:
    case AbcConst_ProtectedNs:
    case AbcConst_ExplicitNs:
    case AbcConst_StaticProtectedNs:
        if (i < pool.Namespaces.GetSize()) result.SetNamespace(&GetInternedNamespace(i));
        break;
    default:
        break;
    }
    // An unknown kind or an index past its pool does not count as a failure; the caller sees true
    // and an undefined value.
    return true;
}

// ---- tracer records

bool VMAbcFile::AddExceptionType(uint32_t typeIndex, uint32_t varNameIndex)
{
    ExceptionTypeRecord record;
    record.TypeIndex = typeIndex;
    record.VarNameIndex = varNameIndex;
    return ExceptionTypes.PushBack(record);
}

bool VMAbcFile::AddExceptionHandler(const ExceptionHandlerRecord& record)
{
    return Handlers.PushBack(record);
}

// ---- loading

ClassTraits* VMAbcFile::FindClassOfIndex(uint32_t classIndex) const
{
    // ClassByIndex is sized when the first class is made, so before that, and after
    // UnregisterClasses, every index gives null.
    return classIndex < ClassByIndex.GetSize() ? ClassByIndex[classIndex] : nullptr;
}

void VMAbcFile::AddDependency(VMAbcFile& file)
{
    // Each file is held once, however many of its classes are used here. The counted reference
    // keeps it alive while this file depends on it.
    for (uint64_t i = 0; i < Dependencies.GetSize(); ++i)
        if (Dependencies[i].GetPtr() == &file) return;
    Dependencies.PushBack(SPtr<VMAbcFile>(&file));
}

bool VMAbcFile::GetMethodDisplayName(uint32_t methodIndex, ASString& result)
{
    // An empty owner node means that no name was set for this method. Owner "Foo" and member "bar"
    // come out as "Foo/bar".
    if (methodIndex >= DisplayOwners.GetSize() || !DisplayOwners[methodIndex].GetNode()) return false;
    result = ASString(DisplayOwners[methodIndex].GetNode()) + "/";
    result += ASString(DisplayMembers[methodIndex].GetNode());
    return true;
}

bool VMAbcFile::SetMethodDisplayName(uint32_t methodIndex, const ASString& traitsName,
                                     const ASString& memberName)
{
    if (methodIndex >= pFile->MethodInfos.GetSize()) return false;
    if (DisplayOwners.GetSize() == 0 && (!DisplayOwners.Resize(pFile->MethodInfos.GetSize()) ||
                                         !DisplayMembers.Resize(pFile->MethodInfos.GetSize())))
        return false;
    DisplayOwners[methodIndex] = StringSlot(traitsName);
    DisplayMembers[methodIndex] = StringSlot(memberName);
    return true;
}

bool VMAbcFile::AddAliasName(const ASString& name)
{
    // This list is what the destructor walks to take the aliases out of the machine's two tables;
    // an alias not recorded here would stay behind.
    return AliasNames.PushBack(StringSlot(name));
}

InstanceTraits* VMAbcFile::GetActivationTraits(uint32_t bodyIndex)
{
    if (bodyIndex >= BodyCount) return nullptr;
    // Traits are built once per body. A failure below stores nothing, so a later call starts
    // afresh. The raw pointer returned stays good because the table holds a count on the object.
    if (SPtr<InstanceTraits>* found = ActivationTable.Get(int32_t(bodyIndex))) return found->GetPtr();
    SPtr<InstanceTraits> traits;
    traits.SetNoAddRef(new (pVM->GetHeap()) ActivationTraits(*this, bodyIndex));
    if (!traits || !static_cast<ActivationTraits&>(*traits).AddMembers()) return nullptr;
    if (!ActivationTable.Add(int32_t(bodyIndex), traits)) return nullptr;
    return traits.GetPtr();
}

// Makes traits for the classes of this block that do not exist yet; a class already known under
// the same name and namespace wins and is left alone. False means that nothing new was loaded,
// with the classes made so far rolled back where a table could not be extended.
bool VMAbcFile::RegisterClasses()
{
    VM& vm = *pVM;
    const AbcFile& abc = *pFile;
    const uint32_t count = abc.InstanceInfos.GetSize();
    for (uint32_t i = 0; i < count; ++i)
    {
        AbcFileReader reader = abc.GetReader(abc.InstanceInfos[i]);
        AbcInstanceInfo head;
        reader.ReadInstanceInfoHead(&head);
        const AbcMultiname& record = GetMultiname(head.Name);
        const ASString name = GetInternedString(uint32_t(record.Name > 0 ? record.Name : 0));
        // A name with a namespace set or a run-time namespace does not settle on one namespace, so
        // the class is filed under entry 0, the public one.
        Namespace& ns = (record.Kind & (AbcMn_NamespaceSet | AbcMn_RTNamespace))
                            ? GetInternedNamespace(0)
                            : GetMultinameNamespace(record);
        // The runtime's own extension classes always come from their native descriptors.
        if (Namespace::IsExtensionNamespace(ns)) continue;
        ClassTraits* existing = pDomain->GetClassTraitsByQName(name, ns);
        if (!existing && vm.GetGlobalObject())
        {
            existing = vm.GetGlobalObject()->GetClassTraits(name, ns);
            if (existing && vm.GetSystemAppDomain())
                vm.GetSystemAppDomain()->AddClassTraits(name, ns, *existing);
        }
        if (existing)
        {
            // If the existing class came from another file, that file must outlive this one's use
            // of it, so it becomes a dependency.
            if (GcObject* owner = existing->GetVMAbcFile())
                if (owner != this) AddDependency(*static_cast<VMAbcFile*>(owner));
            continue;
        }
        // The class made before this one holds only the root methods yet: they are copied from it.
        const ClassTraits* rootSource = Classes.GetSize() ? Classes[Classes.GetSize() - 1].GetPtr() : nullptr;
        auto* made = new (vm.GetHeap()) ClassTraits::UserDefined(*this, i, rootSource);
        if (!made) return false;
        SPtr<ClassTraits> traits;
        traits.SetNoAddRef(made);
        // ClassByIndex has a slot for every instance record, Classes only an entry for each class
        // made. If the second of three records already exists elsewhere, slots 0 and 2 are filled
        // while Classes holds two entries.
        if (ClassByIndex.GetSize() == 0 && !ClassByIndex.Resize(count))
        {
            RollBackClasses();
            return false;
        }
        ClassByIndex[i] = made;
        if (!pDomain->AddClassTraits(name, ns, *made) || !Classes.PushBack(traits))
        {
            RollBackClasses();
            return false;
        }
    }
    // A block whose classes all exist already is not loaded again.
    if (count > 0 && Classes.GetSize() == 0) return false;
    // Initialization waits until all classes are registered, so that one class can name another
    // that comes later in the block.
    return CompleteClasses();
}

ClassTraits* VMAbcFile::GetClassTraitsOfMultiname(uint32_t index)
{
    // pSetupTypes exists only while CompleteClasses runs; at other times each call does the full
    // look-up. A class that was not found leaves its entry null and is looked up again next time.
    ClassTraits** cached =
        pSetupTypes && index < pFile->ConstPool.Multinames.GetSize() ? &pSetupTypes[index] : nullptr;
    if (cached && *cached) return *cached;
    ClassTraits* found = pVM->GetClassTraits(*this, GetMultiname(index));
    if (cached) *cached = found;
    return found;
}

bool VMAbcFile::CompleteClasses()
{
    VM& vm = *pVM;
    // Slots and interfaces of many classes name the same few types. Without the memory the
    // look-ups are simply not remembered.
    const uint32_t names = pFile->ConstPool.Multinames.GetSize();
    pSetupTypes = names ? static_cast<ClassTraits**>(Memory::Alloc(sizeof(ClassTraits*) * names)) : nullptr;
    if (pSetupTypes) std::memset(static_cast<void*>(pSetupTypes), 0, sizeof(ClassTraits*) * names);
    struct Forget
    {
        // Held by reference so that the destructor clears the member itself, on the early return
        // as well. The remembered pointers carry no count and must not be used once set-up is
        // over.
        ClassTraits**& Types;
        ~Forget()
        {
            Memory::Free(Types);
            Types = nullptr;
        }
    } forget{pSetupTypes};
    for (uint64_t i = 0; i < Classes.GetSize(); ++i)
    {
        auto& traits = static_cast<ClassTraits::UserDefined&>(*Classes[i]);
        if (traits.Initialize()) continue;
        if (vm.IsException())
        {
            // The error is copied first, because ClearException drops the machine's hold on it. It
            // is printed rather than left pending, and RefusalReported records that this was done.
            const Value error(vm.GetExceptionValue());
            vm.ClearException();
            vm.OutputError(error);
            RefusalReported = true;
        }
        // One class that fails takes all of them back out, since others in the block may already
        // refer to it.
        RollBackClasses();
        return false;
    }
    return true;
}

void VMAbcFile::RollBackClasses()
{
    UnregisterClasses();
    Dependencies.Resize(0);
}

void VMAbcFile::UnregisterClasses()
{
    for (uint64_t i = 0; i < Classes.GetSize(); ++i)
    {
        ClassTraits& traits = *Classes[i];
        ClassTraitsSet* table = const_cast<ClassTraitsSet*>(pDomain->GetClassTable());
        if (!table) break;
        if (traits.HasInstanceTraits())
        {
            InstanceTraits& it = traits.GetInstanceTraits();
            const ASString name = it.GetName();
            table->Remove(name.GetNode(), it.GetPackageNamespace());
        }
        else
        {
            // The first entry in table order that maps to the class.
            for (uint64_t k = 0; k < table->GetCapacity(); ++k)
            {
                if (!table->IsUsed(k) || table->ValueAt(int64_t(k)).Value.GetPtr() != &traits) continue;
                // Name and namespace are held by references of their own, because Remove destroys
                // the entry that the key lives in.
                const ASString name(table->ValueAt(int64_t(k)).Key.Name);
                SPtr<Namespace> ns(table->ValueAt(int64_t(k)).Key.Ns.GetPtr());
                table->Remove(name.GetNode(), ns.GetPtr());
                break;
            }
        }
    }
    // Dropped only after the loop: these references keep each class alive while its table entry is
    // being removed.
    Classes.Resize(0);
    ClassByIndex.Resize(0);
}

bool VMAbcFile::LoadScripts(bool runInit)
{
    VM& vm = *pVM;
    const AbcFile& abc = *pFile;
    AbcFileReader reader = abc.GetReader(abc.ScriptsPos);
    const uint32_t count = reader.ReadU30();
    for (uint32_t i = 0; i < count; ++i)
    {
        const uint32_t init = reader.ReadU30();
        uint32_t traitCount = 0, traitsPos = 0;
        // Gives the count and start of this script's traits and moves the reader past them, so
        // that the next turn begins at the next script record.
        reader.ReadTraits(&traitCount, &traitsPos);
        SPtr<InstanceTraits::GlobalObjectScript> traits;
        traits.SetNoAddRef(new (vm.GetHeap()) InstanceTraits::GlobalObjectScript(*this, i, init));
        if (!traits || !traits->GetTraitList().Read(*this, traitCount, traitsPos)) return false;
        if (!AddAbcTraits(*this, *traits, traits->GetTraitList(),
                          uint32_t(sizeof(Lodestone::Fx::AS3::GlobalObjectScript))))
            return false;
        SPtr<GlobalObjectScript> script;
        script.SetNoAddRef(traits->MakeInstance());
        if (!script) return false;
        if (!vm.AddGlobalObject(*script)) return false;
        // Unload removes only the global objects listed in LoadingObjects. A script that cannot be
        // recorded is therefore taken out of the machine right here.
        if (!Scripts.PushBack(script) || !LoadingObjects.Add(SPtr<GcObject>(script.GetPtr())))
        {
            vm.RemoveGlobalObject(*script);
            return false;
        }
        script->BindClasses();
        // From here on the script is recorded, so a failure needs no clean-up of its own: Unload
        // finds the script in both lists.
        if (!script->SetupSlots()) return false;
    }
    // The last script is a block's entry point: of three scripts, only index 2 is run here. An
    // exception it throws stays pending and turns the result into false.
    if (runInit && Scripts.GetSize() > 0) Scripts[Scripts.GetSize() - 1]->EnsureInit();
    return !vm.IsException();
}

bool VMAbcFile::Unload()
{
    VM& vm = *pVM;
    // Nothing has been taken apart yet when this returns false, and the calls below then do not
    // run a second time.
    if (!vm.RemoveLoadedFile(*this)) return false;
    // Releasing the tables may drop references to this file (its classes hold it); the count is
    // held up without buffering or freeing while the step runs (it may run at count zero).
    IncrementCountRaw();
    UnregisterClasses();
    Dependencies.Resize(0);
    FreeBodies();
    CodeObjects.Clear();
    // The cast relies on the set holding only objects of the machine; LoadScripts puts its global
    // scripts there. They must leave the machine's list before the set drops its references.
    for (auto& object : LoadingObjects)
        vm.RemoveGlobalObject(*static_cast<Object*>(object.GetPtr()));
    LoadingObjects.Clear();
    for (uint64_t i = Scripts.GetSize(); i-- > 0;)
        Scripts[i] = nullptr;
    Scripts.Resize(0);
    ReleaseTables();
    ExceptionTypes.Clear();
    Handlers.Clear();
    // The last file of a domain takes it out of the tree, unless a load is under way. The machine's
    // own two domains stay: later loads and look-ups go through them.
    const ClassTraitsSet* table = pDomain->GetClassTable();
    if ((!table || table->GetSize() == 0) && pDomain->GetChildCount() == 0 && !vm.IsLoading() &&
        vm.GetSystemAppDomain() && pDomain.GetPtr() != vm.GetSystemAppDomain() &&
        pDomain.GetPtr() != vm.GetUserAppDomain())
        VMAppDomain::RemoveDescendant(*vm.GetSystemAppDomain(), *pDomain);
    // Pairs with IncrementCountRaw above. A return placed between the two would leave the count
    // one too high.
    DecrementCountRaw();
    return true;
}

} // namespace Lodestone::Fx::AS3
