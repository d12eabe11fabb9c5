#pragma once
// Small records of the loading and profiling code: the movie's font-name map, the key under which load
// states remember images loaded from files, and the record the profile view gathers statistics into.
//
// Threading: a font-name map and a statistics record belong to one thread (the owner's lock); keys are
// plain values whose data is counted thread-safely.
// Errors: bool results; a key whose data cannot be allocated stays empty.
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstdint>

namespace Lodestone
{
class StatBag;
}

namespace Lodestone::Fx
{

struct FontMapping
{
    String Name; // the name to use
    uint32_t Values[3] = {};
};

// Font names to mappings; names compare without regard to case.
class FontNameMap
{
public:
    FontNameMap() = default;
    ~FontNameMap();
    FontNameMap(const FontNameMap&) = delete;
    FontNameMap& operator=(const FontNameMap&) = delete;

    // Adds or replaces; false when the table cannot grow.
    bool Add(const String& font, const FontMapping& mapping);
    // False (out untouched) when the name is not mapped.
    bool Find(FontMapping* out, const String& font) const;
    uint64_t GetSize() const { return Count; }

private:
    struct Entry
    {
        int64_t Next; // FreeEntry, EndOfChain or the next entry of the chain
        uint64_t Home;
        String Key;
        FontMapping Value;
    };
    static constexpr int64_t FreeEntry = -2, EndOfChain = -1;

    static uint64_t HashOf(const String& s);
    int64_t FindIndex(const String& font) const;
    bool Grow();
    void Insert(uint64_t hash, const String& font, const FontMapping& mapping);

    Entry* pTable = nullptr;
    uint64_t Mask = 0; // capacity - 1; no table while 0
    uint64_t Count = 0;
};

class ImageFileKeyInterface;

// What a key refers to: the load's file access, its image creation, the heap for the image and the path.
struct ImageFileKeyData : public RefCountBase<ImageFileKeyData, Stat_Mem_General>
{
    Ptr<RefCountImpl> pFileAccess;
    Ptr<RefCountImpl> pImageCreator;
    MemoryHeap* pHeap = nullptr;
    String Path;
};

// A resource key for images loaded from files: an interface and its data (counted); empty when both
// are null. Named apart from the loader's general resource key, which links into the same programs.
class ImageResourceKey
{
public:
    ImageResourceKey() = default;
    ImageResourceKey(const ImageResourceKey& other);
    ImageResourceKey& operator=(const ImageResourceKey& other);
    ~ImageResourceKey();

    bool IsEmpty() const { return pInterface == nullptr; }
    uint64_t GetHash() const;
    bool operator==(const ImageResourceKey& other) const;
    // The path's text; null for an empty key.
    const char* GetKeyString() const;

    const ImageFileKeyInterface* pInterface = nullptr;
    ImageFileKeyData* pData = nullptr;
};

class ImageFileKeyInterface
{
public:
    virtual ~ImageFileKeyInterface() {}
    virtual uint64_t GetHash(const ImageFileKeyData* data) const;
    virtual bool Equal(const ImageFileKeyData* a, const ImageResourceKey& other) const;
    virtual const char* GetKeyString(const ImageFileKeyData* data) const;
};

class ImageFileKey
{
public:
    // key = (image-file interface, a new data object from heap, else the global heap); key left empty
    // when that allocation fails.
    static void Create(ImageResourceKey* key, const String& path, RefCountImpl* fileAccess,
                       RefCountImpl* imageCreator, MemoryHeap* heap);
    static const ImageFileKeyInterface* GetInterface();
};

// Statistics the profile view gathers under its lock before reporting them.
class ProfileStatsRecord : public RefCountBase<ProfileStatsRecord, Stat_Analyzer_FrameProfile>
{
public:
    enum Counter
    {
        Advance,
        Timeline,
        Action,
        Input,
        Mouse,
        GetVariable,
        SetVariable,
        Invoke,
        Display,
        FontThrash,
        GradientGen,
        FontMiss,
        CounterCount
    };
    // The statistics ids the counters are reported under, in counter order.
    static const uint32_t CounterIds[CounterCount];

    struct SubRecord
    {
        virtual ~SubRecord() {}
        static void* operator new(std::size_t size, MemoryHeap* heap) noexcept { return heap->Alloc(size); }
        static void operator delete(void* p) noexcept { Memory::Free(p); }
        static void operator delete(void* p, MemoryHeap*) noexcept { Memory::Free(p); }
    };
    struct NamedTable : SubRecord
    {
        String Name;
        ArrayLH<uint32_t> Table;
        ArrayLH<uint64_t> Hash;
    };
    struct BlockTable : SubRecord
    {
        void* pBlock = nullptr;
        ArrayLH<uint32_t> Table;
        ~BlockTable() override { Memory::Free(pBlock); }
    };
    struct NamedList : SubRecord
    {
        String Name;
        Ptr<RefCountImpl> pObject;
        ArrayLH<Ptr<RefCountImpl>> Objects;
    };

    // Null when the heap (null: the global heap) refuses the record or a sub-record.
    static ProfileStatsRecord* Create(MemoryHeap* heap = nullptr);
    ~ProfileStatsRecord() override;

    // Sums the counters into bag under CounterIds; false when the bag refuses one.
    bool AddToBag(StatBag* bag) const;

    uint32_t Counters[CounterCount] = {};
    ArrayLH<Ptr<RefCountImpl>> Objects;
    NamedTable* pNamedTable = nullptr;
    BlockTable* pBlockTable = nullptr;
    void* pBlocks[2] = {};
    NamedList* pLists[3] = {};
    ArrayLH<Ptr<RefCountImpl>> MoreObjects;

private:
    ProfileStatsRecord() = default;
};

} // namespace Lodestone::Fx
