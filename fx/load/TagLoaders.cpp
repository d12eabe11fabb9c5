/*
 * Maps tag codes to loader functions and implements the basic loaders. GetTagLoader turns a code
 * into a slot of one global table, which RegisterTagLoader can change for standard codes. A loader
 * reads the body of a tag that is already open, and leaves opening and closing to its caller. It
 * then either updates the movie content at once or builds a record in tag memory and queues it on
 * the load process. Placement tags are queued as raw copies of their bytes, while removal and
 * background tags are decoded first. Sound and video tags go to readers taken from the load states
 * and are ignored when there is none.
 */
#include "fx/load/TagLoaders.h"

#include "fx/load/BitmapTags.h"
#include "fx/load/ButtonDef.h"
#include "fx/load/ControlTags.h"
#include "fx/load/FontTags.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MorphShape.h"
#include "fx/load/RuntimeTags.h"
#include "fx/load/ShapeRecords.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/TextDefs.h"
#include "fx/media/TagReaders.h"

#include <array>
#include <cstring>

namespace Lodestone::Fx
{

namespace
{

struct TagLoaderEntry
{
    uint32_t Code;
    TagLoaderFunction Loader;
};

// The order of entries does not matter, since each is stored by its code; if a code appeared twice
// the later entry would win. A code must lie in one of the two ranges TableIndex accepts, because
// its -1 would become a huge array index. Codes mapped to Fx_NullTagLoader count as known but do
// nothing, unlike codes that have no entry.
constexpr TagLoaderEntry InitialLoaders[] = {
    {0, Fx_NullTagLoader},
    {4, Fx_PlaceObjectLoader},
    {5, Fx_RemoveObjectLoader},
    {9, Fx_SetBackgroundColorLoader},
    {12, Fx_DoActionLoader},
    {14, Fx_DefineSoundLoader},
    {15, Fx_StartSoundLoader},
    {17, Fx_ButtonSoundLoader},
    {18, Fx_SoundStreamHeadLoader},
    {19, Fx_SoundStreamBlockLoader},
    {24, Fx_NullTagLoader},
    {26, Fx_PlaceObject2Loader},
    {28, Fx_RemoveObject2Loader},
    {43, Fx_FrameLabelLoader},
    {45, Fx_SoundStreamHeadLoader},
    {56, Fx_ExportLoader},
    {57, Fx_ImportLoader},
    {59, Fx_DoInitActionLoader},
    {60, Fx_DefineVideoStream},
    {63, Fx_DebugIDLoader},
    {66, Fx_SetTabIndexLoader},
    {69, Fx_FileAttributesLoader},
    {70, Fx_PlaceObject3Loader},
    {71, Fx_ImportLoader},
    {77, Fx_MetadataLoader},
    {86, Fx_DefineSceneAndFrameLabelDataLoader},
    {87, DefineBinaryData},
    {1000, Fx_NullTagLoader},
    {11, Fx_DefineTextLoader},
    {33, Fx_DefineTextLoader},
    {37, Fx_DefineEditTextLoader},
    {74, Fx_CSMTextSettingsLoader},
    {2, ShapeLoader},
    {22, ShapeLoader},
    {32, ShapeLoader},
    {83, ShapeLoader},
    {46, ShapeMorphLoader},
    {84, ShapeMorphLoader},
    {7, Fx_DefineButtonLoader},
    {34, Fx_DefineButtonLoader},
    {39, Fx_DefineSpriteLoader},
    {10, Fx_DefineFontLoader},
    {48, Fx_DefineFontLoader},
    {75, Fx_DefineFontLoader},
    {1005, Fx_DefineFontLoader},
    {13, Fx_DefineFontInfoLoader},
    {62, Fx_DefineFontInfoLoader},
    {6, Fx_DefineBitsLoader},
    {8, Fx_JpegTablesLoader},
    {21, Fx_DefineBitsJpeg2Loader},
    {35, Fx_DefineBitsJpeg3Loader},
    {90, Fx_DefineBitsJpeg3Loader},
    {20, DefBitsLossless2},
    {36, DefBitsLossless2},
    {78, Scale9GridLoader},
    {1002, FontTextureInfo},
    {1003, DefineExternalGradientImage},
    {1004, DefineGradientMapLoader},
    {1006, Fx_DefineExternalSoundLoader},
    {1007, Fx_DefineExternalStreamSoundLoader},
    {1008, Fx_RuntimeTag1008Loader},
    {1009, DefineExternalImage},
};

// Packs two separate code ranges into one dense index. Standard codes map to themselves, and the
// runtime codes follow directly: FirstRuntimeTagCode lands in slot StandardTagCodes. Codes in the
// gap between them, or beyond the last runtime code, give -1.
constexpr int TableIndex(uint32_t code)
{
    if (code < StandardTagCodes) return int(code);
    if (code >= FirstRuntimeTagCode && code <= LastRuntimeTagCode)
        return int(StandardTagCodes + (code - FirstRuntimeTagCode));
    return -1;
}

constexpr std::array<TagLoaderFunction, TagLoaderTableSize> MakeInitialTable()
{
    // Value-initialised, so a code without an entry holds a null loader, which GetTagLoader passes
    // on as "no loader".
    std::array<TagLoaderFunction, TagLoaderTableSize> table{};
    for (const TagLoaderEntry& e : InitialLoaders)
        table[size_t(TableIndex(e.Code))] = e.Loader;
    return table;
}
// Stops the build if the table size and the runtime code range drift apart when a code is added.
static_assert(TableIndex(1009) == TagLoaderTableSize - 1);

// Constant-initialised: usable before any static constructor runs.
std::array<TagLoaderFunction, TagLoaderTableSize> TagLoaderTable = MakeInitialTable();

// Bodies up to this size are staged on the stack; larger ones go through a growing array.
constexpr uint32_t StackCopySize = 4096;

// Copies the rest of the open tag (the bytes present only) behind a new record of type T, gap bytes
// further on. Null when tag memory ran out.
template <class T, class... A>
T* CopyTagRest(LoadProcess* process, uint32_t gap, A... args)
{
    Stream* stream = process->GetStream();
    const uint32_t left = uint32_t(stream->GetTagBytesLeft());
    uint8_t local[StackCopySize];
    ArrayPOD<uint8_t> large;
    const uint8_t* bytes = local;
    uint32_t size = 0;
    // The size becomes the number of bytes that really arrived, which can be less than the tag has
    // left, so the record is allocated only after reading.
    if (left <= StackCopySize)
        size = stream->ReadToBuffer(local, left);
    else
    {
        // A lying length costs no memory: the copy grows only with the bytes that arrive.
        size = stream->ReadTagRest(&large);
        bytes = large.GetDataPtr();
    }
    void* block = process->GetTagMemory().Alloc(CopiedBodyTag::AllocSize<T>(size + gap));
    if (!block) return nullptr;
    // The record's data size covers the gap and the body. With a gap of 8 and a body of 10 bytes,
    // zeros fill 0 to 7, the body sits at 8 to 17 and the closing zero at 18.
    T* tag = new (block) T(size + gap, args...);
    if (gap) std::memset(tag->GetData(), 0, gap);
    if (size) std::memcpy(tag->GetData() + gap, bytes, size);
    // This zero lies one past the size given to the record, so AllocSize has to leave room for it.
    tag->GetData()[size + gap] = 0;
    return tag;
}

// The place flags when the tag has a body byte, else 0.
uint8_t PeekFirstByte(Stream* stream)
{
    // Without this test an empty tag would yield a byte that belongs to whatever follows it.
    if (stream->GetTagBytesLeft() < 1) return 0;
    const int32_t at = stream->Tell();
    const uint8_t flags = stream->ReadU8();
    // Going back keeps the flag byte in the stream, so the later copy of the body still starts
    // with it.
    stream->SetPosition(at);
    return flags;
}

constexpr uint8_t PlaceFlag_HasClipActions = 0x80;
constexpr uint32_t ClipActionGap = 8;

// Handles both placement tags. A tag with clip actions is dropped in a movie that is not AS3, and
// in an AS3 movie it is stored behind an 8-byte gap. With flags 0x86, byte 0 of the data is 0x86,
// bytes 1 to 7 are zero, and the original body starts at byte 8 with 0x86 again.
void LoadPlaceObject2Or3(LoadProcess* process, bool placeObject3)
{
    const uint8_t flags = PeekFirstByte(process->GetStream());
    const bool clipActions = (flags & PlaceFlag_HasClipActions) != 0;
    if (clipActions && !process->IsAS3())
    {
        // Clip actions are ActionScript 2, which this system does not run.
        process->LogError(placeObject3
                              ? "Fx_PlaceObject3Loader - AS2 support is not installed. Tag is skipped."
                              : "Fx_PlaceObject2Loader - AS2 support is not installed. Tag is skipped.");
        return;
    }
    const uint32_t gap = clipActions ? ClipActionGap : 0;
    CopiedBodyTag* tag = nullptr;
    if (placeObject3)
        tag = CopyTagRest<PlaceObject3Tag>(process, gap);
    else
    {
        // The body is kept undecoded, so the record has to carry the layout chosen from the file
        // version: version 5 gets Layout_Swf3, version 6 gets Layout_Swf6.
        const uint32_t layout =
            process->GetVersion() < 6 ? PlaceObject2Tag::Layout_Swf3 : PlaceObject2Tag::Layout_Swf6;
        tag = CopyTagRest<PlaceObject2Tag>(process, gap, layout);
    }
    if (!tag) return;
    // The gap carries the place flags and no clip actions.
    if (gap) tag->GetData()[0] = flags;
    process->AddExecuteTag(tag);
}

// Answers null when there is no audio state; the sound loaders below test for that and then leave
// the tag unread.
SoundTagReader* SoundReaderOf(LoadProcess* process)
{
    AudioState* audio = process->GetLoadStates()->GetAudio();
    return audio ? audio->GetSoundTagReader() : nullptr;
}

} // namespace

// Null covers two cases: a code outside both ranges and a slot without a loader.
TagLoaderFunction GetTagLoader(uint32_t code)
{
    const int index = TableIndex(code);
    return index < 0 ? nullptr : TagLoaderTable[size_t(index)];
}

// Runtime codes are refused, so their loaders stay as built in. A null loader empties the slot,
// after which HasTagLoader answers false. The table has no lock, so registration must not overlap
// with lookups on another thread.
bool RegisterTagLoader(uint32_t code, TagLoaderFunction loader)
{
    if (code >= StandardTagCodes) return false;
    TagLoaderTable[code] = loader;
    return true;
}

bool HasTagLoader(uint32_t code)
{
    return GetTagLoader(code) != nullptr;
}

// Records.

void PlaceObjectTag::Init()
{
    const uint32_t size = GetDataSize();
    // The character id and depth take the first four bytes; a shorter body leaves CxformFollows as
    // it was.
    if (size < 4) return;
    // The matrix has a variable bit length, so it is decoded just to find where it ends, and its
    // values are dropped. The reader counts from byte 4, hence the 4 added back below. An empty
    // matrix takes 7 bits and leaves the byte index at 0, so a colour transform is assumed from a
    // size of 6 on.
    BitReader reader(GetData() + 4, size - 4);
    SwfMatrix matrix;
    reader.ReadMatrix(&matrix);
    // The byte holding the next unread bit must come before the last one: an RGB CXFORM without
    // terms fits in a byte, so a matrix ending mid-byte needs just one more.
    CxformFollows = 4 + reader.GetByteIndex() + 1 < size;
}

// The reads must follow the file's order, id before depth. The newer removal tag below stores the
// depth alone.
void RemoveObjectTag::Read(LoadProcess* process)
{
    CharacterId = process->GetStream()->ReadU16();
    Depth = process->GetStream()->ReadU16();
}

void RemoveObject2Tag::Read(LoadProcess* process)
{
    Depth = process->GetStream()->ReadU16();
}

void SetBackgroundColorTag::Read(LoadProcess* process)
{
    process->GetStream()->ReadRgb(&BackgroundColor);
}

// Loaders.

void Fx_NullTagLoader(LoadProcess*, const TagInfo&) {}

void Fx_PlaceObjectLoader(LoadProcess* process, const TagInfo&)
{
    PlaceObjectTag* tag = CopyTagRest<PlaceObjectTag>(process, 0);
    if (!tag) return;
    // Init parses the copied bytes, so it has to run after the copy and before the record is
    // queued.
    tag->Init();
    process->AddExecuteTag(tag);
}

void Fx_PlaceObject2Loader(LoadProcess* process, const TagInfo&)
{
    LoadPlaceObject2Or3(process, false);
}

void Fx_PlaceObject3Loader(LoadProcess* process, const TagInfo&)
{
    LoadPlaceObject2Or3(process, true);
}

void Fx_RemoveObjectLoader(LoadProcess* process, const TagInfo&)
{
    // Tested before anything is allocated, so a skipped tag costs no tag memory and its body stays
    // unread.
    if (!process->IsAS3())
    {
        process->LogError("Fx_RemoveObjectLoader - AS2 support is not installed. Tag is skipped.");
        return;
    }
    RemoveObjectTag* tag = process->GetTagMemory().New<RemoveObjectTag>();
    if (!tag) return;
    tag->Read(process);
    process->AddExecuteTag(tag);
}

void Fx_RemoveObject2Loader(LoadProcess* process, const TagInfo&)
{
    if (!process->IsAS3())
    {
        process->LogError("Fx_RemoveObject2Loader - AS2 support is not installed. Tag is skipped.");
        return;
    }
    RemoveObject2Tag* tag = process->GetTagMemory().New<RemoveObject2Tag>();
    if (!tag) return;
    tag->Read(process);
    process->AddExecuteTag(tag);
}

// Both branches only report; the actions in the body are not read or run.
void Fx_DoActionLoader(LoadProcess* process, const TagInfo&)
{
    if (process->IsAS3())
        process->LogError("Fx_DoActionLoader - DoAction tag shouldn't appear in AS3 swf. Tag is skipped.");
    else
        process->LogError("Fx_DoActionLoader - AS2 support is not installed. Tag is skipped.");
}

void Fx_DoInitActionLoader(LoadProcess* process, const TagInfo&)
{
    if (process->IsAS3())
        process->LogError(
            "Fx_DoInitActionLoader - DoInitAction tag shouldn't appear in AS3 swf. Tag is skipped.");
    else
        process->LogError("Fx_DoInitActionLoader - AS2 support is not installed. Tag is skipped.");
}

void Fx_SetBackgroundColorLoader(LoadProcess* process, const TagInfo&)
{
    SetBackgroundColorTag* tag = process->GetTagMemory().New<SetBackgroundColorTag>();
    if (!tag) return;
    tag->Read(process);
    process->AddExecuteTag(tag);
}

void Fx_FrameLabelLoader(LoadProcess* process, const TagInfo&)
{
    String label;
    process->GetStream()->ReadString(&label);
    // A label met while a sprite's timeline loads belongs to that sprite. If no loading sprite is
    // set, the label is dropped rather than added to the main timeline.
    if (process->GetLoadState() == LoadProcess::Timeline_Sprite)
    {
        if (LoadingSprite* sprite = process->GetLoadingSprite())
            sprite->AddFrameName(label, process->GetLogState());
        return;
    }
    process->GetContent()->AddFrameName(label, process->GetLogState());
}

void Fx_DefineSceneAndFrameLabelDataLoader(LoadProcess* process, const TagInfo&)
{
    MovieDataContent* content = process->GetContent();
    uint32_t existing = 0;
    // The first list of scenes wins; a further tag of this kind is ignored whole.
    if (content->GetScenes(&existing)) return;
    Stream* stream = process->GetStream();
    const int32_t end = stream->GetTagEndPosition();
    // Counts are not trusted: every entry takes bytes, so reading stops when the tag's bytes do.
    const uint32_t sceneCount = stream->ReadEncodedU32();
    for (uint32_t i = 0; i < sceneCount && stream->HasDataBefore(end); ++i)
    {
        const uint32_t offset = stream->ReadEncodedU32();
        String name;
        stream->ReadString(&name);
        content->AddScene(name, offset);
    }
    uint32_t count = 0;
    // Fetched after the loop, so the count covers the scenes really added and not the number
    // stated.
    SceneInfo* scenes = content->GetScenes(&count);
    // Without a scene the labels have nowhere to go.
    if (!scenes) return;
    const uint32_t labelCount = stream->ReadEncodedU32();
    // The scene index only moves forward, which relies on scenes and labels both being in
    // ascending frame order. With scenes at 0, 10 and 25, a label at frame 12 goes to the second
    // scene and one at 30 to the third; a label at 5 after that would still land in the third.
    uint32_t current = 0;
    for (uint32_t i = 0; i < labelCount && stream->HasDataBefore(end); ++i)
    {
        SceneLabel label;
        label.Frame = stream->ReadEncodedU32();
        stream->ReadString(&label.Name);
        while (current + 1 < count && scenes[current + 1].Offset <= label.Frame)
            current++;
        scenes[current].Labels.PushBack(label);
        // Scripts go to these labels by name as to those of the frames.
        content->AddSceneLabel(label.Name, label.Frame);
    }
    const uint32_t frameCount = process->GetHeader().FrameCount;
    for (uint32_t i = 0; i < count; ++i)
    {
        // A scene runs to the start of the next, and the last one to the movie's frame count.
        // Offsets 0, 10 and 25 with 40 frames give lengths 10, 15 and 15. A next offset that is
        // not larger gives 0 instead of wrapping around.
        const uint32_t next = i + 1 < count ? scenes[i + 1].Offset : frameCount;
        scenes[i].NumFrames = next > scenes[i].Offset ? next - scenes[i].Offset : 0;
    }
}

void Fx_ExportLoader(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    const int32_t end = stream->GetTagEndPosition();
    MovieDataContent* content = process->GetContent();
    const uint32_t count = stream->ReadU16();
    for (uint32_t i = 0; i < count && stream->HasDataBefore(end); ++i)
    {
        const uint32_t id = stream->ReadU16();
        String name;
        stream->ReadString(&name);
        ResourceHandle handle;
        // The id must already have a resource handle. An unknown one is only reported, and the
        // loop goes on with the next name.
        if (content->GetResourceHandle(id, &handle))
            content->ExportResource(name, id, handle);
        else
            process->LogError("Don't know how to export Resource '%s'", name.ToCStr());
    }
}

void Fx_ImportLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* stream = process->GetStream();
    MovieDataContent* content = process->GetContent();
    ImportRecord* record = process->GetTagMemory().New<ImportRecord>();
    if (!record) return;
    stream->ReadString(&record->SourceUrl);
    // Code 71 has two more bytes between the URL and the count; they must be consumed or the count
    // would be read from the wrong place.
    if (tag.TagType == 71)
    {
        stream->ReadU8();
        stream->ReadU8();
    }
    uint32_t count = stream->ReadU16();
    // Each entry takes at least three bytes: a lying count reserves no more than the tag can hold.
    const uint32_t fits = uint32_t(stream->GetTagBytesLeft()) / 3;
    // The three bytes are a 16-bit id and at least the string's terminator: a stated 1000 with 30
    // bytes left becomes 10.
    if (count > fits) count = fits;
    record->Frame = content->GetLoadingFrame();
    if (count)
    {
        record->pSymbols =
            static_cast<ImportSymbol*>(process->GetTagMemory().Alloc(count * sizeof(ImportSymbol)));
        // If the array cannot be allocated, the record is still registered, with no symbols.
        if (!record->pSymbols) count = 0;
    }
    const int32_t end = stream->GetTagEndPosition();
    for (uint32_t i = 0; i < count && stream->HasDataBefore(end); ++i)
    {
        ImportSymbol* symbol = new (&record->pSymbols[i]) ImportSymbol();
        // The array is raw memory, built one entry at a time. Raising the count with each entry
        // keeps it equal to the number constructed when the data ends early.
        record->SymbolCount = i + 1;
        symbol->CharacterId = stream->ReadU16();
        stream->ReadString(&symbol->SymbolName);
        symbol->BindIndex = content->AllocateResourceIndex(symbol->CharacterId).GetBindIndex();
    }
    // Keep this ahead of the ImportTag, which takes its ImportIndex from the record just handed
    // over.
    process->AddImportData(record);
    if (ImportTag* importTag = process->GetTagMemory().New<ImportTag>(record->ImportIndex))
        process->AddInitActionTag(importTag);
}

void Fx_DefineSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->DefineSoundLoader(process, tag);
}

void Fx_StartSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->StartSoundLoader(process, tag);
}

void Fx_ButtonSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->ButtonSoundLoader(process, tag);
}

void Fx_SoundStreamHeadLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->SoundStreamHeadLoader(process, tag);
}

void Fx_SoundStreamBlockLoader(LoadProcess* process, const TagInfo& tag)
{
    if (SoundTagReader* reader = SoundReaderOf(process)) reader->SoundStreamBlockLoader(process, tag);
}

void Fx_DefineVideoStream(LoadProcess* process, const TagInfo& tag)
{
    VideoState* video = process->GetLoadStates()->GetVideo();
    if (VideoTagReader* reader = video ? video->GetVideoTagReader() : nullptr)
        reader->ReadDefineVideoStreamTag(process, tag);
}

// Both values go to the parse trace alone, so the tag has no effect on the movie.
void Fx_SetTabIndexLoader(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    const uint32_t depth = stream->ReadU16();
    const uint32_t tabIndex = stream->ReadU16();
    process->LogParse("  SetTabIndex: depth = %d, tab index = %d\n", int(depth), int(tabIndex));
}

void Fx_DebugIDLoader(LoadProcess* process, const TagInfo&)
{
    uint8_t id[16];
    process->GetStream()->ReadToBuffer(id, sizeof id);
}

void Fx_MetadataLoader(LoadProcess* process, const TagInfo&)
{
    ArrayPOD<uint8_t> text;
    // The length is what was really read, not what the tag header stated.
    const uint32_t length = process->GetStream()->ReadTagRest(&text);
    process->GetContent()->SetMetadata(text.GetDataPtr(), length);
}

void Fx_FileAttributesLoader(LoadProcess* process, const TagInfo&)
{
    // Takes the first 16 bits of the body, the same width ReadSWFHeader reads for this tag.
    process->GetContent()->SetFileAttributes(process->GetStream()->ReadU16());
}

void DefineBinaryData(LoadProcess* process, const TagInfo&)
{
    process->LogError("Tag 'DefineBinaryData' (87) is not supported, potentially 'TLF text' fields are used. "
                      "Switch to 'Classic Text'.");
    Stream* stream = process->GetStream();
    const uint32_t id = stream->ReadU16();
    // Skips the four reserved bytes after the id; the data behind them is left unread.
    stream->ReadU32();
    if (process->GetLoadState() != LoadProcess::Timeline_Main) return;
    MovieDataContent* content = process->GetContent();
    // An empty button definition stands for the data, so lookups of the id find a definition.
    Ptr<ButtonDef> button;
    button.Adopt(new (content->GetHeap()) ButtonDef);
    if (!button) return;
    button->SetId(id);
    content->AddResource(id, button.GetPtr());
}

} // namespace Lodestone::Fx
