/*
 * Captures the states a load works with and uses them to build URLs, open files and share movie
 * definitions between loads. A LoadStates takes its references from a bag and keeps the binding
 * part in a BindStates, which can be shared with another load or copied for a nested one. Names go
 * through BuildURL and then OpenFile, while SetRelativePath must have run before IsInMovieFolder
 * can judge a name against the movie's own folder. BindMovie looks a definition up by data and
 * binding states, then either waits for the load that is making it or makes it and answers the
 * waiters.
 */
#include "fx/load/LoadStates.h"

#include "fx/load/FrameBinder.h"
#include "fx/load/Loader.h"
#include "fx/load/MovieDef.h"
#include "fx/load/Resource.h"
#include "fx/load/ZlibSupport.h"
#include "kernel/SysFile.h"
#include "port/fs/RootedPath.h"

#include <cstring>

namespace Lodestone::Fx
{

BindStates::BindStates(const StateBag* bag)
{
    // GetStatesAddRef fills the slots in the order of Types with references already counted, which
    // the destructor gives back. Without a bag the slots stay null.
    if (bag) bag->GetStatesAddRef(States.data(), Types.data(), unsigned(Types.size()));
}

BindStates::BindStates(const BindStates& other) : RefCountBase(other), States(other.States)
{
    // Copying the array copies bare pointers, so each non-null state needs a reference of its own;
    // otherwise two destructors would release the same one.
    for (State* s : States)
        if (s) s->AddRef();
}

BindStates::~BindStates()
{
    for (State* s : States)
        if (s) s->Release();
}

FileOpener* BindStates::GetFileOpener() const
{
    // The index is the position of State_FileOpener in Types. Reordering Types without changing
    // the fixed indexes would make this cast read another kind of state.
    return static_cast<FileOpener*>(States[0]);
}

ImageCreator* BindStates::GetImageCreator() const
{
    return static_cast<ImageCreator*>(States[2]);
}

// URL building.

bool URLBuilder::IsPathAbsolute(const char* path)
{
    // An empty or null name counts as absolute, so DefaultBuildURL returns it unchanged instead of
    // joining it to the parent.
    if (!path || !*path) return true;
    if (path[0] == '/' || path[0] == '\\') return true;
    for (const char* p = path; *p; ++p)
    {
        if (*p == '/' || *p == '\\') return false;
        if (*p == ':')
        {
            if (p[1] == '/' || p[1] == '\\') return true;
            if (p[1] == 0) return false;
            ++p; // the character after the colon goes with it
        }
    }
    return false;
}

bool URLBuilder::HasKnownProtocol(const char* url)
{
    if (!url) return false;
    const char* end = std::strstr(url, "://");
    if (!end) return false;
    const size_t size = size_t(end - url) + 3;
    for (const char* known : {"http://", "file://", "https://"})
        if (std::strlen(known) == size && std::memcmp(url, known, size) == 0) return true;
    return false;
}

bool URLBuilder::ExtractFilePath(String* path)
{
    const char* text = path->ToCStr();
    // The index is lowered before the body runs, so the walk goes from the last character down to
    // 0 without wrapping, and an empty path skips it.
    for (size_t i = path->GetSize(); i-- > 0;)
    {
        if (text[i] == '/' || text[i] == '\\')
        {
            *path = String(text, i + 1);
            return true;
        }
    }
    return false;
}

void URLBuilder::DefaultBuildURL(String* out, const URLLocationInfo& location)
{
    const String& parent = location.ParentPath;
    if (parent.GetSize() == 0 || IsPathAbsolute(location.FileName.ToCStr()))
    {
        *out = location.FileName;
        return;
    }
    String joined = parent;
    const char last = parent.ToCStr()[parent.GetSize() - 1];
    if (last != '/' && last != '\\') joined.AppendString("/", 1);
    joined += location.FileName;

    // Segments kept so far, each with the separator that ended it.
    struct Segment
    {
        size_t Start, Size;
    };
    // With parent "movies/ui" and name "../img/a.png", "movies/" and "ui/" are kept, ".." drops
    // "ui/", "img/" is kept and the tail follows, giving "movies/img/a.png". Segments are offsets
    // into joined, which must stay unchanged until the result is built.
    Array<Segment> kept;
    unsigned levelsUp = 0;
    const char* text = joined.ToCStr();
    const size_t size = joined.GetSize();
    size_t start = 0;
    for (size_t i = 0; i < size; ++i)
    {
        if (text[i] != '/' && text[i] != '\\') continue;
        const size_t length = i - start;
        if (length == 2 && text[start] == '.' && text[start + 1] == '.')
        {
            // A ".." with nothing left to drop is counted and written back in front, so
            // "a/../../b" becomes "../b".
            if (kept.GetSize())
                kept.Resize(kept.GetSize() - 1);
            else
                levelsUp++;
        }
        else if (!(length == 1 && text[start] == '.'))
            kept.PushBack({start, length + 1});
        start = i + 1;
    }
    String result;
    for (unsigned i = 0; i < levelsUp; ++i)
        result.AppendString("../", 3);
    for (const Segment& s : kept)
        result.AppendString(text + s.Start, intptr_t(s.Size));
    result.AppendString(text + start, intptr_t(size - start));
    *out = result;
}

// File opening.

File* FileOpenerBase::OpenFile(const char* path, int flags, int mode)
{
    return new SysFile(String(path), flags, mode);
}

int64_t FileOpenerBase::GetFileModifyTime(const char* path)
{
    SysFile::FileStat stat;
    if (!SysFile::GetFileStat(&stat, String(path))) return -1;
    return stat.ModifyTime;
}

File* FileOpenerBase::OpenFileEx(const char* path, Log* log, int flags, int mode)
{
    File* file = OpenFile(path, flags, mode);
    // A file object can exist without an open file behind it, so the pointer alone does not prove
    // success.
    if (file && file->IsValid() && file->GetErrorCode() == 0) return file;
    if (log) log->LogMessageById(LogMessageId::Error, "Loader failed to open '%s'", path);
    if (file) file->Release();
    return nullptr;
}

// Load states.

LoadStates::LoadStates(LoaderImpl* loader, const StateBag* bag, BindStates* bindStates) : pLoaderImpl(loader)
{
    if (loader) pWeakLib.SetPtr(loader->GetWeakLib());
    // A given bag replaces the loader as the source of states, but the weak library still comes
    // from the loader.
    if (!bag) bag = loader;
    if (bindStates)
        pBindStates.SetPtr(bindStates);
    else
        pBindStates.Adopt(new BindStates(bag));
    if (!bag) return;
    pLogState = bag->GetLogState();
    pParseControl = bag->GetParseControl();
    pProgressListener = bag->GetProgressListener();
    pTaskManager = bag->GetTaskManager();
    pImageFileHandlers = bag->GetImageFileHandlerRegistry();
    pZlibSupport = bag->GetZlibSupport();
    pAS2Support = bag->GetAS2Support();
    pAS3Support = bag->GetAS3Support();
    pVideo = bag->GetVideo();
    pAudio = bag->GetAudio();
}

LoadStates::~LoadStates()
{
    for (Resource* r : HeldResources)
        r->Release();
}

LoadStates* LoadStates::Clone() const
{
    // Held resources are not carried over; the clone starts with an empty list and releases
    // nothing of the original's.
    LoadStates* copy = new LoadStates();
    if (!copy) return nullptr;
    if (pBindStates) copy->pBindStates.Adopt(new BindStates(*pBindStates));
    copy->pLogState = pLogState;
    copy->pParseControl = pParseControl;
    copy->pProgressListener = pProgressListener;
    copy->pTaskManager = pTaskManager;
    copy->pImageFileHandlers = pImageFileHandlers;
    copy->pZlibSupport = pZlibSupport;
    copy->pVideo = pVideo;
    copy->pAudio = pAudio;
    copy->pAS2Support = pAS2Support;
    copy->pAS3Support = pAS3Support;
    copy->pWeakLib = pWeakLib;
    copy->pLoaderImpl = pLoaderImpl;
    return copy;
}

void LoadStates::BuildURL(String* out, const URLLocationInfo& location) const
{
    if (URLBuilder* builder = pBindStates ? static_cast<URLBuilder*>(pBindStates->GetURLBuilder()) : nullptr)
        builder->BuildURL(out, location);
    else
        URLBuilder::DefaultBuildURL(out, location);
}

bool LoadStates::IsInMovieFolder(const String& fileName) const
{
    const std::string_view name(fileName.ToCStr(), fileName.GetSize());
    // A movie fetched from a server names files on that server: only the text can be checked.
    if (URLBuilder::HasKnownProtocol(RelativePath.ToCStr()) &&
        std::strncmp(RelativePath.ToCStr(), "file://", 7))
        return port::fs::staysInside(name);
    return !port::fs::pathBelow(std::string_view(RelativePath.ToCStr(), RelativePath.GetSize()), name)
                .empty();
}

Log* LoadStates::GetLog() const
{
    if (pLogState && pLogState->GetLog()) return pLogState->GetLog();
    return Log::GetGlobalLog();
}

File* LoadStates::OpenFile(const char* path, uint32_t loadFlags) const
{
    const bool quiet = (loadFlags & Loader::LoadQuietOpen) != 0;
    FileOpener* opener = GetFileOpener();
    if (!opener)
    {
        if (!quiet && pLogState)
            pLogState->LogError("Loader failed to open '%s', FileOpener not installe", path);
        return nullptr;
    }
    // A quiet load passes no log, which keeps the default OpenFileEx silent when the open fails.
    return opener->OpenFileEx(path, quiet ? nullptr : GetLog(), OpenFlags, OpenMode);
}

void LoadStates::SetRelativePath(const String& url)
{
    RelativePath = url;
    // "ui/menu.swf" leaves "ui/", while "menu.swf" has no separator and leaves the path empty.
    if (!URLBuilder::ExtractFilePath(&RelativePath)) RelativePath.Clear();
}

ImageCreator* LoadStates::GetKeyImageCreator(uint32_t loadFlags) const
{
    if (loadFlags & Loader::LoadKeyWithoutImageCreator) return nullptr;
    return pBindStates ? pBindStates->GetImageCreator() : nullptr;
}

bool LoadStates::HoldResource(Resource* resource)
{
    // The reference is taken after the push succeeds, so a failed push leaves the caller's count
    // as it was.
    if (!HeldResources.PushBack(resource)) return false;
    resource->AddRef();
    return true;
}

MovieDef* LoadStates::BindMovie(MovieData* data, uint32_t loadFlags, Ptr<FrameBinder>* bindTask,
                                LoadStackItem* importStack, unsigned arena)
{
    if (!data || !pWeakLib) return nullptr;
    const ResourceKey key = ResourceKey::CreateDefinitionKey(data, pBindStates.GetPtr());
    BindHandle handle;
    if (key.IsEmpty() || pWeakLib->BindResourceKey(&handle, key) == BindHandle::State_Error) return nullptr;
    if (!handle.NeedsResolve())
    {
        // This load did not win the key, so bindTask stays untouched and the caller has no binder
        // to start. The reference from the wait passes to the caller, or is released when the
        // resource is of another type.
        Resource* found = handle.WaitForResolve();
        if (!found)
        {
            if (pLogState) pLogState->LogError("%s", handle.GetErrorMessage().ToCStr());
            return nullptr;
        }
        if (found->GetResourceTypeCode() == MovieDef::TypeCode) return static_cast<MovieDef*>(found);
        found->Release();
        return nullptr;
    }

    Ptr<MovieDef> def;
    def.Adopt(new MovieDef(data, pBindStates.GetPtr(), pLoaderImpl.GetPtr(), loadFlags, pLoaderImpl.GetPtr(),
                           nullptr, false, arena));
    if (def && !def->IsValid()) def.Clear();
    if (def && bindTask)
    {
        // A definition without its binder would never get its frames, so failing to make the
        // binder drops the definition too.
        bindTask->Adopt(new FrameBinder(this, def.GetPtr(), importStack));
        if (!*bindTask) def.Clear();
    }
    if (!def)
    {
        // The handle has to be cancelled or resolved on every path from here, since other loads
        // may be waiting for its answer.
        handle.CancelResource(
            String("Failed to bind SWF file \"", data->GetContent()->GetFileURL().ToCStr(), "\""));
        return nullptr;
    }
    handle.ResolveResource(def.GetPtr());
    MovieDef* result = def.GetPtr();
    // The local pointer gives up its reference on return; this one belongs to the caller.
    result->AddRef();
    return result;
}

} // namespace Lodestone::Fx
