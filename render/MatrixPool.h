#pragma once
// The matrix pool: the transform of every drawn item (a 2-D or 3-D matrix, optionally a colour
// transform, two texture matrices and a 64-byte user block) held in counted entries that HMatrix
// handles reach through a slot, so that the pool may move entries while it compacts.
//
// Entries are sized to the elements they carry (16-byte units) and packed upward in 4,096-byte data
// pages; released and reformatted entries leave dead bytes that a compaction reclaims once they reach
// 3/32 of the page bytes. Slots live in 2,048-aligned handle pages of 249, so a slot finds its page by
// masking its address.
//
// Threading: the render thread only; counts are plain integers and nothing is locked.
// Ownership: every handle must be released before its pool is destroyed.
// Errors: CreateMatrix answers the null handle when memory is short; setters answer false and leave
// the handle as it was. The null handle (the default) reads as the identity and refuses setters.
#include "kernel/MemoryHeap.h"
#include "kernel/RefCount.h"
#include "render/Cxform.h"
#include "render/Matrix2x4.h"

#include <array>
#include <cstdint>
#include <cstring>

namespace Lodestone::Render
{

class MatrixPool;

// Entry format bits.
enum MatrixFormatBits : uint8_t
{
    HMatrix_Cxform = 0x01,
    HMatrix_Texture0 = 0x02,
    HMatrix_Texture1 = 0x04,
    HMatrix_UserData = 0x08,
    HMatrix_Has3D = 0x10,
};

// Element columns of the offset table, in storage order.
enum MatrixElement : unsigned
{
    MatrixElement_Cxform,
    MatrixElement_Texture0,
    MatrixElement_Texture1,
    MatrixElement_UserData,
    MatrixElement_Matrix,
    MatrixElement_Count
};

inline constexpr unsigned MatrixUserDataBytes = 64;

// Unit offsets of each element for formats 0..15 (the 3-D bit only changes the main matrix's size).
inline constexpr std::array<std::array<uint8_t, MatrixElement_Count>, 16> MatrixElementOffsets = []
{
    constexpr uint8_t sizes[4] = {2, 2, 2, 4};
    std::array<std::array<uint8_t, MatrixElement_Count>, 16> t{};
    for (unsigned f = 0; f < 16; ++f)
    {
        uint8_t at = 0;
        for (unsigned e = 0; e < 4; ++e)
        {
            t[f][e] = at;
            if (f & (1u << e)) at = uint8_t(at + sizes[e]);
        }
        t[f][MatrixElement_Matrix] = at;
    }
    return t;
}();
static_assert(MatrixElementOffsets[0x0F][MatrixElement_Matrix] == 10);

// 16-byte header; the elements follow.
struct MatrixEntry
{
    MatrixEntry** pSlot; // 0 once dead
    uint32_t RefCount;
    int16_t PageOffset; // from the entry to its page (negative)
    uint8_t Units;      // header included
    uint8_t Format;

    float* GetElementData(unsigned element)
    {
        return reinterpret_cast<float*>(this + 1) + MatrixElementOffsets[Format & 0xF][element] * 4;
    }
    const float* GetElementData(unsigned element) const
    {
        return reinterpret_cast<const float*>(this + 1) + MatrixElementOffsets[Format & 0xF][element] * 4;
    }
    static unsigned UnitsFor(unsigned format)
    {
        return 1 + ((format & HMatrix_Has3D) ? 3 : 2) +
               MatrixElementOffsets[format & 0xF][MatrixElement_Matrix];
    }
};
static_assert(sizeof(MatrixEntry) == 16);

class HMatrix
{
public:
    HMatrix() : pHandle(&NullSlot) {}
    HMatrix(const HMatrix& o) : pHandle(o.pHandle) { AddRef(); }
    HMatrix& operator=(const HMatrix& o)
    {
        MatrixEntry** slot = o.pHandle; // o may be this
        o.AddRef();                     // before the release, so a shared entry never reaches 0
        Release();
        pHandle = slot;
        return *this;
    }
    HMatrix(HMatrix&& o) noexcept : pHandle(o.pHandle) { o.pHandle = &NullSlot; }
    HMatrix& operator=(HMatrix&& o) noexcept
    {
        if (this != &o)
        {
            Release();
            pHandle = o.pHandle;
            o.pHandle = &NullSlot;
        }
        return *this;
    }
    ~HMatrix() { Release(); }

    bool IsNull() const { return pHandle == &NullSlot; }
    // Drops this handle's reference; the handle becomes null.
    void Release();

    uint8_t GetFormat() const { return GetEntry()->Format; }
    bool Has3D() const { return (GetFormat() & HMatrix_Has3D) != 0; }
    uint32_t GetRefCount() const { return GetEntry()->RefCount; }
    // Bytes of the entry, header included.
    unsigned GetEntryBytes() const { return GetEntry()->Units * 16u; }

    // The first two rows of the main matrix.
    const Matrix2x4& GetMatrix2D() const
    {
        return *reinterpret_cast<const Matrix2x4*>(GetEntry()->GetElementData(MatrixElement_Matrix));
    }
    // The main matrix of a 3-D entry, else the 3x4 identity.
    const Matrix3x4& GetMatrix3D() const
    {
        return Has3D() ? *reinterpret_cast<const Matrix3x4*>(GetEntry()->GetElementData(MatrixElement_Matrix))
                       : Matrix3x4::Identity;
    }
    const Cxform& GetCxform() const
    {
        return *reinterpret_cast<const Cxform*>(GetElement(MatrixElement_Cxform));
    }
    // Texture matrix 0 or 1, or (index 2) the first 32 bytes of the user block; the identity when absent.
    const Matrix2x4& GetTextureMatrix(unsigned index) const
    {
        const unsigned element = MatrixElement_Texture0 + (index > 2 ? 2 : index);
        if (!(GetFormat() & (1u << element))) return Matrix2x4::Identity;
        return *reinterpret_cast<const Matrix2x4*>(GetEntry()->GetElementData(element));
    }
    // The floats of an element, or the value an absent element stands for (identities; zeros for the
    // user block).
    const float* GetElement(unsigned element) const;

    // Inline for a 2-D entry, the per-node case of every push-down; an unchanged matrix is not
    // stored again, so its lines stay clean.
    bool SetMatrix2D(const Matrix2x4& m)
    {
        MatrixEntry* e = GetEntry();
        if (IsNull() || (e->Format & HMatrix_Has3D)) return SetMatrix2DReformat(m);
        float* at = e->GetElementData(MatrixElement_Matrix);
        if (std::memcmp(at, &m.M, sizeof m.M) != 0) std::memcpy(at, &m.M, sizeof m.M);
        return true;
    }
    bool SetMatrix3D(const Matrix3x4& m);
    bool SetCxform(const Cxform& cx);
    bool SetTextureMatrix(const Matrix2x4& m, unsigned index);
    // Up to 64 bytes into the user block; null bytes zero it (and do nothing when it is absent).
    bool SetUserData(const void* bytes, unsigned length);

    bool operator==(const HMatrix& o) const { return pHandle == o.pHandle; }

private:
    friend class MatrixPool;
    explicit HMatrix(MatrixEntry** slot) : pHandle(slot) {}
    MatrixEntry* GetEntry() const { return *pHandle; }
    void AddRef() const
    {
        if (!IsNull()) (*pHandle)->RefCount++;
    }
    bool SetElement(unsigned element, const float* value, const float* identity, unsigned bytes);
    bool SetMatrix2DReformat(const Matrix2x4& m);

    MatrixEntry** pHandle;

public:
    // The slot every null handle names; it points at a static identity entry.
    static MatrixEntry* NullSlot;
};

class MatrixPool : public RefCountBase<MatrixPool, Stat_Mem_General>
{
public:
    static constexpr unsigned PageBytes = 4096;
    static constexpr unsigned PageHeaderBytes = 32;
    static constexpr unsigned PageDataBytes = PageBytes - PageHeaderBytes;
    static constexpr unsigned HandlePageSlots = 249;

    // Pages come from heap (null: the global heap at the time of each allocation).
    explicit MatrixPool(MemoryHeap* heap = nullptr);
    ~MatrixPool() override;
    MatrixPool(const MatrixPool&) = delete;
    MatrixPool& operator=(const MatrixPool&) = delete;

    HMatrix CreateMatrix(const Matrix2x4& m, const Cxform& cx, unsigned format);
    HMatrix CreateMatrix(const Matrix2x4& m, unsigned format = 0)
    {
        return CreateMatrix(m, Cxform::Identity, format);
    }
    HMatrix CreateMatrix(unsigned format = 0)
    {
        return CreateMatrix(Matrix2x4::Identity, Cxform::Identity, format);
    }
    HMatrix CreateMatrix3D(const Matrix3x4& m, const Cxform& cx, unsigned format);
    HMatrix CreateMatrix3D(const Matrix3x4& m, unsigned format = HMatrix_Has3D)
    {
        return CreateMatrix3D(m, Cxform::Identity, format);
    }

    // Reclaims dead bytes now: the whole list, without stopping after the first gain.
    void Compact();

    uint32_t GetTotalBytes() const { return TotalBytes; }
    uint32_t GetPageCount() const { return PageCount; }
    uint32_t GetDeadBytes() const { return DeadBytes; }
    bool HasSparePage() const { return pSpare != nullptr; }
    uint32_t GetHandlePageCount() const { return Handles.PageCount; }

    struct DataPage;
    struct HandlePage;

private:
    friend class HMatrix;

    struct HandleAllocator
    {
        MemoryHeap* pHeap = nullptr;
        MatrixPool* pPool = nullptr;
        HandlePage* pFullHead = nullptr;
        HandlePage* pFullTail = nullptr;
        HandlePage* pFreeHead = nullptr; // pages with free slots; slots come from the last
        HandlePage* pFreeTail = nullptr;
        uint32_t PageCount = 0;
    };

    MemoryHeap* GetHeap() const { return pHeap ? pHeap : Memory::GetGlobalHeap(); }
    MatrixEntry** AllocHandle();
    static void FreeHandle(MatrixEntry** slot);
    MatrixEntry* NewEntry(unsigned format, MatrixEntry**& slotOut);
    MatrixEntry* AllocData(unsigned bytes, MatrixEntry** slot);
    bool EnsureSpace(unsigned bytes);
    bool CompactPages(DataPage* from, DataPage* to, bool continueAfterGain);
    bool Reformat(MatrixEntry** slot, unsigned format);
    void KillEntry(MatrixEntry* e);
    void Unlink(DataPage* page);

    MemoryHeap* pHeap;
    uint32_t TotalBytes = 0;
    uint32_t PageCount = 0;
    uint32_t DeadBytes = 0;
    HandleAllocator Handles;
    DataPage* pHead = nullptr; // newest
    DataPage* pTail = nullptr; // oldest
    DataPage* pCurrent = nullptr;
    DataPage* pResume = nullptr;
    DataPage* pSpare = nullptr;
};

} // namespace Lodestone::Render
