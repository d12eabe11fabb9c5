/*
 * Reads the script blocks and symbol names of a SWF file while it loads, and runs the blocks when
 * the timeline reaches them. ReadAbcTag copies a block into a counted buffer and queues a record
 * that shares it, so the bytes outlive the stream. When the record executes, RunAbcFile passes the
 * buffer to the movie root of the sprite. SymbolClassLoader queues nothing; it enters its names
 * directly in the movie's content.
 */
#include "fx/as3/AbcTags.h"

#include "fx/as3/MovieRoot.h"
#include "fx/core/Sprite.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/Stream.h"
#include "kernel/Log.h"

#include <cstdio>
#include <new>

namespace Lodestone::Fx::AS3
{

namespace
{

// A NUL-terminated string that stops at end; false when the tag ended before the NUL.
bool ReadTagString(Stream* in, int32_t end, String* out)
{
    ArrayPOD<char> bytes;
    while (in->Tell() < end && !in->IsAtDataEnd())
    {
        const char c = char(in->ReadU8());
        if (c == 0)
        {
            out->AssignString(bytes.GetDataPtr(), size_t(bytes.GetSize()));
            return true;
        }
        if (!bytes.PushBack(c)) break;
    }
    // The part read so far is handed out on failure too, whether the tag ended or the array could
    // not grow, so a caller that needs the whole string must check the result.
    out->AssignString(bytes.GetDataPtr(), size_t(bytes.GetSize()));
    return false;
}

} // namespace

AbcDataBuffer* AbcDataBuffer::Create(const String& name, uint32_t length, uint8_t flags, const String& source)
{
    // GetData points just past the record, which is where the extra length bytes lie.
    void* block = Memory::Alloc(sizeof(AbcDataBuffer) + size_t(length));
    if (!block) return nullptr;
    return ::new (block) AbcDataBuffer(name, length, flags, source);
}

void AbcExecuteTag::Execute(TimelineContainer* container)
{
    // A container that is not a Sprite casts to null, and RunAbcFile then returns without logging.
    RunAbcFile(this, dynamic_cast<Sprite*>(container));
}

void ReadAbcTag(LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    const int32_t end = tag.DataStart + tag.TagLength;
    // A tag the file's end cut short is refused before anything is allocated for it.
    if (int64_t(in->GetLastStatedLength()) > int64_t(tag.TagLength))
    {
        process->LogError("Can't read completely ABCData at offset %d", int(tag.TagStart));
        return;
    }
    uint32_t flags = 0;
    String name;
    // The older form carries neither flags nor a name.
    if (tag.TagType == Tag_DoABC)
    {
        flags = in->ReadU32();
        ReadTagString(in, end, &name);
    }
    const int32_t length = end - in->Tell();
    // Reading the flags can carry the stream past a very short tag: 2 bytes of data less 4 read
    // gives -2.
    if (length < 0 || in->IsAtDataEnd())
    {
        process->LogError("Can't read completely ABCData at offset %d", int(tag.TagStart));
        return;
    }
    // The movie root tells blocks apart by URL and name, so unnamed blocks of one file need
    // different names. The first block may stay unnamed; an unnamed third one becomes "2".
    if (name.GetSize() == 0 && process->GetAbcBlockCount() > 0)
    {
        char number[16];
        std::snprintf(number, sizeof(number), "%u", process->GetAbcBlockCount());
        name = number;
    }
    Ptr<AbcDataBuffer> buffer;
    buffer.Adopt(AbcDataBuffer::Create(name, uint32_t(length), uint8_t(flags), process->GetFileURL()));
    if (!buffer) return;
    if (in->ReadToBuffer(buffer->GetData(), uint32_t(length)) != uint32_t(length))
    {
        process->LogError("Can't read completely ABCData at offset %d", int(tag.TagStart));
        return;
    }
    AbcExecuteTag* record = process->GetTagMemory().New<AbcExecuteTag>(buffer.GetPtr(), tag.TagType);
    if (!record) return;
    process->AddInitActionTag(record);
    // Counted only once queued, so a block that failed does not use up a number.
    process->CountAbcBlock();
}

void SymbolClassLoader(LoadProcess* process, const TagInfo& tag)
{
    Stream* in = process->GetStream();
    const int32_t end = tag.DataStart + tag.TagLength;
    const uint32_t count = in->ReadU16();
    process->LogParse("  SymbolClassLoader: num = %d\n", int(count));
    MovieDataContent* content = process->GetContent();
    // Entries stop at the tag's end whatever the count says.
    for (uint32_t i = 0; i < count && in->Tell() + 2 <= end && !in->IsAtDataEnd(); ++i)
    {
        const uint32_t id = in->ReadU16();
        String className;
        // Without its NUL the name is incomplete and no further entry can follow, so the entry is
        // dropped.
        if (!ReadTagString(in, end, &className)) break;
        process->LogParse("       id = %d, symbol = '%s'\n", int(id), className.ToCStr());
        // Id 0 stands for the main timeline and has no resource to look up.
        if (id != 0)
        {
            ResourceHandle handle;
            if (!content->GetResourceHandle(id, &handle))
            {
                process->LogError("SymbolClassLoader can't find Resource with id = %d, name = '%s'", int(id),
                                  className.ToCStr());
                // The name has already been read, so the stream stands at the next entry.
                continue;
            }
        }
        content->AddSymbolClass(id, className);
    }
}

void RunAbcFile(AbcExecuteTag* tag, Sprite* sprite)
{
    if (!tag || !sprite) return;
    auto* root = dynamic_cast<MovieRoot*>(sprite->ScriptRoot);
    // A script root of another type and a block the root refuses both end in the log message
    // below.
    if (root && root->ExecuteAbc(tag->GetBuffer(), sprite)) return;
    Log* log = sprite->GetLog();
    if (!log) return;
    MovieDef* def = sprite->GetResourceMovieDef();
    log->LogMessageById(LogMessageId::Error, "Can't execute ABC from %s",
                        def && def->GetFileURL() ? def->GetFileURL() : "");
}

} // namespace Lodestone::Fx::AS3
