/*
 * Holds a font-name hash table, reference-counted keys for images loaded from files, and the
 * set-up, teardown and reporting of a statistics record. The table chains colliding entries inside
 * its single array, and lookup, insertion and growth all rely on each chain starting at its home
 * slot. An image key forwards hashing and comparison to a shared interface object and counts
 * references on its data as it is copied. The statistics record owns its sub-records, so one
 * destructor serves both normal release and a half-finished creation.
 */
#include "render/LoadRecords.h"

#include "kernel/Stats.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx
{

// --- Font-name map ---

FontNameMap::~FontNameMap()
{
    // Without a table Mask is 0, so the loop below would still visit slot 0.
    if (!pTable) return;
    // Free slots hold constructed entries too, so every slot is destroyed.
    for (uint64_t i = 0; i <= Mask; ++i)
        pTable[i].~Entry();
    Memory::Free(pTable);
}

// Must ignore case as FindIndex's comparison does, or "Arial" and "ARIAL" would land in different
// chains.
uint64_t FontNameMap::HashOf(const String& s)
{
    return String::BernsteinHashNoCase(s.ToCStr(), s.GetSize());
}

int64_t FontNameMap::FindIndex(const String& font) const
{
    if (!pTable) return EndOfChain;
    const uint64_t home = HashOf(font) & Mask;
    int64_t i = int64_t(home);
    // Insert moves foreign entries out of a home slot, so a free slot or one with another Home
    // proves that this chain does not exist.
    if (pTable[i].Next == FreeEntry || pTable[i].Home != home) return EndOfChain;
    for (; i != EndOfChain; i = pTable[i].Next)
        if (pTable[i].Home == home && String::CompareNoCase(pTable[i].Key.ToCStr(), font.ToCStr()) == 0)
            return i;
    return EndOfChain;
}

bool FontNameMap::Find(FontMapping* out, const String& font) const
{
    const int64_t i = FindIndex(font);
    if (i == EndOfChain) return false;
    *out = pTable[i].Value;
    return true;
}

bool FontNameMap::Add(const String& font, const FontMapping& mapping)
{
    const int64_t at = FindIndex(font);
    if (at != EndOfChain)
    {
        // The key keeps the spelling it was first added with, and Count is unchanged.
        pTable[at].Value = mapping;
        return true;
    }
    // Kept at most four fifths full so chains stay short and a free entry always exists.
    if ((Count + 1) * 5 > (Mask + 1) * 4 || !pTable)
        if (!Grow()) return false;
    Insert(HashOf(font), font, mapping);
    return true;
}

bool FontNameMap::Grow()
{
    // Capacities stay powers of two (8, 16, 32) because slots are picked with & Mask. With 8
    // slots, six names fit and the seventh doubles the table.
    const uint64_t capacity = pTable ? (Mask + 1) * 2 : 8;
    auto* table = static_cast<Entry*>(Memory::Alloc(sizeof(Entry) * capacity));
    // The old table is still in place here, so a refused allocation loses no mappings.
    if (!table) return false;
    for (uint64_t i = 0; i < capacity; ++i)
        new (&table[i]) Entry{FreeEntry, 0, String(), FontMapping()};
    Entry* old = pTable;
    const uint64_t oldCapacity = pTable ? Mask + 1 : 0;
    pTable = table;
    Mask = capacity - 1;
    Count = 0;
    for (uint64_t i = 0; i < oldCapacity; ++i)
    {
        // Entries store only the masked home, not the full hash, so the hash is computed again for
        // the wider mask.
        if (old[i].Next != FreeEntry) Insert(HashOf(old[i].Key), old[i].Key, old[i].Value);
        old[i].~Entry();
    }
    Memory::Free(old);
    return true;
}

// Expects a key not yet present and at least one free slot, since the probe below ends only on a
// free one.
void FontNameMap::Insert(uint64_t hash, const String& font, const FontMapping& mapping)
{
    const uint64_t home = hash & Mask;
    uint64_t freeAt = home;
    while (pTable[freeAt].Next != FreeEntry)
        freeAt = (freeAt + 1) & Mask;
    Entry& h = pTable[home];
    if (freeAt == home)
        h = Entry{EndOfChain, home, font, mapping};
    else if (h.Home == home)
    {
        // Second in the chain of its home.
        pTable[freeAt] = Entry{h.Next, home, font, mapping};
        // Done last: the new entry has already taken over the old Next, so the rest of the chain
        // stays linked.
        h.Next = int64_t(freeAt);
    }
    else
    {
        // The home slot holds an entry of another chain: move it out and relink its predecessor.
        int64_t prev = int64_t(h.Home);
        // Starts at the head of the displaced entry's own chain. That entry is not in its home
        // slot, so it has a predecessor. Example: home 3 holds an entry of home 2 and slot 4 is
        // free; the entry moves to 4, its predecessor then points to 4, and the new key starts its
        // chain at 3.
        while (pTable[prev].Next != int64_t(home))
            prev = pTable[prev].Next;
        pTable[freeAt] = h;
        pTable[prev].Next = int64_t(freeAt);
        h = Entry{EndOfChain, home, font, mapping};
    }
    ++Count;
}

// --- Image file keys ---

namespace
{

const ImageFileKeyInterface ImageFileKeyIface;

} // namespace

uint64_t ImageFileKeyInterface::GetHash(const ImageFileKeyData* data) const
{
    const uint64_t h = String::BernsteinHash(data->Path.ToCStr(), data->Path.GetSize());
    const uint64_t mix = uint64_t(uintptr_t(data->pFileAccess.GetPtr())) ^
                         uint64_t(uintptr_t(data->pImageCreator.GetPtr())) ^ uint64_t(uintptr_t(data->pHeap));
    // Folds higher address bits into the low ones: a mix of 0x1280 gives 0x25 ^ 0x1280 = 0x12A5
    // before the path hash joins in.
    return h ^ (mix >> 7) ^ mix;
}

bool ImageFileKeyInterface::Equal(const ImageFileKeyData* a, const ImageResourceKey& other) const
{
    const ImageFileKeyData* b = other.pData;
    // The interface is checked first, so an empty key compares unequal. Objects match by address,
    // the path byte for byte with case; equal sizes are established before memcmp reads.
    return other.pInterface == this && b && a->pFileAccess == b->pFileAccess &&
           a->pImageCreator == b->pImageCreator && a->pHeap == b->pHeap &&
           a->Path.GetSize() == b->Path.GetSize() &&
           std::memcmp(a->Path.ToCStr(), b->Path.ToCStr(), a->Path.GetSize()) == 0;
}

const char* ImageFileKeyInterface::GetKeyString(const ImageFileKeyData* data) const
{
    return data->Path.ToCStr();
}

ImageResourceKey::ImageResourceKey(const ImageResourceKey& other) : pInterface(other.pInterface), pData(other.pData)
{
    if (pData) pData->AddRef();
}

ImageResourceKey& ImageResourceKey::operator=(const ImageResourceKey& other)
{
    // Taking the new reference first keeps self-assignment from dropping the last one: the count
    // goes 1, 2, 1 instead of reaching 0.
    if (other.pData) other.pData->AddRef();
    if (pData) pData->Release();
    pInterface = other.pInterface;
    pData = other.pData;
    return *this;
}

ImageResourceKey::~ImageResourceKey()
{
    if (pData) pData->Release();
}

uint64_t ImageResourceKey::GetHash() const
{
    return pInterface ? pInterface->GetHash(pData) : 0;
}

bool ImageResourceKey::operator==(const ImageResourceKey& other) const
{
    // Two empty keys are equal, in line with the hash of 0 they share.
    if (!pInterface) return !other.pInterface;
    return pInterface->Equal(pData, other);
}

const char* ImageResourceKey::GetKeyString() const
{
    return pInterface ? pInterface->GetKeyString(pData) : nullptr;
}

const ImageFileKeyInterface* ImageFileKey::GetInterface()
{
    return &ImageFileKeyIface;
}

void ImageFileKey::Create(ImageResourceKey* key, const String& path, RefCountImpl* fileAccess,
                          RefCountImpl* imageCreator, MemoryHeap* heap)
{
    *key = ImageResourceKey();
    auto* data = new (heap ? heap : Memory::pGlobalHeap) ImageFileKeyData();
    if (!data) return;
    data->pFileAccess.SetPtr(fileAccess);
    data->pImageCreator.SetPtr(imageCreator);
    // Stores the argument, not the heap actually used, so a key made with null differs from one
    // made with the global heap passed explicitly.
    data->pHeap = heap;
    data->Path = path;
    key->pInterface = &ImageFileKeyIface;
    key->pData = data;
}

// --- Profile statistics record ---

const uint32_t ProfileStatsRecord::CounterIds[CounterCount] = {
    Stat_Tks_Advance, Stat_Tks_Timeline,    Stat_Tks_Action,      Stat_Tks_Input,
    Stat_Tks_Mouse,   Stat_Tks_GetVariable, Stat_Tks_SetVariable, Stat_Tks_Invoke,
    Stat_Tks_Display, Stat_Tks_FontThrash,  Stat_Tks_GradientGen, Stat_Tks_FontMiss,
};
// The array takes its size from CounterCount, so this fails when the enum grows or shrinks;
// otherwise a new counter without an id would silently get 0.
static_assert(sizeof(ProfileStatsRecord::CounterIds) / sizeof(uint32_t) == 12);

ProfileStatsRecord* ProfileStatsRecord::Create(MemoryHeap* heap)
{
    if (!heap) heap = Memory::pGlobalHeap;
    auto* record = new (heap) ProfileStatsRecord();
    if (!record) return nullptr;
    record->pNamedTable = new (heap) NamedTable();
    record->pBlockTable = new (heap) BlockTable();
    bool ok = record->pNamedTable && record->pBlockTable;
    // After the first failure ok short-circuits the remaining allocations, leaving their pointers
    // null.
    for (NamedList*& list : record->pLists)
        ok = ok && (list = new (heap) NamedList()) != nullptr;
    if (!ok)
    {
        // Runs the destructor, which deletes whatever was created; deleting the null pointers does
        // nothing.
        record->Release();
        return nullptr;
    }
    return record;
}

ProfileStatsRecord::~ProfileStatsRecord()
{
    // Members go in the reverse of their order.
    MoreObjects.Clear();
    for (int i = 2; i >= 0; --i)
        delete pLists[i];
    Memory::Free(pBlocks[1]);
    Memory::Free(pBlocks[0]);
    delete pBlockTable;
    delete pNamedTable;
    Objects.Clear();
}

// Stops at the first refusal; counters added before it are not taken back out of the bag.
bool ProfileStatsRecord::AddToBag(StatBag* bag) const
{
    for (unsigned i = 0; i < CounterCount; ++i)
    {
        const TimerStat value{Counters[i]};
        if (!bag->Add(CounterIds[i], &value)) return false;
    }
    return true;
}

} // namespace Lodestone::Fx
