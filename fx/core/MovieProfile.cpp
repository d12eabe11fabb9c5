// The movie's timing profile: open and closed timing records and their fold into statistics.
#include "fx/core/MovieRecords.h"
#include "fx/load/MovieDef.h"
#include "kernel/Stats.h"

#include <algorithm>
#include <array>
#include <atomic>

namespace Lodestone::Fx
{

namespace
{

// Profiles of movies on different threads still get distinct numbers.
std::atomic<int32_t> ProfileInstances{0};

// The snapshot fields that the statistics report; the others are gathered nowhere.
enum ProfileField : uint8_t
{
    // The value 0, which a table entry has unless it is set. Snapshot sums unreported ids into
    // this slot, and GetStats skips it.
    Field_None,
    Field_Advance,
    Field_Timeline,
    Field_Action,
    Field_Input,
    Field_Mouse,
    Field_Display,
    Field_GradientGen,
    Field_FontMiss,
    Field_FontThrash,
    Field_GetVariable,
    Field_SetVariable,
    Field_Invoke,
    Field_Count
};

// Size of the lookup table below; Snapshot::Feed must reject larger ids before indexing it.
constexpr uint32_t ReportedIds = 64;

// The field each kind-1 id feeds; ids 5-10, 14, 16 and the unlisted ones feed nothing reported.
constexpr std::array<uint8_t, ReportedIds> FieldOfId = [] {
    std::array<uint8_t, ReportedIds> t{};
    t[0] = Field_Advance;
    t[1] = Field_Timeline;
    t[2] = Field_Action;
    t[3] = Field_Input;
    t[4] = Field_Mouse;
    t[11] = t[12] = t[13] = Field_Display;
    t[17] = Field_GradientGen;
    t[18] = t[19] = Field_FontMiss;
    t[20] = Field_FontThrash;
    for (uint32_t id : {22, 23, 24, 33, 38, 40, 55})
        t[id] = Field_GetVariable;
    for (uint32_t id : {25, 26, 27, 34, 39, 41, 54})
        t[id] = Field_SetVariable;
    for (uint32_t id : {28, 29, 30, 31, 35, 63})
        t[id] = Field_Invoke;
    return t;
}();

// Maps a field to its statistics id. The entry for Field_None stays 0 and is not used, since the
// loop in GetStats begins one past it.
constexpr std::array<uint32_t, Field_Count> StatOfField = [] {
    std::array<uint32_t, Field_Count> t{};
    t[Field_Advance] = Stat_Tks_Advance;
    t[Field_Timeline] = Stat_Tks_Timeline;
    t[Field_Action] = Stat_Tks_Action;
    t[Field_Input] = Stat_Tks_Input;
    t[Field_Mouse] = Stat_Tks_Mouse;
    t[Field_Display] = Stat_Tks_Display;
    t[Field_GradientGen] = Stat_Tks_GradientGen;
    t[Field_FontMiss] = Stat_Tks_FontMiss;
    t[Field_FontThrash] = Stat_Tks_FontThrash;
    t[Field_GetVariable] = Stat_Tks_GetVariable;
    t[Field_SetVariable] = Stat_Tks_SetVariable;
    t[Field_Invoke] = Stat_Tks_Invoke;
    return t;
}();

struct Snapshot
{
    uint64_t Ticks[Field_Count] = {};

    void Feed(const MovieProfile::TimingRecord& r)
    {
        // The key carries the kind in its upper 32 bits and the id in its lower 32, so records of
        // another kind are dropped before the id is looked at.
        if (r.Key >> 32 != MovieProfile::Kind_Function) return;
        const uint32_t id = uint32_t(r.Key);
        if (id >= ReportedIds) return;
        // Time is inclusive: a child's span is not taken off its parent's. A 100-tick record of id
        // 0 with a 30-tick child of id 2 adds 100 to Field_Advance and 30 to Field_Action.
        Ticks[FieldOfId[id]] += r.End - r.Start;
    }
};

} // namespace

MovieProfile::MovieProfile()
{
    // RegisterLocked expects its caller to hold StackLock, so the constructor takes it like the
    // others.
    Lock::Locker lock(&StackLock);
    InstanceNumber = ProfileInstances.fetch_add(1, std::memory_order_relaxed) + 1;
    RegisterLocked(KeyOf(Kind_Function, Id_ObjectInterface), "Object Interface", 0, 0, false);
    // Lets a BeginFunction that gives only this name find the fixed id instead of drawing a
    // dynamic one.
    FunctionIds.Set(String("Object Interface"), Id_ObjectInterface);
}

// The first registration of a key fixes its name and two values; a later one changes only Sequence
// and Value2, and only with useCurrent. The caller holds StackLock.
void MovieProfile::RegisterLocked(uint64_t key, const char* name, uint32_t valueA, uint32_t valueB,
                                  bool useCurrent)
{
    Ptr<FunctionDesc>* found = Functions.Get(key);
    FunctionDesc* desc = found ? found->GetPtr() : nullptr;
    if (!desc)
    {
        Ptr<FunctionDesc> made;
        made.Adopt(new FunctionDesc);
        if (!made) return;
        made->Name = String(name ? name : "");
        made->Value0 = valueA;
        made->Value1 = valueB;
        if (!Functions.Add(key, made)) return;
        desc = made.GetPtr();
        const uint32_t id = uint32_t(key);
        // Marks the id as known so that BeginFunction can skip the map. Id 70 is bit 6 of word 1.
        // It is set only after Add has succeeded, or the id would pass as registered without a
        // description.
        if (key >> 32 == Kind_Function && id < QuickIds) KnownIds[id / 64] |= uint64_t(1) << (id % 64);
    }
    else if (!useCurrent)
        return;
    // Links the description to the call now open. With an empty stack, or a caller whose record
    // could not be stored, those fields stay as they were.
    if (useCurrent && CallStack.GetSize() && CallStack.Back() != NoRecord)
    {
        const TimingRecord& current = Records[CallStack.Back()];
        desc->Sequence = current.Sequence;
        desc->Value2 = uint32_t(current.Key);
    }
}

void MovieProfile::RegisterFunction(uint32_t kind, uint32_t id, const char* name, uint32_t valueA,
                                    uint32_t valueB, bool useCurrent)
{
    Lock::Locker lock(&StackLock);
    RegisterLocked(KeyOf(kind, id), name, valueA, valueB, useCurrent);
}

void MovieProfile::BeginFunction(const char* name, int32_t id, uint64_t start)
{
    Lock::Locker lock(&StackLock);
    uint32_t functionId = uint32_t(id);
    // An id of -1 means the function is known by name only. Its first call draws a dynamic id and
    // later calls with the same name reuse it, so their records share a key.
    if (id == -1)
    {
        const String key(name ? name : "");
        if (const uint32_t* known = FunctionIds.Get(key))
            functionId = *known;
        else
        {
            functionId = uint32_t(NextDynamicId++);
            RegisterLocked(KeyOf(Kind_Function, functionId), key.ToCStr(), 0, 0, false);
            FunctionIds.Set(key, functionId);
        }
    }
    else if (functionId >= QuickIds || !(KnownIds[functionId / 64] >> (functionId % 64) & 1))
    {
        // Reached for ids beyond the bit set and for those whose bit is not set; the map then
        // decides whether to register.
        if (!Functions.Get(KeyOf(Kind_Function, functionId)))
            RegisterLocked(KeyOf(Kind_Function, functionId), name, 0, 0, false);
    }

    // A record that cannot be stored still takes its place on the stack, so that its EndFunction
    // closes nothing else.
    uint32_t index = NoRecord;
    // The size test keeps NoRecord from becoming a real index. End starts equal to Start, so a
    // record still open counts as zero time.
    if (Records.GetSize() < NoRecord &&
        Records.PushBack({KeyOf(Kind_Function, functionId), start, start, ++Sequence, NoRecord, NoRecord, NoRecord}))
        index = uint32_t(Records.GetSize() - 1);
    CallStack.PushBack(index);
}

// Children are linked when they close, not when they open, so the list is in closing order and an
// open call is not yet in its parent's list. ResetStats depends on that.
void MovieProfile::AppendChild(uint32_t parent, uint32_t child)
{
    TimingRecord& p = Records[parent];
    if (p.LastChild == NoRecord)
        p.FirstChild = child;
    else
        Records[p.LastChild].Next = child;
    p.LastChild = child;
}

void MovieProfile::AppendRoot(uint32_t record)
{
    if (LastRoot == NoRecord)
        FirstRoot = record;
    else
        Records[LastRoot].Next = record;
    LastRoot = record;
}

void MovieProfile::EndFunction(uint64_t elapsed)
{
    Lock::Locker lock(&StackLock);
    const uint64_t depth = CallStack.GetSize();
    // An end without a matching begin is ignored.
    if (!depth) return;
    const uint32_t index = CallStack[depth - 1];
    // Popped before anything else, so that CallStack.Back() below is the caller.
    CallStack.Resize(depth - 1);
    if (index == NoRecord) return;
    TimingRecord& r = Records[index];
    r.End = r.Start + elapsed;
    if (depth > 1)
    {
        // Under a caller that could not be stored the record is lost with it.
        if (const uint32_t parent = CallStack.Back(); parent != NoRecord) AppendChild(parent, index);
        return;
    }
    // Copied because the PushBack below may move the array that r refers to.
    const uint64_t key = r.Key;
    const uint32_t id = uint32_t(key);
    // Script calls made from outside any timed function are gathered under one Object Interface
    // root. Calls of 5, 7 and 8 ticks give one root with End 20 and three children.
    if (key >> 32 == Kind_Function && id >= FirstScriptCallId && id <= LastScriptCallId)
    {
        if (ObjectInterfaceRoot == NoRecord)
        {
            // r may move with the array from here on.
            if (Records.GetSize() >= NoRecord ||
                !Records.PushBack(
                    {KeyOf(Kind_Function, Id_ObjectInterface), 0, elapsed, ++Sequence, NoRecord, NoRecord, NoRecord}))
                return;
            ObjectInterfaceRoot = uint32_t(Records.GetSize() - 1);
            AppendRoot(ObjectInterfaceRoot);
        }
        else
            Records[ObjectInterfaceRoot].End += elapsed;
        AppendChild(ObjectInterfaceRoot, index);
        return;
    }
    AppendRoot(index);
    // A real Object Interface record that closes at the top becomes the group for later script
    // calls, so there are not two such roots.
    if (ObjectInterfaceRoot == NoRecord && key == KeyOf(Kind_Function, Id_ObjectInterface))
        ObjectInterfaceRoot = index;
}

void MovieProfile::AddCounterA(int32_t value)
{
    // The counters and the movie's data use RegistrationLock, so they do not wait for a walk over
    // the records under StackLock.
    Lock::Locker lock(&RegistrationLock);
    Counter0 += uint32_t(value);
}

void MovieProfile::AddCounterB(int32_t value)
{
    Lock::Locker lock(&RegistrationLock);
    Counter1 += uint32_t(value);
}

// Sums the closed records by field and adds the totals to the bag; fields with no time are added
// as 0. With a null bag only the reset takes place.
void MovieProfile::GetStats(StatBag* bag, bool reset)
{
    if (bag)
    {
        Snapshot snapshot;
        {
            Lock::Locker lock(&StackLock);
            // Depth first from the first root along FirstChild and Next; the pending stack holds the
            // Next links still to follow.
            ArrayPOD<uint32_t> pending;
            uint32_t at = FirstRoot;
            while (at != NoRecord)
            {
                const TimingRecord& r = Records[at];
                snapshot.Feed(r);
                if (r.FirstChild != NoRecord)
                {
                    // For a root A with child B and next root C, C is set aside, B is read, and C
                    // is then taken back from the stack. Leaves simply go on to Next.
                    if (r.Next != NoRecord && !pending.PushBack(r.Next)) break;
                    at = r.FirstChild;
                }
                else
                    at = r.Next;
                if (at == NoRecord && pending.GetSize())
                {
                    at = pending.Back();
                    pending.Resize(pending.GetSize() - 1);
                }
            }
        }
        for (unsigned field = Field_None + 1; field < Field_Count; ++field)
        {
            const TimerStat value{snapshot.Ticks[field]};
            bag->Add(StatOfField[field], &value);
        }
    }
    // Outside the locked block, because ResetStats takes StackLock itself.
    if (reset) ResetStats();
}

// Drops the closed roots but keeps calls still open, renumbering the stack to match. With stack 3,
// 6 and records 4 and 5 closed inside 3, records 3, 4, 5, 6 become 0, 1, 2, 3 and the stack
// becomes 0, 3.
void MovieProfile::ResetStats()
{
    Lock::Locker lock(&StackLock);
    FirstRoot = LastRoot = ObjectInterfaceRoot = NoRecord;
    Sequence = 0;
    if (!CallStack.GetSize())
    {
        Records.Resize(0);
        return;
    }
    // Open records keep what closed inside them: copy those subtrees, relinked, and let the rest go.
    ArrayNoShrink<TimingRecord> kept;
    struct Move
    {
        // The two indices belong to different arrays: From counts in Records, Parent in kept.
        uint32_t From, Parent;
    };
    ArrayPOD<Move> pending;
    for (uint32_t& open : CallStack)
    {
        if (open == NoRecord) continue;
        const uint32_t top = open;
        // Cleared until the copy exists. If storing it fails, the slot stays NoRecord and its
        // EndFunction does nothing, instead of closing an unrelated record.
        open = NoRecord;
        if (!pending.PushBack({top, NoRecord})) continue;
        while (pending.GetSize())
        {
            // Taken by value, since the slot is dropped at once and the pushes below may reuse it.
            const Move m = pending.Back();
            pending.Resize(pending.GetSize() - 1);
            TimingRecord copy = Records[m.From];
            // The old links are numbers in Records and would point at the wrong entries in kept;
            // they are rebuilt as the children are copied.
            copy.FirstChild = copy.LastChild = copy.Next = NoRecord;
            if (!kept.PushBack(copy)) continue;
            const uint32_t made = uint32_t(kept.GetSize() - 1);
            if (m.From == top) open = made;
            if (m.Parent != NoRecord)
            {
                TimingRecord& p = kept[m.Parent];
                if (p.LastChild == NoRecord)
                    p.FirstChild = made;
                else
                    kept[p.LastChild].Next = made;
                p.LastChild = made;
            }
            // Pushed last child first, so the children are copied and linked in their order.
            const uint64_t base = pending.GetSize();
            for (uint32_t c = Records[m.From].FirstChild; c != NoRecord; c = Records[c].Next)
                if (!pending.PushBack({c, made})) break;
            std::reverse(pending.begin() + base, pending.end());
        }
    }
    Records.Resize(0);
    // Copied in the same order into the emptied array, so the indices now on the stack and in the
    // links are valid for Records.
    for (const TimingRecord& r : kept)
        Records.PushBack(r);
}

void MovieProfile::SetMovieInfo(MovieDef* def)
{
    if (!def) return;
    Lock::Locker lock(&RegistrationLock);
    Version = uint32_t(def->GetVersion());
    Width = def->GetWidth();
    Height = def->GetHeight();
    FrameRate = def->GetFrameRate();
    FrameCount = def->GetFrameCount();
}

// Keeps only what follows the last slash or backslash: "ui\menus/main.swf" gives "main.swf". A
// path that ends in a separator gives an empty name, as does null.
void MovieProfile::SetMovieName(const char* path)
{
    if (!path) path = "";
    const char* name = path;
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') name = p + 1;
    Lock::Locker lock(&RegistrationLock);
    MovieName = String(name);
}

} // namespace Lodestone::Fx
