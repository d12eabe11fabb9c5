// Decoding and executing the stored display-list records.
#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"

namespace Lodestone::Fx
{

namespace
{

// The first group tests a record's first flags byte, the Place3 group the second byte that
// PlaceObject3 adds. Values repeat between the groups, so a bit has meaning only together with its
// byte: 0x01 is a move in the first and a filter list in the second.
enum : uint8_t
{
    Place_Move = 0x01,
    Place_HasCharacter = 0x02,
    Place_HasMatrix = 0x04,
    Place_HasCxform = 0x08,
    Place_HasRatio = 0x10,
    Place_HasName = 0x20,
    Place_HasClipDepth = 0x40,
    Place_HasClipActions = 0x80,

    Place3_HasFilterList = 0x01,
    Place3_HasBlendMode = 0x02,
    Place3_HasCacheAsBitmap = 0x04,
    Place3_HasClassName = 0x08,
    Place3_HasVisible = 0x20,
};

// Bytes that follow the first flags byte when Place_HasClipActions is set. Code that reads past
// that byte has to skip them, or it takes the second flags byte and the depth from inside the
// slot.
constexpr uint32_t ClipActionSlot = 8;

Render::Matrix2x4 ToMatrix(const SwfMatrix& m)
{
    return Render::Matrix2x4(m.M[0], m.M[1]);
}

Render::Cxform ToCxform(const SwfCxform& c)
{
    return Render::Cxform(c.Mult, c.Add);
}

// A NUL-terminated text at the reader's byte; the record's trailing zero ends a cut one.
const char* ReadText(BitReader* reader, const uint8_t* data, uint32_t size)
{
    reader->Align();
    const uint64_t at = reader->GetByteIndex();
    // With nothing left to read, the result is the trailing zero just past the record: an empty
    // text, not null.
    if (at >= size) return reinterpret_cast<const char*>(data + size);
    uint64_t end = at;
    while (end < size && data[end])
        end++;
    // The skip takes the NUL as well. For "ab" at byte 5, end stops at 7 and 3 bytes are skipped,
    // so the next field starts at byte 8.
    reader->SkipBytes(uint32_t(end - at + 1));
    return reinterpret_cast<const char*>(data + at);
}

// Both bits (0x03) replace, the character bit alone (0x02) adds, the move bit alone (0x01) moves,
// and neither bit falls back to an add.
uint32_t PlaceTypeOf(uint8_t flags)
{
    if (flags & Place_HasCharacter)
        return (flags & Place_Move) ? CharPosInfo::Place_Replace : CharPosInfo::Place_Add;
    return (flags & Place_Move) ? CharPosInfo::Place_Move : CharPosInfo::Place_Add;
}

// PlaceObject2 and PlaceObject3 records share everything but the second flags byte and its fields.
// swfVersion: the clip-event layout the tag hands to ReadClipActions.
void DecodePlace2Or3(const TimelineTag& tag, const uint8_t* data, uint32_t size, bool place3,
                     uint32_t swfVersion, CharPosInfo* pos)
{
    BitReader reader(data, size);
    const uint8_t flags = reader.ReadU8();
    if (flags & Place_HasClipActions) reader.SkipBytes(ClipActionSlot);
    // PlaceObject2 records have no such byte; zero makes the Place3 tests below fail without
    // reading anything.
    const uint8_t flags3 = place3 ? reader.ReadU8() : 0;

    // The fields follow in stored order and an absent one takes no bytes, so moving or dropping a
    // read shifts everything after it.
    pos->Depth = reader.ReadU16();
    if (flags3 & Place3_HasClassName)
    {
        pos->Flags |= CharPosInfo::Flag_ClassName;
        pos->ClassName = ReadText(&reader, data, size);
    }
    if (flags & Place_HasCharacter)
    {
        pos->Flags |= CharPosInfo::Flag_CharacterId;
        pos->CharacterId = reader.ReadU16();
    }
    if (flags & Place_HasMatrix)
    {
        pos->Flags |= CharPosInfo::Flag_Matrix;
        SwfMatrix m;
        reader.ReadMatrix(&m);
        pos->Matrix = ToMatrix(m);
    }
    if (flags & Place_HasCxform)
    {
        pos->Flags |= CharPosInfo::Flag_Cxform;
        SwfCxform c;
        reader.ReadCxformRgba(&c);
        pos->ColorTransform = ToCxform(c);
    }
    if (flags & Place_HasRatio)
    {
        pos->Flags |= CharPosInfo::Flag_Ratio;
        // Maps the stored 0 to 65535 onto 0 to 1: 65535 gives 1.0 and 32768 gives about 0.50001.
        pos->Ratio = float(reader.ReadU16() / 65535.0);
    }
    // The name sets no bit in Flags; a null pointer is what tells that the record has none.
    pos->Name = (flags & Place_HasName) ? ReadText(&reader, data, size) : nullptr;
    if (flags & Place_HasClipDepth)
    {
        pos->Flags |= CharPosInfo::Flag_ClipDepth;
        pos->ClipDepth = reader.ReadU16();
    }
    if (place3)
    {
        if (flags3 & Place3_HasFilterList)
        {
            pos->Flags |= CharPosInfo::Flag_Filters;
            Ptr<Render::FilterSet> set;
            set.Adopt(new Render::FilterSet);
            // The list is read in any case, which moves the reader past it. If it made no filter,
            // Filters stays null although Flag_Filters is set, so the flag alone does not promise
            // a set.
            if (ReadFilterList(&reader, set.GetPtr())) pos->Filters = set;
        }
        if (flags3 & Place3_HasBlendMode)
        {
            pos->Flags |= CharPosInfo::Flag_BlendMode;
            const uint8_t blend = reader.ReadU8();
            // Modes 1 to 14 are kept and anything else becomes 1: 14 stays 14, while 0 and 200
            // both give 1.
            pos->BlendMode = (blend >= 1 && blend <= 14) ? blend : 1;
        }
        if (flags3 & Place3_HasCacheAsBitmap)
        {
            const uint8_t cache = reader.ReadU8();
            // Only the exact value 1 turns caching on, and it makes an empty set to carry the mark
            // if the record brought no filters. Other values clear the mark on a set that exists
            // and never make one.
            if (cache == 1)
            {
                if (!pos->Filters) pos->Filters.Adopt(new Render::FilterSet);
                pos->Filters->SetCacheAsBitmap(true);
            }
            else if (pos->Filters)
                pos->Filters->SetCacheAsBitmap(false);
        }
        if (flags3 & Place3_HasVisible)
        {
            pos->Flags |= CharPosInfo::Flag_Visible;
            pos->Visible = reader.ReadU8();
        }
    }
    // The reader is handed over where the place fields end, so this call has to stay behind all
    // the reads above.
    pos->ClipActions = (flags & Place_HasClipActions) ? tag.ReadClipActions(&reader, swfVersion) : nullptr;
    pos->PlaceType = PlaceTypeOf(flags);
}

// Decodes the record anew on each run, starting from the CharPosInfo defaults, so a field the
// record leaves out keeps its default. The name still points into the tag's record and is turned
// into a managed string before the container gets it.
void ExecutePlace(TimelineContainer* container, const TimelineTag& tag)
{
    CharPosInfo pos;
    tag.Decode(&pos);
    ASStringManager* strings = container->GetStringManager();
    switch (pos.PlaceType)
    {
    case CharPosInfo::Place_Add:
    {
        const ASString name = pos.Name ? strings->CreateString(pos.Name) : strings->GetEmptyString();
        container->AddDisplayObject(pos, name, pos.ClipActions, 0, TimelineContainer::NoCreationFrame,
                                    TimelineContainer::AddFlag_FromTimeline, 0, 0);
        break;
    }
    case CharPosInfo::Place_Move:
        container->MoveDisplayObject(pos);
        break;
    case CharPosInfo::Place_Replace:
    {
        const ASString name = pos.Name ? strings->CreateString(pos.Name) : strings->GetEmptyString();
        container->ReplaceDisplayObject(pos, name, nullptr);
        break;
    }
    default:
        break;
    }
}

// For tags whose Decode yields neither name nor clip actions and whose type is an add, so no
// switch on the type is needed.
void ExecuteAdd(TimelineContainer* container, const TimelineTag& tag)
{
    CharPosInfo pos;
    tag.Decode(&pos);
    container->AddDisplayObject(pos, container->GetStringManager()->GetEmptyString(), nullptr, 0,
                                TimelineContainer::NoCreationFrame, TimelineContainer::AddFlag_FromTimeline,
                                0, 0);
}

} // namespace

// This record has no flags byte: id, depth and matrix are read unconditionally, and CxformFollows
// in the tag tells whether a colour transform comes after them. Flags is assigned whole, dropping
// what the caller had there.
void PlaceObjectTag::Decode(CharPosInfo* pos) const
{
    const uint8_t* data = GetData();
    const uint32_t size = GetDataSize();
    BitReader reader(data, size);
    pos->Flags = CharPosInfo::Flag_Depth | CharPosInfo::Flag_CharacterId | CharPosInfo::Flag_Matrix;
    pos->CharacterId = reader.ReadU16();
    pos->Depth = reader.ReadU16();
    SwfMatrix m;
    reader.ReadMatrix(&m);
    pos->Matrix = ToMatrix(m);
    if (CxformFollows)
    {
        pos->Flags |= CharPosInfo::Flag_Cxform;
        SwfCxform c;
        // The bit-packed matrix can end inside a byte; the colour transform starts at the next
        // whole one.
        reader.Align();
        reader.ReadCxformRgb(&c);
        pos->ColorTransform = ToCxform(c);
    }
    pos->ClipActions = nullptr;
    pos->Name = nullptr;
    pos->PlaceType = CharPosInfo::Place_Add;
}

void PlaceObjectTag::Execute(TimelineContainer* container)
{
    ExecuteAdd(container, *this);
}

void PlaceObject2Tag::Decode(CharPosInfo* pos) const
{
    DecodePlace2Or3(*this, GetData(), GetDataSize(), false, Layout, pos);
}

uint32_t PlaceObject2Tag::GetPropertyFlags() const
{
    // These record bits share their values with the CharPosInfo flags, except that 0x01 is the
    // move bit. The mask drops 0x20 (name) and 0x80 (clip actions), which would read as
    // Flag_Filters and Flag_BlendMode. A byte of 0x26 gives 0x06; an empty record gives 0.
    return GetDataSize() ? (GetData()[0] & 0x5F) : 0;
}

void PlaceObject2Tag::Execute(TimelineContainer* container)
{
    ExecutePlace(container, *this);
}

void PlaceObject3Tag::Decode(CharPosInfo* pos) const
{
    DecodePlace2Or3(*this, GetData(), GetDataSize(), true, PlaceObject2Tag::Layout_Swf6, pos);
}

uint32_t PlaceObject3Tag::GetPropertyFlags() const
{
    // Reads just the two flags bytes, stepping over the slot between them. The second byte's bits
    // have other values than the CharPosInfo flags and are mapped one by one: 0x06 followed by
    // 0x03 gives 0x06 | 0x20 | 0x80, so 0xA6.
    BitReader reader(GetData(), GetDataSize());
    const uint8_t flags = reader.ReadU8();
    if (flags & Place_HasClipActions) reader.SkipBytes(ClipActionSlot);
    const uint8_t flags3 = reader.ReadU8();
    uint32_t result = flags & 0x5F;
    if (flags3 & Place3_HasFilterList) result |= CharPosInfo::Flag_Filters;
    if (flags3 & Place3_HasBlendMode) result |= CharPosInfo::Flag_BlendMode;
    if (flags3 & Place3_HasVisible) result |= CharPosInfo::Flag_Visible;
    return result;
}

void PlaceObject3Tag::Execute(TimelineContainer* container)
{
    ExecutePlace(container, *this);
}

void PlaceObjectDecodedTag::Decode(CharPosInfo* pos) const
{
    *pos = Pos;
    // Whatever the stored Pos holds in these three fields, the copy goes out as a plain add, which
    // is what ExecuteAdd relies on.
    pos->ClipActions = nullptr;
    pos->Name = nullptr;
    pos->PlaceType = CharPosInfo::Place_Add;
}

void PlaceObjectDecodedTag::Execute(TimelineContainer* container)
{
    ExecuteAdd(container, *this);
}

void RemoveObjectTag::Execute(TimelineContainer* container)
{
    container->RemoveDisplayObject(Depth, CharacterId);
}

void RemoveObject2Tag::Execute(TimelineContainer* container)
{
    container->RemoveDisplayObject(Depth, TimelineContainer::AnyCharacter);
}

void SetBackgroundColorTag::Execute(TimelineContainer* container)
{
    FrameTagMovie* movie = container->GetMovieImpl();
    // The first background colour to reach a movie wins: the flag set at the end makes later tags
    // return here.
    if (!movie || (movie->GetFlags() & FrameTagMovie::Flag_BackgroundColorSet)) return;
    const float scaled = movie->GetBackgroundAlpha() * 255.0f;
    // Rounds half away from zero, since the cast alone would cut the fraction: an alpha of 0.5
    // gives 127.5 and becomes 128.
    const int32_t alpha = int32_t(scaled > 0 ? scaled + 0.5f : scaled - 0.5f);
    BackgroundColor = Render::Color(BackgroundColor.GetRed(), BackgroundColor.GetGreen(),
                                    BackgroundColor.GetBlue(), uint8_t(alpha));
    movie->SetBackgroundColor(BackgroundColor);
    movie->SetFlags(movie->GetFlags() | FrameTagMovie::Flag_BackgroundColorSet);
}

} // namespace Lodestone::Fx
