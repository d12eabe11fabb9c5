#include "fx/load/TimelineSnapshot.h"

#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/SpriteDef.h"

#include <cstring>

namespace Lodestone::Fx
{

struct TimelineSnapshot::PoolBlock
{
    SnapshotElement Entries[PoolBlockEntries];
    PoolBlock* pNext;
};

namespace
{

// Which source each placement property comes from, with its flag, in the order they are filled in.
struct PropertySource
{
    uint32_t Source;
    uint16_t Flag;
};
constexpr PropertySource PropertyOrder[] = {
    {TimelineSnapshot::Source_Depth, CharPosInfo::Flag_Depth},
    {TimelineSnapshot::Source_CharacterId, CharPosInfo::Flag_CharacterId},
    {TimelineSnapshot::Source_Matrix, CharPosInfo::Flag_Matrix},
    {TimelineSnapshot::Source_ClassName, CharPosInfo::Flag_ClassName},
    {TimelineSnapshot::Source_Cxform, CharPosInfo::Flag_Cxform},
    {TimelineSnapshot::Source_BlendMode, CharPosInfo::Flag_BlendMode},
    {TimelineSnapshot::Source_ClipDepth, CharPosInfo::Flag_ClipDepth},
    {TimelineSnapshot::Source_Ratio, CharPosInfo::Flag_Ratio},
    {TimelineSnapshot::Source_Filters, CharPosInfo::Flag_Filters},
    {TimelineSnapshot::Source_Visible, CharPosInfo::Flag_Visible},
};

void CopyProperty(uint32_t source, const CharPosInfo& from, CharPosInfo* to)
{
    switch (source)
    {
    case TimelineSnapshot::Source_Depth:
        to->Depth = from.Depth;
        break;
    case TimelineSnapshot::Source_CharacterId:
        to->CharacterId = from.CharacterId;
        break;
    case TimelineSnapshot::Source_Matrix:
        to->Matrix = from.Matrix;
        break;
    case TimelineSnapshot::Source_ClassName:
        to->ClassName = from.ClassName;
        break;
    case TimelineSnapshot::Source_Cxform:
        to->ColorTransform = from.ColorTransform;
        break;
    case TimelineSnapshot::Source_BlendMode:
        to->BlendMode = from.BlendMode;
        break;
    case TimelineSnapshot::Source_ClipDepth:
        to->ClipDepth = from.ClipDepth;
        break;
    case TimelineSnapshot::Source_Ratio:
        to->Ratio = from.Ratio;
        break;
    case TimelineSnapshot::Source_Filters:
        to->Filters = from.Filters;
        break;
    case TimelineSnapshot::Source_Visible:
        to->Visible = from.Visible;
        break;
    default:
        break;
    }
}

// The depth of a stored PlaceObject2 or 3 record at byte at, read without decoding the rest; bytes
// past the record read as zero, as in decoding.
[[gnu::always_inline]] inline int32_t PeekDepth(const uint8_t* data, uint32_t size, uint32_t at)
{
    if (at + 2 <= size) [[likely]]
    {
        uint16_t depth;
        std::memcpy(&depth, data + at, 2);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        depth = __builtin_bswap16(depth);
#endif
        return depth;
    }
    return int32_t((at < size ? data[at] : 0) | ((at + 1 < size ? data[at + 1] : 0) << 8));
}

// The place type of a PlaceObject2 or 3 flags byte: move alone moves, a character with move
// replaces, anything else adds.
[[gnu::always_inline]] inline uint32_t PlaceTypeOfFlags(uint32_t flags)
{
    switch (flags & 0x03)
    {
    case 0x01:
        return CharPosInfo::Place_Move;
    case 0x03:
        return CharPosInfo::Place_Replace;
    default:
        return CharPosInfo::Place_Add;
    }
}

} // namespace

TimelineSnapshot::TimelineSnapshot(TimelineContainer* container, uint32_t direction, MemoryHeap* heap)
    : pHeap(heap ? heap : Memory::GetGlobalHeap()), pContainer(container), Direction(direction)
{
}

TimelineSnapshot::~TimelineSnapshot()
{
    while (pFirst)
        Unlink(pFirst);
    ByDepth.Resize(0);
    for (PoolBlock* block = pPoolBlocks; block;)
    {
        PoolBlock* next = block->pNext;
        pHeap->Free(block);
        block = next;
    }
}

TimelineSnapshot::SnapshotElement* TimelineSnapshot::FindDepth(int32_t depth) const
{
    // A frame lists its objects mostly in depth order: the place just past the last lookup is tried
    // first, stepping over the few entries of equal depth; the halving search decides otherwise.
    const DepthSlot* slots = ByDepth.GetDataPtr();
    const uint64_t n = ByDepth.GetSize();
    uint64_t at = LookupHint;
    if (at < n && slots[at].Depth == depth)
    {
        const uint64_t stop = at + 4 < n ? at + 4 : n;
        while (++at < stop && slots[at].Depth == depth)
        {
        }
        if (at < n && slots[at].Depth == depth) at = UpperBound(depth);
    }
    else
        at = UpperBound(depth);
    LookupHint = at;
    return (at > 0 && slots[at - 1].Depth == depth) ? slots[at - 1].Entry : nullptr;
}

TimelineSnapshot::SnapshotElement* TimelineSnapshot::TakeElement()
{
    if (pFreeList)
    {
        SnapshotElement* entry = pFreeList;
        pFreeList = entry->pNext;
        return entry;
    }
    if (UsedInBlock == PoolBlockEntries)
    {
        auto* block = static_cast<PoolBlock*>(pHeap->Alloc(sizeof(PoolBlock), nullptr));
        if (!block) return nullptr;
        block->pNext = nullptr;
        (pCurrentBlock ? pCurrentBlock->pNext : pPoolBlocks) = block;
        pCurrentBlock = block;
        UsedInBlock = 0;
        PoolBlockCount++;
    }
    return &pCurrentBlock->Entries[UsedInBlock++];
}

void TimelineSnapshot::GiveBack(SnapshotElement* entry)
{
    entry->pNext = pFreeList;
    pFreeList = entry;
}

bool TimelineSnapshot::Link(SnapshotElement* entry)
{
    const uint64_t at = UpperBound(entry->Depth);
    const uint64_t n = ByDepth.GetSize();
    if (!ByDepth.Resize(n + 1))
    {
        GiveBack(entry);
        return false;
    }
    DepthSlot* slots = ByDepth.GetDataPtr();
    std::memmove(slots + at + 1, slots + at, size_t(n - at) * sizeof(DepthSlot));
    slots[at] = {entry->Depth, entry};
    entry->pPrev = nullptr;
    entry->pNext = pFirst;
    (pFirst ? pFirst->pPrev : pLast) = entry;
    pFirst = entry;
    return true;
}

void TimelineSnapshot::Unlink(SnapshotElement* entry)
{
    (entry->pPrev ? entry->pPrev->pNext : pFirst) = entry->pNext;
    (entry->pNext ? entry->pNext->pPrev : pLast) = entry->pPrev;
    GiveBack(entry);
}

void TimelineSnapshot::SetAllSources(SnapshotElement* entry, const TimelineTag* tag)
{
    for (const TimelineTag*& source : entry->Sources)
        source = tag;
}

TimelineSnapshot::SnapshotElement* TimelineSnapshot::AddEntry(int32_t depth, uint8_t type,
                                                              const TimelineTag* tag, uint32_t frame)
{
    SnapshotElement* entry = TakeElement();
    if (!entry) return nullptr;
    entry->CreateFrame = -1;
    entry->Depth = depth;
    entry->PlaceType = Type_New;
    entry->Flags = 0;
    SetAllSources(entry, nullptr);
    if (!Link(entry)) return nullptr;
    entry->PlaceType = type;
    SetAllSources(entry, tag);
    entry->CreateFrame = int32_t(frame);
    return entry;
}

void TimelineSnapshot::RemoveEntry(SnapshotElement* entry)
{
    // Entries of equal depth sit together; find this one among them.
    uint64_t at = UpperBound(entry->Depth);
    while (at > 0 && ByDepth[at - 1].Entry != entry)
        at--;
    if (at > 0) ByDepth.RemoveAt(at - 1);
    Unlink(entry);
}

void TimelineSnapshot::RecordPlaceSlow(int32_t depth, uint32_t placeType, uint32_t frame,
                                       const TimelineTag* tag, uint32_t propertyFlags)
{
    SnapshotElement* entry = FindDepth(depth);
    if (!entry || (entry->Flags & Flag_RemoveEntry))
    {
        AddEntry(depth, uint8_t(placeType), tag, frame);
        return;
    }
    switch (placeType)
    {
    case CharPosInfo::Place_Move:
        MergeProperties(entry, tag, propertyFlags);
        break;
    case CharPosInfo::Place_Replace:
        // A replace of an object placed within the range is still its first placement.
        if (entry->PlaceType != Type_Add) entry->PlaceType = Type_Replace;
        MergeProperties(entry, tag, propertyFlags);
        entry->CreateFrame = int32_t(frame);
        break;
    default:
        SetAllSources(entry, tag);
        entry->CreateFrame = int32_t(frame);
        break;
    }
}

void TimelineSnapshot::RecordReplaceAll(int32_t depth, uint32_t frame, const TimelineTag* tag)
{
    SnapshotElement* entry = FindDepth(depth);
    if (entry && !(entry->Flags & Flag_RemoveEntry))
    {
        SetAllSources(entry, tag);
        entry->CreateFrame = int32_t(frame);
        return;
    }
    AddEntry(depth, Type_Add, tag, frame);
}

void TimelineSnapshot::RecordRemove(int32_t depth, uint32_t frame, const TimelineTag* tag)
{
    SnapshotElement* entry = FindDepth(depth);
    // An object placed within the range never needs to exist.
    if (entry && entry->PlaceType == Type_Add)
    {
        RemoveEntry(entry);
        return;
    }
    // The display list was reset before a backward rebuild: nothing there to remove.
    if (!IsForward())
    {
        if (entry) RemoveEntry(entry);
        return;
    }
    // The remove entry is taken before anything changes, so a refused block leaves the depth as it was.
    SnapshotElement* removal = TakeElement();
    if (!removal) return;
    if (!entry && !ByDepth.Reserve(ByDepth.GetSize() + 1))
    {
        GiveBack(removal);
        return;
    }
    if (entry) RemoveEntry(entry);
    removal->Depth = depth;
    removal->Flags = Flag_RemoveEntry;
    if (!Link(removal)) return;
    removal->PlaceType = Type_Remove;
    SetAllSources(removal, tag);
    removal->CreateFrame = int32_t(frame);
}

void TimelineSnapshot::RecordFrame(const FrameTagList& tags, uint32_t frame)
{
    for (uint32_t i = 0; i < tags.TagCount; ++i)
        tags.pTagArray[i]->AddToSnapshot(this, frame);
}

void TimelineSnapshot::Build(const SpriteDef* def, uint32_t first, uint32_t last)
{
    for (uint64_t frame = first; frame <= last; ++frame)
    {
        const FrameTagList tags = def->GetPlaylist(uint32_t(frame));
        RecordFrame(tags, uint32_t(frame));
    }
}

void TimelineSnapshot::Build(const TimelineDef* def, uint32_t first, uint32_t last)
{
    for (uint64_t frame = first; frame <= last; ++frame)
    {
        const FrameTagList tags = def->GetFrameTags(uint32_t(frame));
        RecordFrame(tags, uint32_t(frame));
    }
}

void TimelineSnapshot::BuildPlacement(const SnapshotElement* entry, CharPosInfo* pos) const
{
    pos->SetDefaults();
    const TimelineTag* main = entry->Sources[Source_Main];
    if (main) main->Decode(pos);
    // Each other tag is decoded once, whatever number of properties it gives.
    const TimelineTag* decodedTags[SourceCount - 1];
    CharPosInfo decoded[SourceCount - 1];
    uint32_t decodedCount = 0;
    for (const PropertySource& property : PropertyOrder)
    {
        const TimelineTag* source = entry->Sources[property.Source];
        if (!source || source == main) continue;
        uint32_t i = 0;
        while (i < decodedCount && decodedTags[i] != source)
            i++;
        if (i == decodedCount)
        {
            decodedTags[decodedCount++] = source;
            source->Decode(&decoded[i]);
        }
        CopyProperty(property.Source, decoded[i], pos);
        pos->Flags |= property.Flag;
    }
}

void TimelineSnapshot::Execute(TimelineContainer* container)
{
    ASStringManager* strings = container->GetStringManager();
    CharPosInfo pos;
    for (SnapshotElement* entry = pLast; entry; entry = entry->pPrev)
    {
        switch (entry->PlaceType)
        {
        case Type_Remove:
            container->RemoveDisplayObject(entry->Depth, TimelineContainer::AnyCharacter);
            break;
        case Type_Replace:
        {
            BuildPlacement(entry, &pos);
            const ASString name = pos.Name ? strings->CreateString(pos.Name) : strings->GetEmptyString();
            container->ReplaceDisplayObject(pos, name, nullptr);
            break;
        }
        case Type_Move:
            BuildPlacement(entry, &pos);
            container->MoveDisplayObject(pos);
            break;
        case Type_Add:
        {
            BuildPlacement(entry, &pos);
            const ASString name = pos.Name ? strings->CreateString(pos.Name) : strings->GetEmptyString();
            container->AddDisplayObject(pos, name, pos.ClipActions, 0, uint32_t(entry->CreateFrame),
                                        TimelineContainer::AddFlag_FromTimeline, 0, 0);
            break;
        }
        default:
            break;
        }
        pos.Filters.Clear();
    }
}

// The tags' records.

void PlaceObjectTag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    BitReader reader(GetData(), GetDataSize());
    reader.ReadU16();
    snapshot->RecordReplaceAll(reader.ReadU16(), frame, this);
}

void PlaceObjectDecodedTag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    snapshot->RecordReplaceAll(Pos.Depth, frame, this);
}

// These run once per record of every frame of a goto: each starts on a fetch line, so how fast its
// straight path runs does not depend on the code around it.
[[gnu::aligned(64)]] void PlaceObject2Tag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    // The record's trailing zero byte stands for the flags of an empty one.
    const uint8_t* data = GetData();
    const uint32_t flags = data[0];
    // Eight clip-action bytes sit before the depth when flag 0x80 is set.
    const int32_t depth = PeekDepth(data, GetDataSize(), 1 + ((flags >> 4) & 8));
    // The property flags of a PlaceObject2 record are its place flags. Moves come first: they are
    // most of a long range.
    if ((flags & 0x03) == 0x01) [[likely]]
        snapshot->RecordPlace(depth, CharPosInfo::Place_Move, frame, this, flags & 0x5F);
    else
        snapshot->RecordPlace(depth, PlaceTypeOfFlags(flags), frame, this, flags & 0x5F);
}

[[gnu::aligned(64)]] void PlaceObject3Tag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    const uint8_t* data = GetData();
    const uint32_t flags = data[0];
    const int32_t depth = PeekDepth(data, GetDataSize(), 2 + ((flags >> 4) & 8));
    snapshot->RecordPlace(depth, PlaceTypeOfFlags(flags), frame, this);
}

void RemoveObjectTag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    snapshot->RecordRemove(Depth, frame, this);
}

void RemoveObject2Tag::AddToSnapshot(TimelineSnapshot* snapshot, uint32_t frame) const
{
    snapshot->RecordRemove(Depth, frame, this);
}

} // namespace Lodestone::Fx
