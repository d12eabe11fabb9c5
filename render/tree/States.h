#pragma once
// Optional render states of tree nodes and the bag that holds them.
//
// A StateBag is two 64-bit fields: empty (tag 0), one state (tag = interface address | 1, data), or an
// array of records (tag = count * 2, data = the array). Each state type has one Interface object that
// says how its data is referenced. Node data is copied once per snapshot, so the reference protocol
// tells copies of data versions (behaviour 1) from logical changes (0) and the release of a dying
// node's states (2): a tree node held by a state is counted once however many versions hold it, a
// counted object once by every version.
//
// Threading: bags change only on the owner thread, on writable node data; counted state objects are
// read by the render thread, hence their thread-safe counts. Errors: a refused allocation leaves the
// bag as it was.
#include "kernel/RefCount.h"
#include "kernel/String.h"
#include "render/Matrix2x4.h"

#include <atomic>
#include <cstdint>

namespace Lodestone::Render
{

class FilterSet;
namespace ContextImpl
{
class Entry;
}

enum StateType : uint32_t
{
    State_None = 0,
    State_BlendMode = 1,
    State_Scale9 = 2,
    State_Filters = 3,
    State_MaskNode = 4,
    State_ViewMatrix3D = 5,
    State_ProjectionMatrix3D = 6,
    State_UserData = 7,
    State_FormerParent = 8,
    State_MaskOwner = 9,
    State_UnfilteredBounds = 10,
    State_TypeCount = 11,
};

enum StateBehaviour : uint32_t
{
    StateBehaviour_Change = 0,  // a logical change on the current data
    StateBehaviour_Copy = 1,    // a copy or destruction of a whole data version
    StateBehaviour_Release = 2, // the states of a dying node
};

class State
{
public:
    class Interface
    {
    public:
        constexpr explicit Interface(uint32_t type) : Type(type) {}
        virtual ~Interface() = default;
        virtual void AddRef(uintptr_t data, StateBehaviour behaviour) const = 0;
        virtual void Release(uintptr_t data, StateBehaviour behaviour) const = 0;

        uint32_t Type;
    };

    static const Interface* GetInterface(StateType type);

    // In a one-state bag the record is the bag itself, whose tag has bit 0 set.
    const Interface* GetIface() const
    {
        return reinterpret_cast<const Interface*>(InterfaceTag & ~uintptr_t(1));
    }
    StateType GetType() const { return StateType(GetIface()->Type); }
    template <class T>
    T* GetData() const
    {
        return reinterpret_cast<T*>(Data);
    }

    uintptr_t InterfaceTag;
    uintptr_t Data;
};

// Counted state objects: a thread-safe count, memory from the heap that holds the node.
class CountedState : public RefCountBase<CountedState, Stat_Mem_General>
{
};

struct Scale9GridState : CountedState
{
    explicit Scale9GridState(const RectF& r) : Rect(r) {}
    RectF Rect;
};

struct ViewMatrix3DState : CountedState
{
    explicit ViewMatrix3DState(const Matrix3x4& m) : M(m) {}
    Matrix3x4 M;
};

struct ProjectionMatrix3DState : CountedState
{
    explicit ProjectionMatrix3DState(const Matrix4x4& m) : M(m) {}
    Matrix4x4 M;
};

struct UnfilteredBoundsState : CountedState
{
    explicit UnfilteredBoundsState(const RectF& r) : Bounds(r) {}
    RectF Bounds;
};

struct UserDataState : CountedState
{
    enum : uint32_t
    {
        Data_String = 1,
        Data_Float = 2,
        Data_Batching = 4,
    };
    String RendererString;
    float RendererFloat = 0.0f;
    uint8_t BatchingDisabled = 0;
    uint32_t Flags = 0;
};

class StateBag
{
public:
    StateBag() = default;
    StateBag(const StateBag& other); // a data-version copy (behaviour 1); empty when refused
    ~StateBag() { Clear(); }
    StateBag& operator=(const StateBag&) = delete;

    const State* GetState(StateType type) const;
    const State* GetStateAt(uint32_t index) const;
    uint32_t GetCount() const { return Tag & 1 ? 1u : uint32_t(Tag >> 1); }
    bool IsEmpty() const { return Tag == 0; }

    // False when a needed array could not be allocated (the bag is unchanged).
    bool SetState(const State::Interface* iface, uintptr_t data);
    bool SetState(StateType type, uintptr_t data) { return SetState(State::GetInterface(type), data); }
    bool RemoveState(StateType type);
    // Behaviour 2 on every record; the contents stay until the data version dies.
    void ReleaseNodes() const;

private:
    struct StateArray
    {
        std::atomic<int32_t> RefCount;
        int32_t Reserved; // keeps the records 8-aligned
        State* Records() { return reinterpret_cast<State*>(this + 1); }
        const State* Records() const { return reinterpret_cast<const State*>(this + 1); }
    };
    static_assert(sizeof(StateArray) == 8);

    StateArray* GetArray() const { return reinterpret_cast<StateArray*>(Data); }
    State* GetSingle() { return reinterpret_cast<State*>(this); }
    const State* GetSingle() const { return reinterpret_cast<const State*>(this); }
    StateArray* AllocArray(uint32_t count) const;
    static void ReleaseArray(StateArray* a, uint32_t count);
    void Clear();

    uint64_t Tag = 0;
    uint64_t Data = 0;
};

} // namespace Lodestone::Render
