/*
 * Turns button tag bodies into ButtonDef objects: a depth-sorted list of records, one per placed
 * character, and the transition sounds where there are any. Fx_DefineButtonLoader takes the id and
 * hands over to Read, which picks the layout by tag code and pulls records until a zero flag byte
 * or the end of the data. The methods share the process's stream and its cursor, so fields have to
 * be consumed exactly in file order; one field left out or read too wide shifts everything after
 * it.
 */
#include "fx/load/ButtonDef.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/PlaceInfo.h"
#include "fx/load/TagLoaders.h"

#include <algorithm>

namespace Lodestone::Fx
{
namespace
{

// Bits of a record's leading flag byte. The state bits run in the opposite order to
// ButtonRecord's, so ReadButtonRecord maps them one by one: 0x03 (up and over) becomes 0x0C.
enum : uint8_t
{
    Record_Up = 0x01,
    Record_Over = 0x02,
    Record_Down = 0x04,
    Record_HitTest = 0x08,
    Record_HasFilterList = 0x10,
    Record_HasBlendMode = 0x20,
};

enum : uint8_t
{
    Sound_HasInPoint = 0x01,
    Sound_HasOutPoint = 0x02,
    Sound_HasLoops = 0x04,
    Sound_HasEnvelope = 0x08,
};

constexpr uint32_t Tag_DefineButton = 7;
constexpr uint32_t Tag_DefineButtonSound = 17;
constexpr uint32_t Tag_DefineButton2 = 34;

// Both limits matter: a tag's stated length can run past the bytes that are really there, and the
// loops here have to stop at whichever comes first.
bool atTagEnd(Stream* stream)
{
    return stream->GetTagBytesLeft() <= 0 || stream->IsAtDataEnd();
}

// Null both without an audio state and when that state has no reader; Read treats the two alike
// and skips the sounds.
ButtonSoundReader* buttonSoundReaderOf(LoadProcess* process)
{
    AudioState* audio = process->GetLoadStates()->GetAudio();
    return audio ? audio->GetButtonSoundReader() : nullptr;
}

} // namespace

ButtonDef::~ButtonDef()
{
    delete pSoundDef;
    for (uint64_t i = Actions.GetSize(); i-- > 0;)
        if (Actions[i]) Actions[i]->Release();
    if (pActionData) Memory::Free(pActionData);
    if (pScale9Grid) Memory::Free(pScale9Grid);
}

void ButtonDef::SetScale9Grid(const SwfRect& grid)
{
    // The block is allocated on the first call and overwritten by later ones. If the allocation
    // fails, the grid is dropped and GetScale9Grid keeps returning null.
    if (!pScale9Grid)
    {
        void* block = Memory::AllocAutoHeap(this, sizeof(SwfRect));
        if (!block) return;
        pScale9Grid = new (block) SwfRect();
    }
    *pScale9Grid = grid;
}

bool ButtonDef::ReadButtonRecord(ButtonRecord* record, LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    if (atTagEnd(stream)) return false;
    const uint8_t flags = stream->ReadU8();
    if (flags == 0) return false;
    record->States = uint8_t(((flags & Record_HitTest) ? ButtonRecord::State_HitTest : 0) |
                             ((flags & Record_Down) ? ButtonRecord::State_Down : 0) |
                             ((flags & Record_Over) ? ButtonRecord::State_Over : 0) |
                             ((flags & Record_Up) ? ButtonRecord::State_Up : 0));
    record->CharacterId = stream->ReadU16();
    record->Depth = stream->ReadU16();
    SwfMatrix m;
    stream->ReadMatrix(&m);
    record->Matrix = Render::Matrix2x4(m.M[0], m.M[1]);
    // Only DefineButton2 records store a colour transform; reading one from a DefineButton record
    // would eat the bytes that follow it.
    if (tagCode == Tag_DefineButton2)
    {
        SwfCxform c;
        stream->ReadCxformRgba(&c);
        record->ColorTransform = Render::Cxform(c.Mult, c.Add);
    }
    // DefineButton records carry no filters in the format, but the flag is honoured in both tags.
    if (flags & Record_HasFilterList)
    {
        Ptr<Render::FilterSet> set;
        set.Adopt(new (process->GetContent()->GetHeap()) Render::FilterSet);
        if (set && ReadFilterList(stream, set.GetPtr())) record->Filters = set;
    }
    record->BlendMode = 0;
    if (flags & Record_HasBlendMode)
    {
        const uint8_t blend = stream->ReadU8();
        // A blend byte of 0 or above 14 becomes 1, so that BlendMode 0 keeps its single meaning:
        // the record had no blend field.
        record->BlendMode = (blend >= 1 && blend <= 14) ? blend : 1;
    }
    return true;
}

void ButtonDef::ReadRecords(LoadProcess* process, uint32_t tagCode)
{
    for (;;)
    {
        ButtonRecord record;
        if (!ReadButtonRecord(&record, process, tagCode)) break;
        // When the array cannot grow, reading ends and the records gathered so far are kept.
        if (!Records.PushBack(record)) break;
    }
    // One stable sort keeps equal depths in file order; inserting each record in place would cost a
    // shift per record.
    std::stable_sort(Records.GetDataPtr(), Records.GetDataPtr() + Records.GetSize(),
                     [](const ButtonRecord& a, const ButtonRecord& b) { return a.Depth < b.Depth; });
}

// actionStart is an absolute stream position, or negative when the tag gives none; the cursor then
// stays where the records ended.
void ButtonDef::ReportActions(LoadProcess* process, int32_t actionStart)
{
    if (process->IsAS3())
        process->LogError("Fx_ButtonLoader - AS3 Button shouldn't have AS2 actions. Skipped.");
    else if (process->GetLoadStates()->GetAS2Support())
    {
        // No state of this system reads condition actions: only the position is reached.
        if (actionStart >= 0) process->GetStream()->SetPosition(actionStart);
    }
    else
        process->LogError("Fx_ButtonLoader - AS2 support is not installed. Actions are skipped.");
}

void ButtonDef::Read(LoadProcess* process, uint32_t tagCode)
{
    Stream* stream = process->GetStream();
    switch (tagCode)
    {
    case Tag_DefineButton:
        ReadRecords(process, tagCode);
        ReportActions(process, -1);
        break;
    case Tag_DefineButton2:
    {
        TrackAsMenu = stream->ReadU8() != 0;
        const int32_t offsetAt = stream->Tell();
        // The offset counts from its own field, hence the Tell before the read: a field at
        // position 100 holding 40 puts the actions at 140. Zero means no actions, and nothing is
        // reported.
        const uint32_t actionOffset = stream->ReadU16();
        ReadRecords(process, tagCode);
        if (actionOffset != 0) ReportActions(process, offsetAt + int32_t(actionOffset));
        break;
    }
    case Tag_DefineButtonSound:
        if (ButtonSoundReader* reader = buttonSoundReaderOf(process))
        {
            ButtonSoundDef* sounds = reader->ReadButtonSoundDef(process);
            // A null result replaces the old definition too, leaving the button without sounds.
            delete pSoundDef;
            pSoundDef = sounds;
            break;
        }
        SkipButtonSounds(process);
        LogState::LogScriptMessage(process->GetLogState(),
                                   "ButtonDef::Read - Audio library is not set. Skipping sound definitions.");
        break;
    default:
        break;
    }
}

void ButtonDef::SkipButtonSounds(LoadProcess* process)
{
    Stream* stream = process->GetStream();
    // OverUpToIdle, IdleToOverUp, OverUpToOverDown, OverDownToOverUp.
    for (int i = 0; i < 4 && !atTagEnd(stream); ++i)
    {
        // A zero sound id is the whole entry, with no flag byte after it. Otherwise the flags
        // decide the length: 0x0C with two envelope points takes 2 bytes of loops, 1 of count and
        // 16 of points.
        if (stream->ReadU16() == 0) continue;
        const uint8_t flags = stream->ReadU8();
        if (flags & Sound_HasInPoint) stream->ReadU32();
        if (flags & Sound_HasOutPoint) stream->ReadU32();
        if (flags & Sound_HasLoops) stream->ReadU16();
        if (flags & Sound_HasEnvelope)
        {
            const uint32_t points = stream->ReadU8();
            for (uint32_t p = 0; p < points && !atTagEnd(stream); ++p)
            {
                stream->ReadU32();
                stream->ReadU32();
            }
        }
    }
}

void Fx_DefineButtonLoader(LoadProcess* process, const TagInfo& tag)
{
    const uint32_t id = process->GetStream()->ReadU16();
    MovieDataContent* content = process->GetContent();
    Ptr<ButtonDef> button;
    // Adopt takes over the reference that new created, so a button that is not registered is freed
    // on return.
    button.Adopt(new (content->GetHeap()) ButtonDef);
    if (!button) return;
    button->Read(process, tag.TagType);
    button->SetId(id);
    // A button inside a sprite body is read but not registered.
    if (process->GetLoadState() == LoadProcess::Timeline_Main) content->AddResource(id, button.GetPtr());
}

} // namespace Lodestone::Fx
