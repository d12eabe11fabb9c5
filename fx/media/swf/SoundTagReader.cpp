/*
 * Turns a movie's sound tags into three kinds of result: data resources stored by id, execute tags
 * of a frame, and the stream definition of the timeline being loaded. A definition is stored as a
 * data pointer with its creator, and CreateResource later turns that pair into a SoundResource.
 * Starts and button sounds look their ids up in the content, so a sound has to be registered
 * before the tag that names it. Stream blocks likewise need a head first, since they fetch the
 * definition it set on the same timeline.
 */
#include "fx/media/swf/SoundTagReader.h"

#include "fx/load/LoadProcess.h"
#include "fx/load/LoadStates.h"
#include "fx/load/ResourceKeys.h"
#include "fx/load/SpriteDef.h"
#include "fx/load/States.h"
#include "fx/load/Stream.h"
#include "fx/media/swf/SwfSound.h"

namespace Lodestone::Fx
{

using Sound::FileSampleData;
using Sound::MemorySampleData;

namespace
{

constexpr uint32_t Location_SoundFile = 7;

// The renderer's capability bits; 0 without a renderer. hasRenderer tells which.
uint32_t RenderCapsOf(LoadProcess* process, bool* hasRenderer)
{
    AudioState* audio = process->GetLoadStates()->GetAudio();
    SoundRenderer* renderer = audio ? audio->GetRenderer() : nullptr;
    *hasRenderer = renderer != nullptr;
    uint32_t caps = 0;
    // A failed query counts as no restrictions, so sounds are kept rather than dropped.
    if (renderer && !renderer->GetRenderCaps(&caps)) caps = 0;
    return caps;
}

// Null selects the main timeline: no sprite is loading, or the loading object is not a SpriteDef.
// CurrentStream and SetCurrentStream share this choice, so a block finds the definition that a
// head of its own timeline stored.
TimelineDef* LoadingTimelineOf(LoadProcess* process)
{
    if (process->GetLoadState() == LoadProcess::Timeline_Sprite)
        return dynamic_cast<SpriteDef*>(process->GetLoadingSprite());
    return nullptr;
}

RefCountNTSImpl* CurrentStream(LoadProcess* process)
{
    if (TimelineDef* sprite = LoadingTimelineOf(process)) return sprite->GetSoundStream();
    return process->GetContent()->GetSoundStream();
}

void SetCurrentStream(LoadProcess* process, SoundStreamDef* def)
{
    if (TimelineDef* sprite = LoadingTimelineOf(process))
        sprite->SetSoundStream(def);
    else
        process->GetContent()->SetSoundStream(def);
}

String ReadCString(Stream* stream)
{
    String s;
    stream->ReadString(&s);
    return s;
}

} // namespace

// Fills up to four entries, indexed by button transition, and returns the object with its creation
// reference, which passes to the caller. A tag that ends early leaves the remaining entries at
// SoundId 0.
ButtonSoundDef* SwfSoundTagReader::ReadButtonSoundDef(LoadProcess* process)
{
    auto* def = new SwfButtonSoundDef;
    Stream* stream = process->GetStream();
    process->LogParse("button sound options:\n");
    for (int i = 0; i < 4 && stream->GetTagEndPosition() - stream->Tell() >= 2; ++i)
    {
        StartSoundDef& entry = def->Sounds[i];
        entry.SoundId = stream->ReadU16();
        // Id 0 has no SOUNDINFO record behind it, so the next id follows at once: four silent
        // transitions take 4 * 2 = 8 bytes.
        if (!entry.SoundId) continue;
        ResourceHandle handle;
        // Sounds are bound data (index handles); a character held here could be the button itself,
        // which would then hold itself.
        const bool found = process->GetContent()->GetResourceHandle(entry.SoundId, &handle);
        // An index handle has no resource to inspect yet, so it is accepted here and
        // StartSoundDef::Execute tests the type once it is resolved. A direct pointer must already
        // carry a 0x04xx type code.
        if (found && (handle.IsIndex() || (handle.GetResourcePtr() &&
                                           (handle.GetResourcePtr()->GetResourceTypeCode() & 0xFF00) == 0x400)))
            entry.Handle = handle;
        else
            process->LogParse("sound tag not found, SoundId=%d, button state #=%i", entry.SoundId, i);
        process->LogParse("\n  SoundId = %d\n", entry.SoundId);
        // Read even when the sound was not found: otherwise the stream would stay inside this
        // record and the next id would be taken from its bytes.
        SoundPlayInfo::Read(&entry.PlayInfo, stream, process);
    }
    return def;
}

void SwfSoundTagReader::DefineSoundLoader(LoadProcess* process, const TagInfo&)
{
    bool hasRenderer = false;
    const uint32_t caps = RenderCapsOf(process, &hasRenderer);
    // After the id the body needs at least 5 bytes: one of packed format bits (4 + 2 + 1 + 1) and
    // the 32-bit sample count.
    const uint32_t id = process->GetStream()->ReadU16();
    // A body without the sound's description holds no sound.
    if (process->GetStream()->GetTagEndPosition() - process->GetStream()->Tell() < 5)
    {
        process->LogError("DefineSound %u: the tag is too short", id);
        return;
    }
    Ptr<MemorySampleData> data;
    data.Adopt(ReadDefineSoundData(process, id));
    if (!data) return;
    if (hasRenderer && (data->GetFormat() & Sound::SampleFormat_MP3) && (caps & Sound::SoundCap_NoMP3)) return;
    ResourceData record;
    record.pInterface = SoundDataResourceCreator::GetInstance();
    // The local Ptr drops its reference on return. The creator stored beside the untyped pointer
    // is what can count the data from then on.
    record.pData = data.GetPtr();
    process->AddDataResource(id, record);
}

void SwfSoundTagReader::StartSoundLoader(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    if (stream->GetTagEndPosition() - stream->Tell() < 2) return;
    const uint32_t id = stream->ReadU16();
    ResourceHandle handle;
    if (!process->GetContent()->GetResourceHandle(id, &handle))
    {
        process->LogError("StartSoundLoader - SoundId %d is not defined", int(id));
        return;
    }
    auto* tag = process->GetTagMemory().New<StartSoundTag>();
    if (!tag) return;
    tag->Def.SoundId = uint16_t(id);
    tag->Def.Handle = handle;
    SoundPlayInfo::Read(&tag->Def.PlayInfo, stream, process);
    process->LogParse("StartSound tag: id=%d, stop = %d, loop ct = %d\n", int(id), tag->Def.PlayInfo.SyncStop,
                      tag->Def.PlayInfo.LoopCount);
    process->AddExecuteTag(tag);
}

void SwfSoundTagReader::ButtonSoundLoader(LoadProcess* process, const TagInfo& tag)
{
    const uint32_t id = process->GetStream()->ReadU16();
    ResourceHandle handle;
    Resource* resource = nullptr;
    if (process->GetContent()->GetResourceHandle(id, &handle) && !handle.IsIndex())
        resource = handle.GetResourcePtr();
    if (!resource)
    {
        process->LogError("ButtonDef %d referenced in ButtonSound tag not found", int(id));
        return;
    }
    const uint32_t code = resource->GetResourceTypeCode();
    // This type code range is what makes the static_cast to ButtonDef valid. The button goes on
    // from the current stream position; a resource of another type is ignored without a log line.
    if (code >= 0x8100 && code <= 0x81FF) static_cast<ButtonDef*>(resource)->Read(process, tag.TagType);
}

void SwfSoundTagReader::DefineExternalSound(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    // The fixed fields take 4 * 2 + 3 * 4 = 20 bytes; the two strings follow them.
    if (stream->GetTagEndPosition() - stream->Tell() < 20)
    {
        process->LogError("DefineExternalSound: the tag is too short");
        return;
    }
    Ptr<ExternalSoundDef> def;
    def.Adopt(new ExternalSoundDef);
    const uint32_t id = stream->ReadU16();
    def->Format = stream->ReadU16();
    def->Field1 = stream->ReadU16();
    def->Field2 = stream->ReadU16();
    def->SampleRate = stream->ReadU32();
    def->SampleCount = stream->ReadU32();
    def->SeekSamples = stream->ReadU32();
    def->ExportName = ReadCString(stream);
    def->FileName = ReadCString(stream);
    process->LogParse("  DefineExternalSound: id = 0x%X, fmt = %d, name = '%s', exp = '%s'\n", id, int(def->Format),
                      def->FileName.ToCStr(), def->ExportName.ToCStr());
    // Loading opens no file: SoundFileResourceCreator::CreateResource builds the URL and opens it
    // when the resource is made.
    ResourceData record;
    record.pInterface = SoundFileResourceCreator::GetInstance();
    record.pData = def.GetPtr();
    process->AddDataResource(id, record);
}

void SwfSoundTagReader::DefineExternalStreamSound(LoadProcess* process, const TagInfo&)
{
    Stream* stream = process->GetStream();
    // Three 16-bit and five 32-bit fields make 3 * 2 + 5 * 4 = 26 bytes.
    if (stream->GetTagEndPosition() - stream->Tell() < 26)
    {
        process->LogError("DefineExternalStreamSound: the tag is too short");
        return;
    }
    Ptr<SoundStreamDef> def;
    def.Adopt(new SoundStreamDef);
    const uint32_t format = stream->ReadU16();
    stream->ReadU16();
    stream->ReadU16();
    def->StreamRate = stream->ReadU32();
    def->SamplesPerBlock = stream->ReadU32();
    def->LatencySeek = stream->ReadU32();
    def->StartFrame = stream->ReadU32();
    def->EndFrame = stream->ReadU32();
    const String fileName = ReadCString(stream);
    process->LogParse("  DefineExternalStreamSound: fmt = %d, name = '%s'\n", int(format), fileName.ToCStr());
    LoadStates* states = process->GetLoadStates();
    String url;
    states->BuildURL(&url, URLLocationInfo(Location_SoundFile, fileName, states->GetRelativePath()));
    // A name that leaves the movie's folder is a file that is not there.
    if (!states->IsInMovieFolder(fileName))
    {
        if (LogState* log = states->GetLogState()) log->LogError("Failed to load sound '%s'", url.ToCStr());
        return;
    }
    Ptr<FileSampleData> data;
    // SamplesPerBlock goes in where the event-sound path passes SampleCount, so for a file stream
    // it is the sample count and not the size of a block.
    data.Adopt(new FileSampleData(url.ToCStr(), def->StreamRate, def->SamplesPerBlock, true));
    data->SetSeekSamples(def->LatencySeek);
    // pBlocks stays null here, so a later ReadBlock on this definition appends nothing and the
    // file remains the stream's data.
    def->pHolder.Adopt(new SoundDataHolder(data.GetPtr()));
    SetCurrentStream(process, def.GetPtr());
}

void SwfSoundTagReader::SoundStreamHeadLoader(LoadProcess* process, const TagInfo& tag)
{
    bool hasRenderer = false;
    // The block loader makes the same test before it looks for a definition, so the blocks behind
    // a dropped head do not log errors.
    if (RenderCapsOf(process, &hasRenderer) & Sound::SoundCap_NoStreaming) return;
    process->LogParse("SoundStreamHead%c\n", tag.TagType == 45 ? '2' : ' ');
    Stream* stream = process->GetStream();
    if (stream->GetTagEndPosition() - stream->Tell() < 4)
    {
        process->LogError("SoundStreamHead: the tag is too short");
        return;
    }
    Ptr<SoundStreamDef> def;
    def.Adopt(new SoundStreamDef);
    SoundStreamDef::ReadHead(def.GetPtr(), stream, process);
    // A head with 0 samples per block announces no stream: it is not installed, and an earlier
    // definition stays in place.
    if (def->SamplesPerBlock) SetCurrentStream(process, def.GetPtr());
}

void SwfSoundTagReader::SoundStreamBlockLoader(LoadProcess* process, const TagInfo&)
{
    bool hasRenderer = false;
    const uint32_t caps = RenderCapsOf(process, &hasRenderer);
    if (caps & Sound::SoundCap_NoStreaming) return;
    // Null passes through both casts and ends in the error below; the dynamic_cast also turns away
    // a stream record of another kind.
    auto* def = dynamic_cast<SoundStreamDef*>(static_cast<SoundStreamRecord*>(CurrentStream(process)));
    if (!def)
    {
        process->LogError("SoundStreamBlock: no SoundStreamHead before it");
        return;
    }
    if (hasRenderer && def->Compression == 2 && (caps & Sound::SoundCap_NoMP3)) return;
    SoundStreamDef::ReadBlock(def, process);
}

// Embedded sounds.

void SoundDataResourceCreator::AddRef(void* data)
{
    // The pointer must have become void from a MemorySampleData pointer, as in DefineSoundLoader.
    // The cast back adjusts nothing, so one made from a base class pointer could come out wrong.
    static_cast<MemorySampleData*>(data)->AddRef();
}

void SoundDataResourceCreator::Release(void* data)
{
    static_cast<MemorySampleData*>(data)->Release();
}

SoundDataResourceCreator* SoundDataResourceCreator::GetInstance()
{
    static SoundDataResourceCreator instance;
    return &instance;
}

// A resource already in *out is left alone and counts as success. With neither a resource nor data
// the result is false.
bool SoundDataResourceCreator::CreateResource(void* data, Ptr<Resource>* out, LoadStates*, MemoryHeap*,
                                              const ResourceIdLookup*) const
{
    if (!*out && data)
    {
        Ptr<SoundDataHolder> holder;
        holder.Adopt(new SoundDataHolder(static_cast<MemorySampleData*>(data)));
        // Embedded data gets an empty key, as it is not looked up in the library. The 4 equals the
        // default Use of ExternalSoundDef.
        out->Adopt(new SoundResource(holder.GetPtr(), ResourceKey(), 4));
    }
    return out->GetPtr() != nullptr;
}

// Sound files.

void SoundFileResourceCreator::AddRef(void* data)
{
    static_cast<ExternalSoundDef*>(data)->AddRef();
}

void SoundFileResourceCreator::Release(void* data)
{
    static_cast<ExternalSoundDef*>(data)->Release();
}

SoundFileResourceCreator* SoundFileResourceCreator::GetInstance()
{
    static SoundFileResourceCreator instance;
    return &instance;
}

// Finds or makes the resource of one sound file. The library's answer decides whether this call
// opens the file or takes the result of another bind of the same key. On failure *out is not
// changed.
bool SoundFileResourceCreator::CreateResource(void* data, Ptr<Resource>* out, LoadStates* states, MemoryHeap*,
                                              const ResourceIdLookup*) const
{
    if (!data || !states) return false;
    const auto* def = static_cast<const ExternalSoundDef*>(data);
    String url;
    states->BuildURL(&url, URLLocationInfo(Location_SoundFile, def->FileName, states->GetRelativePath()));
    FileOpener* opener = states->GetFileOpener();
    Ptr<SoundFileDescriptor> descriptor;
    descriptor.Adopt(new SoundFileDescriptor(url, 0));
    const ResourceKey key = SoundFileKeyInterface::CreateKey(opener, descriptor.GetPtr());
    const String failure("Failed to load sound '", url.ToCStr(), "'");
    // Tested before the library is asked, so a refused name leaves no unresolved entry under its
    // key.
    if (!states->IsInMovieFolder(def->FileName))
    {
        if (LogState* log = states->GetLogState()) log->LogError("%s", failure.ToCStr());
        return false;
    }

    Ptr<Resource> resource;
    String error = failure;
    ResourceWeakLib* lib = states->GetWeakLib();
    BindHandle handle;
    // Having no library is treated as State_Error, which below means building an unshared resource
    // with an empty key.
    const int32_t bound = lib ? lib->BindResourceKey(&handle, key) : BindHandle::State_Error;
    if (bound == BindHandle::State_NeedsResolve || bound == BindHandle::State_Error)
    {
        // The open only proves the file is there: the renderer opens it again by name.
        Ptr<File> file;
        if (opener) file.Adopt(opener->OpenFile(url.ToCStr(), LoadStates::OpenFlags, LoadStates::OpenMode));
        if (file && file->IsValid())
        {
            Ptr<FileSampleData> sample;
            sample.Adopt(new FileSampleData(url.ToCStr(), def->SampleRate, def->SampleCount, false));
            sample->SetSeekSamples(def->SeekSamples);
            Ptr<SoundDataHolder> holder;
            holder.Adopt(new SoundDataHolder(sample.GetPtr()));
            resource.Adopt(new SoundResource(holder.GetPtr(),
                                             bound == BindHandle::State_Error ? ResourceKey() : key, def->Use));
        }
        // NeedsResolve makes this call responsible for the entry. Others that bind the key may be
        // waiting in WaitForResolve, so it has to end in a resolve or a cancel, even when the file
        // did not open.
        if (bound == BindHandle::State_NeedsResolve)
        {
            if (resource)
                handle.ResolveResource(resource.GetPtr());
            else
                handle.CancelResource(failure);
        }
    }
    else
    {
        // Another bind has made the resource or is still making it. If that one failed, its
        // message replaces the default text.
        resource.Adopt(handle.WaitForResolve());
        if (!resource) error = handle.GetErrorMessage();
    }
    if (!resource)
    {
        if (LogState* log = states->GetLogState()) log->LogError("%s", error.ToCStr());
        return false;
    }
    *out = resource;
    return true;
}

} // namespace Lodestone::Fx
