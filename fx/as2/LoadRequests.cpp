/*
 * Carries XML and style sheet loads from a script's request to the object that receives them.
 * LoadXML and LoadCSS wrap the object and a counted loader in a queue entry. With a task manager,
 * a FileReadTask fills the loader's buffer and a FileLoadTask polls it and delivers; on the plain
 * queue, ProcessLoadQueueEntry reads and delivers in one call. Both routes run the loader's Load
 * first and then its Init, which uses up the buffer and notifies the script object. A null buffer
 * is how Load tells Init that nothing was read.
 */
#include "fx/as2/LoadRequests.h"

#include "fx/as2/Broadcaster.h"
#include "fx/as2/CallRecord.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/as2/StyleSheetObject.h"
#include "fx/as2/XMLObject.h"
#include "fx/core/MovieImpl.h"
#include "fx/load/LoadStates.h"
#include "fx/load/URLRequest.h"
#include "fx/load/XMLSupport.h"
#include "fx/xml/DOMBuilder.h"
#include "kernel/MemoryFile.h"

#include <climits>
#include <cstring>

namespace Lodestone::Fx::AS2
{

namespace
{

// These tell the URL builder which kind of file a path is for; both the threaded and the plain
// route must pass the same one.
constexpr uint32_t FileUse_XML = 5;
constexpr uint32_t FileUse_CSS = 6;
constexpr int OpenFlags = 33;
constexpr int OpenMode = 438;

// "loaded" becomes the flag and "onLoad" is broadcast with it.
void SendOnLoad(ScriptEnvironment* env, Object* object, bool success)
{
    // The member is set before the broadcast, so an onLoad handler already sees the new value of
    // loaded.
    object->SetMemberDirect(env->GetNameContext(), env->CreateString("loaded"), Value(success),
                            Member::Flag_DontDelete);
    // The broadcast finds its single argument by stack index, so the value must stay pushed until
    // the call returns and be dropped exactly once.
    env->Push(Value(success));
    BroadcastMessage(env, object, env->GetGlobals()->GetBuiltin(Builtin_onLoad), 1,
                     env->GetStack().GetTopIndex());
    env->Drop(1);
}

// The environment of the movie at level 0, or null.
ScriptEnvironment* LevelZeroEnvironment(ScriptRoot* root)
{
    // Null both when level 0 has no clip and when its clip has no character binding.
    DisplayObject* level0 = root->GetLevelClip(0);
    CharacterBinding* binding = level0 ? root->GetCharacterBinding(level0) : nullptr;
    return binding ? binding->GetEnvironment() : nullptr;
}

// Gives an empty path when level 0 has no clip.
String MainMovieDirectory(ScriptRoot* root)
{
    String path;
    if (root->GetLevelClip(0)) root->GetMovieImpl()->GetMainMoviePath(&path);
    return path;
}

} // namespace

// ---- file loaders

FileLoader::~FileLoader()
{
    // Covers loaders whose Init never ran, such as those of canceled loads.
    FreeBuffer();
}

void FileLoader::FreeBuffer()
{
    // Pointer and length are reset together, so a second call does nothing and Init cannot see a
    // stale length.
    if (pBuffer) Memory::Free(pBuffer);
    pBuffer = nullptr;
    Length = 0;
}

void FileLoader::Load(const String& url, LoadStates* states)
{
    // Drops the result of an earlier Load first, so each early return below leaves the null buffer
    // that means failure.
    FreeBuffer();
    const int32_t extra = Extra;
    FetchedBytes fetched;
    Ptr<File> file;
    // A URL with a known protocol is fetched whole into memory; anything else is treated as a path
    // for the file opener. Both end as a File, so the reading code below is shared.
    if (!URLBuilder::HasKnownProtocol(url.ToCStr()))
    {
        FileOpener* opener = states ? states->GetFileOpener() : nullptr;
        if (!opener) return;
        file.Adopt(opener->OpenFile(url.ToCStr(), OpenFlags, OpenMode));
    }
    else
    {
        if (!SendURLRequest(&fetched, url, URLRequest_GET, nullptr, 0, nullptr, nullptr)) return;
        // The memory file takes its size as an int, so larger fetches are refused before the cast.
        if (fetched.GetSize() == 0 || fetched.GetSize() > size_t(INT32_MAX)) return;
        // The fetched bytes are declared before the file and so are destroyed after it, which
        // keeps them valid while the file reads them.
        file.Adopt(new MemoryFile(url, fetched.GetData(), int(fetched.GetSize())));
    }
    if (!file || !file->IsValid()) return;
    const int size = file->GetLength();
    // Written as a subtraction so the sum cannot overflow. With 2 extra bytes the largest size
    // accepted is 2147483645.
    if (size <= 0 || size > INT32_MAX - extra) return;
    auto* data = static_cast<uint8_t*>(Memory::Alloc(size_t(size) + size_t(extra)));
    if (!data) return;
    int done = 0;
    // Read may return fewer bytes than asked for, so the loop goes on until the size is reached or
    // a read gives nothing.
    while (done < size)
    {
        const int n = file->Read(data + done, size - done);
        if (n <= 0) break;
        done += n;
    }
    if (done == 0)
    {
        Memory::Free(data);
        return;
    }
    // The zeros follow the bytes really read, not the expected size. If 10 of 12 bytes arrive and
    // extra is 2, they go to offsets 10 and 11.
    for (int32_t i = 0; i < extra; ++i)
        data[done + i] = 0;
    pBuffer = data;
    // Length leaves out the extra zero bytes.
    Length = done;
}

void XMLFileLoader::Init(ScriptEnvironment* env, Object* object)
{
    // The type is checked before the static cast below. Another kind of object gets no broadcast,
    // and the buffer is freed here.
    if (!object || object->GetObjectType() != ObjectType_XML)
    {
        FreeBuffer();
        return;
    }
    auto* xml = static_cast<XMLObject*>(object);
    // The broadcast runs script code that may drop other references to the object; this one keeps
    // it alive until Init returns.
    const CollectorRef<Object> hold(xml);
    if (!pBuffer)
    {
        xml->BytesLoaded = 0;
        xml->BytesTotal = -1;
        SendOnLoad(env, xml, false);
        return;
    }
    Ptr<XML::DOMContext> context = GetDOMContext(env);
    Ptr<XML::Support> support = GetXMLSupport(env);
    Ptr<XML::DocumentNode> document;
    bool success = true;
    int64_t position = 0, start = 0;
    if (context && support)
    {
        Ptr<XML::DOMBuilder> builder;
        builder.Adopt(new XML::DOMBuilder(support.GetPtr(), IgnoreWhite));
        builder->ParseInto(&document, reinterpret_cast<const char*>(pBuffer), uint64_t(Length), context);
        position = builder->GetByteIndex();
        // This value decides whether a parse error fails the load: with an error and 0 here the
        // load fails, with an error and any other number it still succeeds.
        start = int64_t(builder->GetInputLength());
        // A document whose start was seen counts as loaded, errors or not.
        success = !builder->HasError() || start != 0;
    }
    // Parsing is over, so the text is released before any handler runs.
    FreeBuffer();
    // When parsing gave no document, an empty one takes its place, so the object is handed a tree
    // after a failed parse too.
    if (context && !document) document.Adopt(context->CreateDocument());
    if (document) AdoptDocument(env, xml, document.GetPtr());
    // The byte counts are set before onLoad is sent, so handlers can read them. A total of -1
    // marks a failed load.
    if (success)
    {
        xml->BytesLoaded = double(position);
        xml->BytesTotal = double(start);
    }
    else
    {
        xml->BytesLoaded = double(position);
        xml->BytesTotal = -1;
    }
    SendOnLoad(env, xml, success);
}

void XMLRawFileLoader::Init(ScriptEnvironment* env, Object* object)
{
    Value text;
    // Without a buffer the value stays as constructed, and that is how an onData handler learns of
    // a failed read.
    if (pBuffer) text.SetString(env->CreateStringN(reinterpret_cast<const char*>(pBuffer), size_t(Length)));
    FreeBuffer();
    if (!object) return;
    const CollectorRef<Object> hold(object);
    env->Push(text);
    BroadcastMessage(env, object, env->GetGlobals()->GetBuiltin(Builtin_onData), 1,
                     env->GetStack().GetTopIndex());
    env->Drop(1);
}

void CSSFileLoader::Init(ScriptEnvironment* env, Object* object)
{
    bool success = false;
    // Null for any object that is not a style sheet. Such an object still receives onLoad, with
    // false.
    auto* sheet = object && object->GetObjectType() == ObjectType_StyleSheet
                      ? static_cast<StyleSheetObject*>(object)
                      : nullptr;
    if (pBuffer && sheet)
    {
        Render::Text::TextStyleSheet* table = sheet->GetStyleSheet();
        // The first two bytes choose the byte order: FF FE is little-endian, FE FF big-endian. The
        // length test keeps one-byte files from being read past their end.
        const bool littleEndian = Length >= 2 && pBuffer[0] == 0xFF && pBuffer[1] == 0xFE;
        const bool bigEndian = Length >= 2 && pBuffer[0] == 0xFE && pBuffer[1] == 0xFF;
        if (littleEndian || bigEndian)
        {
            UTF16 = 1;
            // Whole units without the signature: 10 bytes give 4 units, and 11 bytes also give 4,
            // the odd last byte being ignored.
            const size_t units = size_t(Length / 2) - 1;
            uint8_t* text = pBuffer + 2;
            // Swaps each pair in place, so the bytes 00 41 become 41 00 and the parser gets one
            // byte order for both kinds of file.
            if (bigEndian)
                for (size_t i = 0; i < units; ++i)
                {
                    const uint8_t high = text[2 * i];
                    text[2 * i] = text[2 * i + 1];
                    text[2 * i + 1] = high;
                }
            // The buffer comes from the heap: its alignment suits 16-bit units at offset 2.
            success = table && table->ParseCSS(reinterpret_cast<const char16_t*>(text), units);
        }
        else if (Length > 2 && pBuffer[0] == 0xEF && pBuffer[1] == 0xBB && pBuffer[2] == 0xBF)
            success =
                table && table->ParseCSS(reinterpret_cast<const char*>(pBuffer) + 3, size_t(Length - 3));
        else
            success = table && table->ParseCSS(reinterpret_cast<const char*>(pBuffer), size_t(Length));
    }
    FreeBuffer();
    if (!object) return;
    const CollectorRef<Object> hold(object);
    // Set before the broadcast, so a handler that looks at the sheet's state finds the final one.
    if (sheet) sheet->State = success ? StyleSheetObject::Load_Done : StyleSheetObject::Load_Failed;
    env->Push(Value(success));
    BroadcastMessage(env, object, env->GetGlobals()->GetBuiltin(Builtin_onLoad), 1,
                     env->GetStack().GetTopIndex());
    env->Drop(1);
}

// ---- requests and tasks

LoadQueueEntry::LoadQueueEntry(DisplayObject* target, const String& url, uint32_t method, bool variables)
    : TypeBits(variables ? uint32_t(Type_Variables) : 0u), LoadMethod(method), URL(url)
{
    // The entry holds the character's handle, not the character itself. The count taken here is
    // given back in the destructor.
    if (CharacterHandle* handle = target ? target->GetCharacterHandle() : nullptr)
    {
        handle->AddRef();
        pTarget = handle;
    }
}

LoadQueueEntry::~LoadQueueEntry()
{
    // Last field first.
    if (FileLoader* loader = pCSSLoader)
    {
        // Each pointer is cleared before its release, so nothing reached through the release can
        // find it still set.
        pCSSLoader = nullptr;
        loader->Release();
    }
    CSSHolder.SetUndefined();
    if (FileLoader* loader = pXMLLoader)
    {
        pXMLLoader = nullptr;
        loader->Release();
    }
    XMLHolder.SetUndefined();
    VariablesHolder.SetUndefined();
    LoaderHolder.SetUndefined();
    if (CharacterHandle* handle = pTarget)
    {
        pTarget = nullptr;
        handle->Release();
    }
}

FileReadTask::FileReadTask(LoadStates* states, uint32_t fileUse, const String& parentPath, const String& url,
                           FileLoader* loader)
    : Task(Type_MovieDataLoad, states), FileUse(fileUse), ParentPath(parentPath), URL(url), Loader(loader)
{
}

void FileReadTask::Execute()
{
    // Without load states nothing is read, but the task still finishes, and the loader's buffer
    // stays null.
    if (LoadStates* states = GetLoadStates())
    {
        String full;
        states->BuildURL(&full, URLLocationInfo(FileUse, URL, ParentPath));
        Loader->Load(full, states);
    }
    // Must come last and on every path. The release store makes the buffer visible to the polling
    // thread, and without it the load task would wait forever.
    Done.store(1, std::memory_order_release);
}

FileLoadTask::FileLoadTask(LoadQueueEntry* entry, MovieImpl* movie, ScriptRoot* root, FileReadTask* reader)
    : LoadTask(entry, movie), Reader(reader), pRoot(root)
{
}

FileLoadTask::~FileLoadTask() = default;

bool FileLoadTask::Process()
{
    // A canceled task still waits for its reader: the reader writes into the loader.
    if (Entry->Canceled) return Reader->IsDone();
    if (!Reader->IsDone()) return false;
    // The done flag was seen set above, so the worker has finished with the loader and this thread
    // may use its buffer.
    DeliverFile(pRoot, static_cast<LoadQueueEntry*>(Entry));
    // The movie's teardown may poll again: deliver once.
    Entry->Canceled = 1;
    return true;
}

void DeliverFile(ScriptRoot* root, LoadQueueEntry* entry)
{
    FileLoader* loader = entry->GetFileLoader();
    if (!loader) return;
    // Without a movie at level 0 there is no environment to deliver in.
    ScriptEnvironment* env = LevelZeroEnvironment(root);
    if (!env) return;
    // Init runs for a failed read too; the loader itself turns the null buffer into a failure
    // notice.
    loader->Init(env, entry->GetFileHolder().ToObject(env));
}

// False means that no request was made, so no notification will follow. The loader's caller keeps
// its own count, as LoadXML takes another.
bool LoadXMLObject(ScriptEnvironment* env, XMLObject* object, const ASString& url, FileLoader* loader)
{
    ScriptRoot* root = FindScriptRoot(env);
    if (!root || !loader) return false;
    root->LoadXML(object, loader, String(url.ToCStr(), url.GetSize()), LoadQueueEntry::Method_None);
    return true;
}

// ---- the root's side

void ScriptRoot::LoadXML(Object* object, FileLoader* loader, const String& url, uint32_t method)
{
    auto* entry = new LoadQueueEntry(LoadQueueEntry::Type_XML, url, method);
    entry->XMLHolder.SetObject(object);
    // This count belongs to the entry and is released by its destructor.
    loader->AddRef();
    entry->pXMLLoader = loader;
    AddFileRequest(entry);
}

void ScriptRoot::LoadCSS(Object* object, FileLoader* loader, const String& url, uint32_t method)
{
    // The CSS type bit makes GetFileHolder and GetFileLoader choose the CSS fields, so it must
    // match the fields filled below.
    auto* entry = new LoadQueueEntry(LoadQueueEntry::Type_CSS, url, method);
    entry->CSSHolder.SetObject(object);
    loader->AddRef();
    entry->pCSSLoader = loader;
    AddFileRequest(entry);
}

// The caller gives up the entry here. The presence of a task manager decides between the threaded
// route and the plain queue.
void ScriptRoot::AddFileRequest(LoadQueueEntry* entry)
{
    if (pMovie->GetStateBagImpl()->GetTaskManager())
        AddLoadQueueEntryMT(entry);
    else
        pMovie->AddLoadQueueEntry(entry);
}

// Takes over the entry. An empty URL, or load states that cannot be made, deletes it without
// notifying the object.
void ScriptRoot::AddFileTask(LoadQueueEntry* entry)
{
    if (entry->URL.GetSize() == 0)
    {
        delete entry;
        return;
    }
    const bool css = (entry->TypeBits & LoadQueueEntry::Type_CSS) != 0;
    Ptr<LoadStates> states;
    states.Adopt(pMovie->NewLoadStates());
    Ptr<FileReadTask> reader;
    if (states)
        reader.Adopt(new FileReadTask(states.GetPtr(), css ? FileUse_CSS : FileUse_XML,
                                      MainMovieDirectory(this), entry->URL, entry->GetFileLoader()));
    if (!reader)
    {
        delete entry;
        return;
    }
    FileLoadTask* task =
        css ? static_cast<FileLoadTask*>(new LoadTaskCSS(entry, pMovie, this, reader.GetPtr()))
            : new LoadTaskXML(entry, pMovie, this, reader.GetPtr());
    // A newer load of the same object replaces the older ones.
    Object* object = entry->GetFileHolder().ToObject(nullptr);
    // Runs before the new task is added to the list, as it would otherwise find its own object
    // there and cancel itself.
    for (LoadTask* t = object ? pMovie->LoadTasksHead : nullptr; t; t = t->Next)
    {
        // Movie loads and other task kinds share this list and are passed over.
        auto* older = dynamic_cast<FileLoadTask*>(t);
        if (!older) continue;
        auto* olderEntry = static_cast<LoadQueueEntry*>(older->Entry);
        // Only loads of the same kind replace each other; a style sheet load leaves an XML load
        // alone.
        if ((olderEntry->TypeBits & LoadQueueEntry::Type_CSS) != (entry->TypeBits & LoadQueueEntry::Type_CSS))
            continue;
        const Value& held = olderEntry->GetFileHolder();
        // Empty holders are sorted out before the conversion to an object.
        if (held.GetKind() != ValueKind::Undefined && held.GetKind() != ValueKind::Unset &&
            held.ToObject(nullptr) == object)
            older->Cancel();
    }
    // The polling task is listed before its reader is submitted, so the load is already known to
    // the movie when a worker starts on it.
    pMovie->AddLoadTask(task);
    Ptr<TaskManager> manager = pMovie->GetStateBagImpl()->GetTaskManager();
    SubmitBackgroundTask(reader.GetPtr(), manager.GetPtr());
}

void ScriptRoot::ProcessLoadQueueEntry(Fx::LoadQueueEntry* queued, LoadStates* states)
{
    // The movie's queue stores the base entry type, so the cast filters out entries of another
    // kind.
    auto* entry = dynamic_cast<LoadQueueEntry*>(queued);
    if (!entry || entry->Canceled) return;
    if (!(entry->TypeBits & (LoadQueueEntry::Type_XML | LoadQueueEntry::Type_CSS)))
    {
        // Type 6 (level and variables) goes to LoadVariablesNow, while type 2 (level alone) is a
        // movie request.
        if (entry->TypeBits & LoadQueueEntry::Type_Variables)
            LoadVariablesNow(entry, states);
        else
            LoadMovieNow(entry, states);
        return;
    }
    if (FileLoader* loader = entry->GetFileLoader())
    {
        const uint32_t use = entry->TypeBits & LoadQueueEntry::Type_CSS ? FileUse_CSS : FileUse_XML;
        String full;
        states->BuildURL(&full, URLLocationInfo(use, entry->URL, MainMovieDirectory(this)));
        // Reading and delivery happen in the same call on the same thread, so this route needs
        // neither a done flag nor polling.
        loader->Load(full, states);
        DeliverFile(this, entry);
    }
}

} // namespace Lodestone::Fx::AS2
