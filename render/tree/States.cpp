/*
 * Keeps a node's optional states in a compact bag and counts what their data refers to. A bag goes
 * from empty to one inline record to a separately allocated array and back, and its tag tells
 * which form it has. Callers name a state by its type; the type's interface object is both the key
 * that lookups compare and the rule for taking and dropping references. Adding to an array or
 * removing from it builds the new form first and drops the old array last, while replacing a value
 * writes in place.
 */
#include "render/tree/States.h"

#include "render/Context.h"

#include <array>

namespace Lodestone::Render
{

namespace
{

class PlainInterface final : public State::Interface
{
public:
    using Interface::Interface;
    void AddRef(uintptr_t, StateBehaviour) const override {}
    void Release(uintptr_t, StateBehaviour) const override {}
};

// Each data version holds its own count, so copies count too. Release skips behaviour 2: when a
// node dies its versions still hold the object, and the counts go as each version's bag is cleared
// with behaviour 1.
class CountedInterface final : public State::Interface
{
public:
    using Interface::Interface;
    void AddRef(uintptr_t data, StateBehaviour) const override
    {
        if (data) reinterpret_cast<RefCountImpl*>(data)->AddRef();
    }
    void Release(uintptr_t data, StateBehaviour behaviour) const override
    {
        if (data && behaviour != StateBehaviour_Release) reinterpret_cast<RefCountImpl*>(data)->Release();
    }
};

// The node is counted by logical changes, not by data versions. Setting a state with behaviour 0
// adds one, copying or destroying a version moves nothing, and behaviour 0 or 2 takes the one
// away.
class NodeInterface final : public State::Interface
{
public:
    using Interface::Interface;
    void AddRef(uintptr_t data, StateBehaviour behaviour) const override
    {
        if (data && behaviour != StateBehaviour_Copy) reinterpret_cast<ContextImpl::Entry*>(data)->AddRef();
    }
    void Release(uintptr_t data, StateBehaviour behaviour) const override
    {
        if (data && behaviour != StateBehaviour_Copy) reinterpret_cast<ContextImpl::Entry*>(data)->Release();
    }
};

// State_MaskOwner (9) is plain although its value is a node: the owner already counts its mask
// through State_MaskNode (4), and a counted link back would form a cycle that keeps both alive.
constinit const PlainInterface Plain0(0), Plain1(1), Plain9(9);
constinit const CountedInterface Counted2(2), Counted3(3), Counted5(5), Counted6(6), Counted7(7),
    Counted10(10);
constinit const NodeInterface Node4(4), Node8(8);

// The position is the StateType value, so a new type needs its entry at that index and an
// Interface built with the same number.
constinit const std::array<const State::Interface*, State_TypeCount> Interfaces = {
    &Plain0,   &Plain1,   &Counted2, &Counted3, &Node4,    &Counted5,
    &Counted6, &Counted7, &Node8,    &Plain9,   &Counted10};

} // namespace

const State::Interface* State::GetInterface(StateType type)
{
    return type < State_TypeCount ? Interfaces[type] : nullptr;
}

StateBag::StateArray* StateBag::AllocArray(uint32_t count) const
{
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    if (!heap) heap = Memory::GetGlobalHeap();
    // One block holds the header and the records behind it: with 64-bit pointers, three records
    // take 8 + 3 * 16 = 56 bytes. The records are left unset, so a caller fills every one before
    // the array can reach ReleaseArray.
    void* block = heap->Alloc(sizeof(StateArray) + sizeof(State) * count);
    if (!block) return nullptr;
    auto* a = static_cast<StateArray*>(block);
    new (&a->RefCount) std::atomic<int32_t>(1);
    a->Reserved = 0;
    return a;
}

void StateBag::ReleaseArray(StateArray* a, uint32_t count)
{
    if (a->RefCount.fetch_sub(1) != 1) return;
    for (uint32_t i = 0; i < count; ++i)
        a->Records()[i].GetIface()->Release(a->Records()[i].Data, StateBehaviour_Copy);
    Memory::Free(a);
}

StateBag::StateBag(const StateBag& other)
{
    if (other.Tag & 1)
    {
        other.GetSingle()->GetIface()->AddRef(other.Data, StateBehaviour_Copy);
        Tag = other.Tag;
        Data = other.Data;
    }
    else if (other.Tag)
    {
        const uint32_t count = other.GetCount();
        StateArray* a = AllocArray(count);
        // Nothing has been referenced yet, and the default member values leave this bag empty.
        // NodeData::CloneAs spots the refusal by the differing state counts.
        if (!a) return;
        for (uint32_t i = 0; i < count; ++i)
        {
            const State& r = other.GetArray()->Records()[i];
            r.GetIface()->AddRef(r.Data, StateBehaviour_Copy);
            a->Records()[i] = r;
        }
        Tag = other.Tag;
        Data = reinterpret_cast<uint64_t>(a);
    }
}

void StateBag::Clear()
{
    if (Tag & 1)
        GetSingle()->GetIface()->Release(Data, StateBehaviour_Copy);
    else if (Tag)
        ReleaseArray(GetArray(), GetCount());
    Tag = Data = 0;
}

const State* StateBag::GetState(StateType type) const
{
    const State::Interface* iface = State::GetInterface(type);
    if (!iface || !Tag) return nullptr;
    if (Tag & 1) return GetSingle()->GetIface() == iface ? GetSingle() : nullptr;
    const uint32_t count = GetCount();
    for (uint32_t i = 0; i < count; ++i)
        if (GetArray()->Records()[i].GetIface() == iface) return &GetArray()->Records()[i];
    return nullptr;
}

const State* StateBag::GetStateAt(uint32_t index) const
{
    if (Tag & 1) return index == 0 ? GetSingle() : nullptr;
    return index < GetCount() ? &GetArray()->Records()[index] : nullptr;
}

bool StateBag::SetState(const State::Interface* iface, uintptr_t data)
{
    if (!iface) return false;
    if (!Tag)
    {
        Tag = reinterpret_cast<uint64_t>(iface) | 1;
        Data = data;
        iface->AddRef(data, StateBehaviour_Change);
        return true;
    }
    if (Tag & 1)
    {
        State* single = GetSingle();
        if (single->GetIface() == iface)
        {
            const uintptr_t old = Data;
            // The new reference comes before the old one goes: setting the same object again could
            // otherwise drop its last count and free it in between.
            iface->AddRef(data, StateBehaviour_Change);
            iface->Release(old, StateBehaviour_Change);
            Data = data;
            return true;
        }
        StateArray* a = AllocArray(2);
        if (!a) return false;
        // The old record's reference moves into the array.
        a->Records()[0] = {reinterpret_cast<uintptr_t>(single->GetIface()), uintptr_t(Data)};
        a->Records()[1] = {reinterpret_cast<uintptr_t>(iface), data};
        iface->AddRef(data, StateBehaviour_Change);
        // Two records, count * 2. Tag and Data change only now because the single record read
        // above is made of these same two fields.
        Tag = 4;
        Data = reinterpret_cast<uint64_t>(a);
        return true;
    }
    const uint32_t count = GetCount();
    StateArray* old = GetArray();
    for (uint32_t i = 0; i < count; ++i)
    {
        State& r = old->Records()[i];
        if (r.GetIface() != iface) continue;
        const uintptr_t prev = r.Data;
        iface->AddRef(data, StateBehaviour_Change);
        iface->Release(prev, StateBehaviour_Change);
        r.Data = data;
        return true;
    }
    // A new type in an array of 2 needs an array of 3. Copying the records and releasing the old
    // array both use behaviour 1 and cancel out, so only the added state gains a reference.
    StateArray* a = AllocArray(count + 1);
    if (!a) return false;
    for (uint32_t i = 0; i < count; ++i)
    {
        const State& r = old->Records()[i];
        r.GetIface()->AddRef(r.Data, StateBehaviour_Copy);
        a->Records()[i] = r;
    }
    a->Records()[count] = {reinterpret_cast<uintptr_t>(iface), data};
    iface->AddRef(data, StateBehaviour_Change);
    ReleaseArray(old, count);
    Tag = uint64_t(count + 1) * 2;
    Data = reinterpret_cast<uint64_t>(a);
    return true;
}

bool StateBag::RemoveState(StateType type)
{
    const State::Interface* iface = State::GetInterface(type);
    if (!iface || !Tag) return true;
    if (Tag & 1)
    {
        if (GetSingle()->GetIface() != iface) return true;
        const uintptr_t old = Data;
        Tag = Data = 0;
        iface->Release(old, StateBehaviour_Change);
        return true;
    }
    const uint32_t count = GetCount();
    StateArray* old = GetArray();
    uint32_t at = count;
    for (uint32_t i = 0; i < count && at == count; ++i)
        if (old->Records()[i].GetIface() == iface) at = i;
    if (at == count) return true;
    const uintptr_t removed = old->Records()[at].Data;
    // An array does not shrink to one record: from two, the survivor (1 - at) moves back into the
    // bag itself, which needs no allocation and so cannot be refused.
    if (count == 2)
    {
        const State& other = old->Records()[1 - at];
        other.GetIface()->AddRef(other.Data, StateBehaviour_Copy);
        Tag = other.InterfaceTag | 1;
        Data = other.Data;
    }
    else
    {
        StateArray* a = AllocArray(count - 1);
        if (!a) return false;
        for (uint32_t i = 0, j = 0; i < count; ++i)
        {
            if (i == at) continue;
            const State& r = old->Records()[i];
            r.GetIface()->AddRef(r.Data, StateBehaviour_Copy);
            a->Records()[j++] = r;
        }
        Tag -= 2;
        Data = reinterpret_cast<uint64_t>(a);
    }
    // Behaviour 2 here and 1 when the old array goes: the removed state moves by exactly one.
    iface->Release(removed, StateBehaviour_Release);
    ReleaseArray(old, count);
    return true;
}

void StateBag::ReleaseNodes() const
{
    for (uint32_t i = 0, n = GetCount(); i < n; ++i)
    {
        const State* r = GetStateAt(i);
        r->GetIface()->Release(r->Data, StateBehaviour_Release);
    }
}

} // namespace Lodestone::Render
