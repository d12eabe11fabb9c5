// The movie's timing profile: open and closed timing records and their fold into statistics.
#include "fx/core/MovieRecords.h"
#include "fx/load/MovieDef.h"
#include "kernel/Stats.h"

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
        if (r.Key >> 32 != MovieProfile::Kind_Function) return;
        const uint32_t id = uint32_t(r.Key);
        if (id >= ReportedIds) return;
        const uint8_t field = FieldOfId[id];
        Ticks[field] += r.End - r.Start;
    }
};

// Deep call chains would recurse once per level through the records' destructors: detach the
// children level by level instead.
void ReleaseTree(Array<Ptr<MovieProfile::TimingRecord>>& list)
{
    Array<Ptr<MovieProfile::TimingRecord>> pending;
    for (auto& r : list)
        if (r->Children.GetSize()) pending.PushBack(r);
    list.Clear();
    while (pending.GetSize())
    {
        Ptr<MovieProfile::TimingRecord> r = pending.Back();
        pending.Resize(pending.GetSize() - 1);
        for (auto& child : r->Children)
            if (child->Children.GetSize()) pending.PushBack(child);
        r->Children.Clear();
    }
}

} // namespace

MovieProfile::MovieProfile()
{
    Lock::Locker lock(&StackLock);
    InstanceNumber = ProfileInstances.fetch_add(1, std::memory_order_relaxed) + 1;
    RegisterLocked(KeyOf(Kind_Function, Id_ObjectInterface), "Object Interface", 0, 0, false);
    FunctionIds.Set(String("Object Interface"), Id_ObjectInterface);
}

MovieProfile::~MovieProfile()
{
    ReleaseTree(CallStack);
    ReleaseTree(Roots);
}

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
    }
    else if (!useCurrent)
        return;
    if (useCurrent && CallStack.GetSize())
    {
        const TimingRecord& current = *CallStack.Back();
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
    if (!name) name = "";
    Lock::Locker lock(&StackLock);
    uint32_t functionId;
    if (id == -1)
    {
        const String key(name);
        if (const uint32_t* known = FunctionIds.Get(key))
            functionId = *known;
        else
        {
            functionId = uint32_t(NextDynamicId++);
            RegisterLocked(KeyOf(Kind_Function, functionId), name, 0, 0, false);
            FunctionIds.Set(key, functionId);
        }
    }
    else
    {
        functionId = uint32_t(id);
        if (!Functions.Get(KeyOf(Kind_Function, functionId)))
            RegisterLocked(KeyOf(Kind_Function, functionId), name, 0, 0, false);
    }

    Ptr<TimingRecord> record;
    record.Adopt(new TimingRecord);
    if (!record) return;
    record->Key = KeyOf(Kind_Function, functionId);
    record->Start = start;
    record->Sequence = ++Sequence;
    CallStack.PushBack(record);
}

void MovieProfile::EndFunction(uint64_t elapsed)
{
    Lock::Locker lock(&StackLock);
    const uint64_t depth = CallStack.GetSize();
    if (!depth) return;
    Ptr<TimingRecord> r = CallStack[depth - 1];
    CallStack.Resize(depth - 1);
    r->End = r->Start + elapsed;
    if (depth > 1)
    {
        CallStack.Back()->Children.PushBack(r);
        return;
    }
    const uint32_t id = uint32_t(r->Key);
    if (r->Key >> 32 == Kind_Function && id >= FirstScriptCallId && id <= LastScriptCallId)
    {
        if (!ObjectInterfaceRoot)
        {
            Ptr<TimingRecord> group;
            group.Adopt(new TimingRecord);
            if (!group) return;
            group->Key = KeyOf(Kind_Function, Id_ObjectInterface);
            group->End = elapsed;
            group->Sequence = ++Sequence;
            if (!Roots.PushBack(group)) return;
            ObjectInterfaceRoot = group.GetPtr();
        }
        else
            ObjectInterfaceRoot->End += elapsed;
        ObjectInterfaceRoot->Children.PushBack(r);
        return;
    }
    if (!Roots.PushBack(r)) return;
    if (!ObjectInterfaceRoot && r->Key == KeyOf(Kind_Function, Id_ObjectInterface))
        ObjectInterfaceRoot = r.GetPtr();
}

void MovieProfile::AddCounterA(int32_t value)
{
    Lock::Locker lock(&RegistrationLock);
    Counter0 += uint32_t(value);
}

void MovieProfile::AddCounterB(int32_t value)
{
    Lock::Locker lock(&RegistrationLock);
    Counter1 += uint32_t(value);
}

void MovieProfile::GetStats(StatBag* bag, bool reset)
{
    if (bag)
    {
        Snapshot snapshot;
        {
            Lock::Locker lock(&StackLock);
            Array<const TimingRecord*> walk;
            for (const auto& root : Roots)
            {
                snapshot.Feed(*root);
                for (const auto& child : root->Children)
                    walk.PushBack(child.GetPtr());
                while (walk.GetSize())
                {
                    const TimingRecord* r = walk.Back();
                    walk.Resize(walk.GetSize() - 1);
                    snapshot.Feed(*r);
                    for (const auto& child : r->Children)
                        walk.PushBack(child.GetPtr());
                }
            }
        }
        for (unsigned field = Field_None + 1; field < Field_Count; ++field)
        {
            const TimerStat value{snapshot.Ticks[field]};
            bag->Add(StatOfField[field], &value);
        }
    }
    if (reset) ResetStats();
}

void MovieProfile::ResetStats()
{
    Lock::Locker lock(&StackLock);
    ObjectInterfaceRoot = nullptr;
    ReleaseTree(Roots);
    Sequence = 0;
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
