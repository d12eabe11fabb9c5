/*
 * Binds a loaded movie frame by frame: for each record the loading thread publishes, it resolves
 * imports, creates the record's resources, prepares its fonts and then advances the binding's
 * counts and state. Execute drives BindNextFrame until a result other than Bind_More. What it
 * builds is shared through the binding's resource table, addressed by bind index, and its list of
 * imported movies, addressed by import index. The later part reads those two for font search,
 * resource and import visits and the import tag. Records, fonts and imports are read just as far
 * as the content's loading frame covers them, because loading may still be going on.
 * FinishImageTextures freezes the table before a final state is set by the frame loop.
 */
#include "fx/load/FrameBinder.h"

#include "fx/TimelineContainer.h"
#include "fx/load/ControlTags.h"
#include "fx/load/FontListSet.h"
#include "fx/load/FontResource.h"
#include "fx/load/ImageResourceCreators.h"
#include "fx/load/LoadProcess.h"
#include "fx/load/MovieDef.h"
#include "fx/load/ShapeGlyphFont.h"

#include <cstring>

namespace Lodestone::Fx
{

namespace
{

constexpr uint32_t Location_Import = 1;
constexpr const char* DefaultFontLibName = "fontlib.swf";
// An import whose first symbol has this name gets placeholder fonts even when the owner has no
// font library state.
constexpr const char* IMECandidateFont = "$IMECandidateListFont";

// Folds only A to Z and ignores the locale, so bytes of multi-byte text pass through unchanged.
char FoldAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

bool EndsWithNoCase(const char* text, size_t length, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    // Must come before the loop: the lengths are unsigned, and length - n would wrap for a suffix
    // longer than the text.
    if (length < n) return false;
    for (size_t i = 0; i < n; ++i)
        if (FoldAscii(text[length - n + i]) != FoldAscii(suffix[i])) return false;
    return true;
}

// Folds the text but not the part, so the part must be passed in lower case. For "UI_Glyphs.swf"
// and "_glyphs" the match begins at offset 2. The test of p[i] stops the inner loop at the end of
// the text.
bool ContainsNoCase(const char* text, const char* part)
{
    const size_t n = std::strlen(part);
    for (const char* p = text; *p; ++p)
    {
        size_t i = 0;
        while (i < n && p[i] && FoldAscii(p[i]) == part[i])
            ++i;
        if (i == n) return true;
    }
    return false;
}

// Imports of a record follow each other through pNext; the record holds the count of its own.
template <class T, class F>
void ForEachOfFrame(T* first, uint32_t count, F each)
{
    // The link after the last one may be written by the loading thread right now: never read it.
    for (T* p = first; p && count; --count)
    {
        // The link is taken before the callback runs, and the last counted entry gets null instead
        // of a read of its link.
        T* next = count > 1 ? p->pNext : nullptr;
        each(*p);
        p = next;
    }
}

} // namespace

// Compares the last path components from the end backwards, without regard to ASCII case.
// "ui/FontLib.swf" matches "fontlib.swf": after 11 equal characters the name is used up and the
// URL has a separator next. "myfontlib.swf" does not match, because the next character there is
// 'y'.
bool MatchesFontLibName(const char* url, const char* fileName)
{
    if (!url || !fileName) return false;
    size_t i = std::strlen(url), j = std::strlen(fileName);
    while (i && j)
    {
        const char a = url[i - 1], b = fileName[j - 1];
        // Slash and backslash count as equal here, so this test has to precede the character
        // comparison. Reaching it means that everything after the separators was equal.
        if (IsSeparator(a) && IsSeparator(b)) return true;
        if (FoldAscii(a) != FoldAscii(b)) return false;
        --i, --j;
    }
    // Both ended, or the shorter ended where the longer has a separator.
    if (!i && !j) return true;
    return i ? IsSeparator(url[i - 1]) : IsSeparator(fileName[j - 1]);
}

FrameBinder::FrameBinder(LoadStates* states, MovieDef* movieDef, LoadStackItem* importChain)
    : Task(Type_FrameBinder, states), pImportChain(importChain)
{
    MovieBinding* binding = movieDef ? movieDef->GetBinding() : nullptr;
    // Without a binding the task stays empty, and BindNextFrame answers Bind_Canceled at once.
    if (!binding) return;
    // This reference is given back in ReleaseBinding, after the waiters have been signalled.
    binding->AddRef();
    pBinding = binding;
    pMovieData.SetPtr(binding->GetMovieData());
    MovieDataContent* content = pMovieData ? pMovieData->GetContent() : nullptr;
    const uint32_t swfFlags = content ? content->GetHeader().SWFFlags : 0;
    PreferRuntimeFormat = (swfFlags & MovieFileHeader::Flag_LFX) != 0;
    BindStates* bindStates = states ? states->GetBindStates() : nullptr;
    auto* builderState =
        bindStates ? static_cast<ImageTextureBuilderState*>(bindStates->GetImageTextureBuilder()) : nullptr;
    // Texture building is set up only for content without Flag_LFX, and only when the bind states
    // supply a builder state.
    if (builderState && !(swfFlags & MovieFileHeader::Flag_LFX))
    {
        ImageTextureBuilderParams params;
        params.pHeap = binding->GetHeap();
        params.pLog = states->GetLogState();
        pBuilder.Adopt(builderState->CreateBuilder(&TextureIdCounter, bindStates->GetImageCreator(), params));
        if (pBuilder)
        {
            pBuilder->Begin(binding);
            // Allocated together with the builder, so code that has tested pBuilder may use the
            // set without a test of its own.
            pHandedImages = new HashSet<const void*>();
        }
    }
}

FrameBinder::~FrameBinder()
{
    // A task destroyed in the middle of binding leaves Canceled behind, so nobody takes the
    // binding for one still in progress. Finished, failed and canceled states are kept as they
    // are.
    if (pBinding &&
        (pBinding->GetBindState() & MovieBinding::BindState_Mask) == MovieBinding::BindState_Binding)
        pBinding->SetBindState((pBinding->GetBindState() & ~MovieBinding::BindState_Mask) |
                               MovieBinding::BindState_Canceled);
    ReleaseBinding();
    delete pHandedImages;
    pBuilder.Clear();
}

// Can be called again without effect, since the first call clears the pointer. The lock covers
// just the exchange of the pointer; signalling and releasing work on the local copy after the lock
// is dropped.
void FrameBinder::ReleaseBinding()
{
    if (!pBinding) return;
    MovieBinding* binding;
    {
        // An abandon from the task manager's thread may be reading the pointer.
        Lock::Locker lock(&BindingLock);
        binding = pBinding;
        pBinding = nullptr;
    }
    pMovieData.Clear();
    // Waiters are woken while our reference still keeps the binding alive.
    binding->SignalBindingDone();
    binding->Release();
}

void FrameBinder::Execute()
{
    while (BindNextFrame() == Bind_More)
    {
    }
}

// An owner's abandon is a request that BindNextFrame notices in its wait, before taking a record
// and between resources. Otherwise the state itself becomes Canceled, which stops the next
// BindNextFrame call.
void FrameBinder::OnAbandon(bool byOwner)
{
    Lock::Locker lock(&BindingLock);
    if (!pBinding) return;
    if (byOwner)
        pBinding->RequestCancel();
    else
        SetBindCanceled();
}

void FrameBinder::SetBindCanceled()
{
    Lock::Locker lock(&BindingLock);
    if (!pBinding) return;
    pBinding->SetBindState((pBinding->GetBindState() & ~MovieBinding::BindState_Mask) |
                           MovieBinding::BindState_Canceled);
}

// Takes exactly one record and returns the low bits of the binding's state as the result. Imports
// come before resources because CreateResources leaves a font alone when an import has already
// filled its index; fonts come last because they are looked up by index.
int32_t FrameBinder::BindNextFrame()
{
    if (!pBinding) return LastResult = Bind_Canceled;
    MovieBinding::BinderScope binder(pBinding);
    const uint32_t state = pBinding->GetBindState();
    const uint32_t low = state & MovieBinding::BindState_Mask;
    // States from BindState_Finished upwards are final: the state is returned as the result and no
    // further record is taken.
    if (low >= MovieBinding::BindState_Finished) return LastResult = int32_t(low);
    if (low == MovieBinding::BindState_None) pBinding->SetBindState(state | MovieBinding::BindState_Binding);

    MovieDataContent* content = pMovieData->GetContent();
    // A record is published by the content's frame count: once the count covers it, the record and
    // the link to it are complete.
    auto available = [&] { return content->GetLoadingFrame() > RecordsTaken; };
    // The wait ends on a new record, on a load no longer in progress, or on a cancel request;
    // without the last two a load that stops early would block this thread for good. With
    // RecordsTaken at 3, the fourth record is ready once the loading frame reaches 4.
    if (LoadSync* sync = content->GetLoadSync())
    {
        sync->WaitUntil(
            [&]
            {
                return available() || content->GetLoadState() != MovieDataContent::LoadState_Loading ||
                       pBinding->IsCancelRequested();
            });
        // Turning a canceled load into a cancel request makes the test below end with
        // Bind_Canceled instead of Bind_Error.
        if (content->GetLoadState() == MovieDataContent::LoadState_Canceled) pBinding->RequestCancel();
    }
    FrameBindRecord* next = nullptr;
    // Tested again because the wait may have ended for another reason. The link of the current
    // record is complete only when the loading frame covers the next one.
    if (available()) next = pCurrent ? pCurrent->pNext : content->GetFrameBindRecords();
    // No record and no cancel request means that loading ended before the expected number of
    // frames, which counts as an error.
    if (!next || pBinding->IsCancelRequested())
        return EndBinding(pBinding->IsCancelRequested() ? Bind_Canceled : Bind_Error);
    pCurrent = next;
    RecordsTaken++;

    // With LoadSkipImports set the imports are passed over and their bind indices are not filled
    // here.
    if (next->ImportCount && !(pBinding->GetLoadFlags() & LoadSkipImports) && !BindImports(next))
    {
        FinishImageTextures();
        pBinding->SetBindState((pBinding->GetBindState() & ~MovieBinding::BindState_Mask) |
                               MovieBinding::BindState_Error);
        return LastResult = Bind_Error;
    }
    // CreateResources fails for one reason, a cancel request, hence the fixed result.
    if (!CreateResources(next)) return EndBinding(Bind_Canceled);
    PrepareFonts(next);

    const MovieContentHeader& header = content->GetHeader();
    const uint32_t framesBound = pBinding->GetFramesBound() + 1;
    uint32_t bytesLoaded = next->BytesLoaded;
    uint32_t newState = pBinding->GetBindState() | MovieBinding::BindState_FrameBound;
    if (framesBound == header.FrameCount)
    {
        // The last frame reports the whole file length instead of its record's count, so the
        // listener sees bytes loaded equal to the total.
        bytesLoaded = header.FileLength;
        // Has to run before the Finished state is set, so that whoever sees that state finds the
        // image textures handed over and the resource table frozen.
        FinishImageTextures();
        newState = (newState & ~MovieBinding::BindState_Mask) | MovieBinding::BindState_Finished |
                   MovieBinding::BindState_LastFrameBound;
    }
    // The counts are stored before the state, so a reader that reacts to FrameBound or Finished
    // does not find the previous frame's numbers.
    pBinding->SetBytesLoaded(bytesLoaded);
    pBinding->SetFramesBound(framesBound);
    pBinding->SetBindState(newState);
    if (LoadProgressListener* progress = GetLoadStates()->GetProgressListener())
        progress->ProcessFrame(content->GetFileURL().ToCStr(), bytesLoaded, header.FileLength, framesBound,
                               header.FrameCount);
    return LastResult = int32_t(newState & MovieBinding::BindState_Mask);
}

// Ends the task early. The result is written straight into the state bits, so Bind_Canceled and
// Bind_Error must keep the same numbers as their BindState_ counterparts.
int32_t FrameBinder::EndBinding(int32_t result)
{
    // Needs pBinding, so it must come before ReleaseBinding, after which further calls to
    // BindNextFrame return Bind_Canceled.
    FinishImageTextures();
    pBinding->SetBindState((pBinding->GetBindState() & ~MovieBinding::BindState_Mask) | uint32_t(result));
    ReleaseBinding();
    return LastResult = result;
}

bool FrameBinder::BindImports(const FrameBindRecord* record)
{
    if (!record->ImportCount) return true;
    Ptr<MovieDef> owner;
    owner.Adopt(pBinding->GetMovieDef());
    Ptr<State> fontLib;
    if (owner) fontLib.Adopt(owner->GetStateAddRef(State_FontLib));
    bool ok = true;
    ForEachOfFrame(record->pImports, record->ImportCount,
                   [&](const ImportRecord& import)
                   {
                       // After the first failure the remaining imports of the record are walked
                       // but not bound.
                       if (ok) ok = BindImport(owner.GetPtr(), import, fontLib.GetPtr());
                   });
    return ok;
}

// Decides whether an import is served with placeholders instead of a loaded file. A non-null
// fontLib implies a non-null owner, because BindImports gets the state from the owner.
bool FrameBinder::IsFontLibImport(MovieDef* owner, const ImportRecord& import, State* fontLib) const
{
    if (import.SymbolCount && import.pSymbols[0].SymbolName == IMECandidateFont) return true;
    if (!fontLib) return false;
    const char* name = GetFontLibraryName(owner);
    // The owner's own library name takes precedence; the default applies when that name is null.
    // Only the last path component of the source URL has to match.
    return MatchesFontLibName(import.SourceUrl.ToCStr(), name ? name : DefaultFontLibName);
}

// Fails when the file cannot be loaded or its ActionScript kind differs from the importer's. A
// symbol missing from the imported movie is logged by ResolveImport and does not fail the import.
bool FrameBinder::BindImport(MovieDef* owner, const ImportRecord& import, State* fontLib)
{
    if (IsFontLibImport(owner, import, fontLib))
    {
        BindPlaceholderFonts(import);
        return true;
    }
    LoadStates* states = GetLoadStates();
    Ptr<MovieDef> imported;
    imported.Adopt(LoadImport(owner, import.SourceUrl));
    if (!imported) return false;
    // The exclusive or leaves the attributes in which the two files differ. Masked with
    // FileAttr_AS3 it is non-zero when exactly one of them has that flag; differences in other
    // attributes are accepted.
    if ((imported->GetFileAttributes() ^ pMovieData->GetContent()->GetFileAttributes()) &
        MovieDataContent::FileAttr_AS3)
    {
        if (LogState* log = states->GetLogState())
            log->LogError("ActionScript version mismatched between main and import '%s' files",
                          import.SourceUrl.ToCStr());
        return false;
    }
    // A cycle in the imports can be answered with the very definition being bound. Comparing
    // bindings detects this even when owner is null.
    const bool self = imported->GetBinding() == pBinding;
    if (self)
        if (LogState* log = states->GetLogState())
            log->LogWarning("Self recursive import detected in '%s'", import.SourceUrl.ToCStr());
    ResolveImport(imported.GetPtr(), import, self);
    BindStates* bindStates = states->GetBindStates();
    auto* listener = bindStates ? static_cast<ImportListener*>(bindStates->GetState(3)) : nullptr;
    // Called after ResolveImport, so the imported symbols are already in the table when the
    // listener runs.
    if (listener && owner) listener->OnImport(owner, imported.GetPtr(), import.SourceUrl.ToCStr());
    return true;
}

// Returns a definition whose reference the caller adopts, or null. The load runs on a clone of the
// load states and waits for completion, so the symbols can be resolved straight afterwards.
MovieDef* FrameBinder::LoadImport(MovieDef* owner, const String& url)
{
    LoadStates* states = GetLoadStates();
    LoaderImpl* loader = states->GetLoaderImpl();
    if (!loader) return nullptr;
    Ptr<LoadStates> importStates;
    importStates.Adopt(states->Clone());
    if (!importStates) return nullptr;

    // This definition joins the chain while its import loads, so a cycle back to it is answered
    // with the definition instead of a wait.
    LoadStackItem item{owner, nullptr};
    // The new item goes at the end of the chain and lives on this stack frame. Each path from here
    // on must reach the unlinking at the end, since an early return would leave the chain pointing
    // at a dead item.
    LoadStackItem* tail = pImportChain;
    while (tail && tail->pNext)
        tail = tail->pNext;
    (tail ? tail->pNext : pImportChain) = &item;
    // Read after linking: with an empty chain, pImportChain has only now become the new item.
    LoadStackItem* head = pImportChain;

    const uint32_t flags = pBinding->GetLoadFlags() | Loader::LoadWaitCompletion;
    MovieDef* result = nullptr;
    // For a file that prefers the runtime format, the ".lfx" sibling is tried first. "menu.swf"
    // has 8 characters, so the first 4 are kept and the result is "menu.lfx". The size test
    // excludes a URL that is nothing but ".swf".
    if (PreferRuntimeFormat && url.GetSize() > 4 && EndsWithNoCase(url.ToCStr(), url.GetSize(), ".swf"))
    {
        String lfx(url.ToCStr(), url.GetSize() - 4);
        lfx += ".lfx";
        result = loader->CreateMovie(importStates.GetPtr(),
                                     URLLocationInfo(Location_Import, lfx, states->GetRelativePath()),
                                     flags | Loader::LoadQuietOpen, head);
        if (!result)
        {
            // The second attempt gets a fresh clone instead of the states already passed to the
            // first one. If cloning fails, there is no second attempt and the result stays null.
            importStates.Adopt(states->Clone());
            if (!importStates) importStates.Clear();
        }
    }
    if (!result && importStates)
        result = loader->CreateMovie(importStates.GetPtr(),
                                     URLLocationInfo(Location_Import, url, states->GetRelativePath()), flags,
                                     head);

    (tail ? tail->pNext : pImportChain) = nullptr;
    return result;
}

// Gives each imported symbol a glyphless font under the symbol's name, without loading the file.
// The ImportPlaceholder flag lets FindFont report such a font as a placeholder.
void FrameBinder::BindPlaceholderFonts(const ImportRecord& import)
{
    ResourceBinding* binding = &pBinding->GetResourceBinding();
    MemoryHeap* heap = pBinding->GetHeap();
    for (uint32_t i = 0; i < import.SymbolCount; ++i)
    {
        const ImportSymbol& symbol = import.pSymbols[i];
        Ptr<ShapeGlyphFont> font;
        font.Adopt(new (heap) ShapeGlyphFont(symbol.SymbolName.ToCStr(), Render::Font::ImportPlaceholder));
        // A failed allocation leaves just this symbol unbound; the others are still processed.
        if (!font) continue;
        Ptr<FontResource> resource;
        resource.Adopt(new (heap) FontResource(font.GetPtr(), binding));
        if (resource) binding->SetResourceData(symbol.BindIndex, resource.GetPtr(), binding);
    }
    // Import indices keep their positions.
    pBinding->AddImportedMovie(nullptr);
}

// Fills this movie's bind indices from the exports of the imported one, then records the movie and
// lets it replace fonts. An unexported symbol is logged and its index is not filled here.
void FrameBinder::ResolveImport(MovieDef* imported, const ImportRecord& import, bool selfRecursive)
{
    ResourceBinding* binding = &pBinding->GetResourceBinding();
    for (uint32_t i = 0; i < import.SymbolCount; ++i)
    {
        const ImportSymbol& symbol = import.pSymbols[i];
        BoundResource found;
        // The entry is stored with the binding the export reported, whereas resources created for
        // this movie are stored with its own.
        if (imported->GetExportedResource(&found, symbol.SymbolName, nullptr))
            binding->SetResourceData(symbol.BindIndex, found.pResource.GetPtr(), found.pBinding);
        else if (LogState* log = GetLoadStates()->GetLogState())
            log->LogError("Import failed - resource '%s' is not exported from movie '%s'",
                          symbol.SymbolName.ToCStr(), import.SourceUrl.ToCStr());
    }
    // A null entry keeps the import indices of later imports in place.
    if (selfRecursive)
    {
        pBinding->AddImportedMovie(nullptr);
        return;
    }
    pBinding->AddImportedMovie(imported);
    // A URL such as "ui_glyphs.swf" widens the substitution to fonts that already have glyphs, and
    // the load states then hold on to the imported movie.
    const bool glyphs = ContainsNoCase(import.SourceUrl.ToCStr(), "_glyphs");
    if (glyphs) GetLoadStates()->HoldResource(imported);
    SubstituteFonts(imported, glyphs);
}

namespace
{

// The font records of the frames a content has published (records and fonts are complete once
// LoadingFrame counts their frame).
template <class F>
void ForEachPublishedFont(MovieDataContent* content, F each)
{
    // The head is read only once a frame is published.
    const uint32_t frames = content->GetLoadingFrame();
    if (frames)
        ForEachOfFrame(content->GetFrameBindRecords(), frames,
                       [&](FrameBindRecord& r) { ForEachOfFrame(r.pFonts, r.FontCount, each); });
}

Render::Font* FontOf(const FontUseRecord& record)
{
    return static_cast<Render::Font*>(record.pFontData);
}

} // namespace

// Replaces this movie's fonts with fonts of the same name and style that have glyphs in the
// imported movie. Unless allFonts is set, fonts with glyphs of their own are kept. The walk covers
// published frames that may not be bound yet; CreateResources later finds those indices filled and
// keeps the replacement.
void FrameBinder::SubstituteFonts(MovieDef* imported, bool allFonts)
{
    MovieDataContent* own = pMovieData->GetContent();
    MovieDataContent* source = imported->GetMovieData()->GetContent();
    ResourceBinding* binding = &pBinding->GetResourceBinding();
    ForEachPublishedFont(own,
                         [&](const FontUseRecord& mine)
                         {
                             Render::Font* font = FontOf(mine);
                             if (!font || (!allFonts && font->GetGlyphCount() != 0)) return;
                             bool done = false;
                             ForEachPublishedFont(
                                 source,
                                 [&](const FontUseRecord& theirs)
                                 {
                                     Render::Font* candidate = FontOf(theirs);
                                     // The first usable candidate wins; the walk cannot be
                                     // stopped, so later ones are passed over.
                                     if (done || !candidate || candidate->GetGlyphCount() == 0) return;
                                     const uint32_t flags = candidate->GetFontFlags();
                                     // The 0x300 bits are compared only when the candidate has one
                                     // of them. A candidate with 0x201 needs exactly 0x201 within
                                     // 0x303, while a candidate with 0x001 also accepts a font
                                     // with 0x201, because just the low two bits are compared.
                                     const uint32_t mask = (flags & 0x300) ? 0x303u : 0x3u;
                                     if ((font->GetFontFlags() & mask) != (flags & 0x303)) return;
                                     if (!font->GetName() || !candidate->GetName() ||
                                         String::CompareNoCase(font->GetName(), candidate->GetName()) != 0)
                                         return;
                                     BoundResource found;
                                     // A candidate without an entry in the import's table is not
                                     // taken, and done stays false so that a later one can still
                                     // match.
                                     if (!imported->GetBinding()->GetResourceBinding().GetResourceData(
                                             theirs.BindIndex, &found))
                                         return;
                                     binding->SetResourceData(mine.BindIndex, found.pResource.GetPtr(),
                                                              found.pBinding);
                                     done = true;
                                 });
                         });
}

// Creates the record's resources and stores them at their bind indices. Returns false only on a
// cancel request, which is checked before each resource; those stored earlier stay in the table.
bool FrameBinder::CreateResources(const FrameBindRecord* record)
{
    if (!record->ResourceCount) return true;
    ResourceBinding* binding = &pBinding->GetResourceBinding();
    MemoryHeap* heap = pBinding->GetHeap();
    const ContentResourceLookup lookup(pMovieData->GetContent(), binding);
    bool canceled = false;
    ForEachOfFrame(
        record->pResources, record->ResourceCount,
        [&](ResourceCreateRecord& create)
        {
            if (canceled || !create.Data.pInterface) return;
            if (pBinding->IsCancelRequested())
            {
                canceled = true;
                return;
            }
            Ptr<Resource> resource;
            // Font data already exists as a font object and merely needs a FontResource around it;
            // other kinds are built by the creator behind their interface.
            if (create.Data.pInterface == LoadProcess::GetFontDataInterface())
            {
                // A font that an import already replaced keeps its replacement.
                BoundResource present;
                if (binding->GetResourceData(create.BindIndex, &present)) return;
                resource.Adopt(new (heap)
                                   FontResource(static_cast<Render::Font*>(create.Data.pData), binding));
            }
            else if (auto* creator = dynamic_cast<ResourceDataCreator*>(create.Data.pInterface))
                creator->CreateResource(create.Data.pData, &resource, GetLoadStates(), heap, &lookup);
            // The exact type code is what makes the cast to ImageResource valid. Recording the key
            // keeps the final sweep in TextureVisitor from handing the same image over again.
            if (pBuilder && resource &&
                resource->GetResourceTypeCode() == Resource::MakeTypeCode(Resource::Kind_Image, 1))
            {
                auto* image = static_cast<ImageResource*>(resource.GetPtr());
                pBuilder->OnImageCreated(&create, image);
                pHandedImages->Add(pBuilder->GetImageKey(image));
            }
            binding->SetResourceData(create.BindIndex, resource.GetPtr(), binding);
        });
    return !canceled;
}

// Collects the fonts the record uses and passes them to glyph preparation. They are looked up by
// bind index, so a font replaced by an import is prepared in its replaced form.
void FrameBinder::PrepareFonts(const FrameBindRecord* record)
{
    if (!record->FontCount) return;
    ResourceBinding* binding = &pBinding->GetResourceBinding();
    ArrayPOD<FontResource*> fonts;
    // The second array holds plain pointers, and each lookup's own reference ends with its
    // callback; these references keep the fonts alive until PrepareGlyphs returns.
    Array<Ptr<Resource>> held;
    ForEachOfFrame(record->pFonts, record->FontCount,
                   [&](const FontUseRecord& use)
                   {
                       BoundResource bound;
                       binding->GetResourceData(use.BindIndex, &bound);
                       Resource* resource = bound.pResource.GetPtr();
                       // The mask drops the low byte of the type code, so fonts are accepted
                       // whatever their use.
                       if (!resource ||
                           (resource->GetResourceTypeCode() & 0xFF00) != FontResource::TypeCode_Font)
                           return;
                       auto* font = static_cast<FontResource*>(resource);
                       // Runs for each font found, even when no preparation state is set and the
                       // function returns early below.
                       font->BindTextureGlyphs();
                       held.PushBack(Ptr<Resource>(resource));
                       fonts.PushBack(font);
                   });
    if (fonts.GetSize() == 0) return;
    LoadStates* states = GetLoadStates();
    BindStates* bindStates = states->GetBindStates();
    auto* preparation = bindStates ? static_cast<GlyphPreparation*>(bindStates->GetState(4)) : nullptr;
    if (!preparation) return;
    // The image builder was given the same TextureIdCounter in the constructor, so the two share
    // one source of texture ids.
    preparation->PrepareGlyphs(fonts, bindStates->GetImageCreator(), states->GetLog(), &TextureIdCounter,
                               pBinding->GetHeap(), states->GetFlagByte());
}

// Hands every image of the binding to the builder once; "-forcepack" or ".forcepack" in the export
// name hands it again.
class FrameBinder::TextureVisitor final : public MovieDef::ResourceVisitor
{
public:
    explicit TextureVisitor(FrameBinder* binder) : Binder(binder) {}
    void Visit(MovieDef*, Resource* resource, uint32_t, const char* exportName) override
    {
        // The cast holds because the sweep asks for Visit_Images alone, which WantsResource limits
        // to images of use 1.
        auto* image = static_cast<ImageResource*>(resource);
        const void* key = Binder->pBuilder->GetImageKey(image);
        const bool forced =
            exportName && (std::strstr(exportName, "-forcepack") || std::strstr(exportName, ".forcepack"));
        // Images are told apart by the builder's key, so two resources with an equal key count as
        // one unless the export name forces another pass.
        if (Binder->pHandedImages->Get(key) && !forced) return;
        Binder->pBuilder->AddImage(image, exportName);
        Binder->pHandedImages->Add(key);
    }

private:
    FrameBinder* Binder;
};

// Sweeps up the images the builder has not seen yet, lets it finish, and freezes the table. The
// freeze also happens without a builder or when the binding yields no definition.
void FrameBinder::FinishImageTextures()
{
    if (!pBinding) return;
    if (pBuilder)
    {
        Ptr<MovieDef> owner;
        owner.Adopt(pBinding->GetMovieDef());
        if (owner)
        {
            TextureVisitor visitor(this);
            // Visit_Imports is left out, so images that belong to imported movies are not handed
            // to this builder.
            owner->VisitResources(&visitor, MovieDef::ResourceVisitor::Visit_Images);
            pBuilder->Finish();
        }
    }
    pBinding->GetResourceBinding().Freeze();
}

} // namespace Lodestone::Fx

// The definition's font search, import walk and resource walk follow the same import graph the
// binder built.

namespace Lodestone::Fx
{

namespace
{

template <class F>
void ForEachPublishedImport(MovieDataContent* content, F each)
{
    // The head is read only once a frame is published.
    const uint32_t frames = content->GetLoadingFrame();
    if (frames)
        ForEachOfFrame(content->GetFrameBindRecords(), frames,
                       [&](FrameBindRecord& r) { ForEachOfFrame(r.pImports, r.ImportCount, each); });
}

bool Contains(const ArrayPOD<const MovieDef*>& list, const MovieDef* def)
{
    for (const MovieDef* d : list)
        if (d == def) return true;
    return false;
}

// Borrowed: the binding keeps its entries alive.
Resource* BoundAt(MovieDef* def, uint32_t index)
{
    BoundResource bound;
    def->GetBinding()->GetResourceBinding().GetResourceData(index, &bound);
    return bound.pResource.GetPtr();
}

// Gives null for a null resource and for one that is not a font, so callers can pass a table entry
// unchecked.
Render::Font* FontOfResource(Resource* resource)
{
    if (!resource || (resource->GetResourceTypeCode() & 0xFF00) != FontResource::TypeCode_Font)
        return nullptr;
    return static_cast<FontResource*>(resource)->GetFont();
}

struct FontQuery
{
    const char* Name;
    uint32_t StyleFlags;
    uint32_t Mask;
    bool Matches(const Render::Font* font) const
    {
        // Mask chooses which of the font's bits count. It must cover the requested bits within
        // 0x313, as the mask built in GetFontResource does; a requested bit outside it could never
        // match.
        return (font->GetFontFlags() & Mask) == (StyleFlags & 0x313);
    }
};

void SetStatus(MovieFontSearchResult* info, int32_t status)
{
    if (info) info->Status = status;
}

// Definitions already on the search path are skipped, so an import cycle ends the search.
FontResource* FindFont(MovieDef* def, const FontQuery& q, MovieFontSearchResult* info,
                       ArrayPOD<const MovieDef*>& path)
{
    // Searches this movie's own fonts, then its imported symbols, then its exports, and for AS3
    // content the imported movies in turn. The path is shared by all levels and never shortened,
    // so a definition is searched at most once per query.
    if (!def->GetBinding()) return nullptr;
    path.PushBack(def);
    MovieDataContent* content = def->GetContent();
    FontResource* found = nullptr;

    ForEachPublishedFont(content,
                         [&](const FontUseRecord& use)
                         {
                             Render::Font* data = FontOf(use);
                             if (found || !data || !q.Matches(data) || !data->GetName()) return;
                             bool named = String::CompareNoCase(data->GetName(), q.Name) == 0;
                             // An italic request for "Arial" also accepts a font named "Arial
                             // Italic".
                             if (!named && (q.StyleFlags & Render::Font::Italic))
                                 named = String::CompareNoCase(String(q.Name, " Italic", nullptr).ToCStr(),
                                                               data->GetName()) == 0;
                             if (!named) return;
                             // The record's font decides the match, but the result comes from the
                             // table, which may hold a substitute. A font that is published but
                             // not yet bound is passed over.
                             Resource* resource = BoundAt(def, use.BindIndex);
                             Render::Font* font = FontOfResource(resource);
                             if (!font) return;
                             found = static_cast<FontResource*>(resource);
                             if (font->GetFontFlags() & Render::Font::ImportPlaceholder)
                                 SetStatus(info, MovieFontSearchResult::Status_FoundPlaceholder);
                             else if (q.StyleFlags & Render::Font::StyleMask)
                                 SetStatus(info, font->HasGlyphs()
                                                     ? MovieFontSearchResult::Status_Found
                                                     : MovieFontSearchResult::Status_FoundWithoutGlyphs);
                             else
                                 SetStatus(info, MovieFontSearchResult::Status_Found);
                         });
    if (found) return found;

    ForEachPublishedImport(
        content,
        [&](const ImportRecord& import)
        {
            if (found) return;
            // Added before the symbols are tested, so the list also names imports that gave no
            // match.
            if (info) info->ImportsSearched.PushBack(import.SourceUrl);
            for (uint32_t i = 0; i < import.SymbolCount && !found; ++i)
            {
                const ImportSymbol& symbol = import.pSymbols[i];
                Resource* resource = BoundAt(def, symbol.BindIndex);
                Render::Font* font = FontOfResource(resource);
                if (!font || !q.Matches(font)) continue;
                // Either the symbol name or the font's own name may match, since a font can be
                // exported under a different name.
                if (String::CompareNoCase(symbol.SymbolName.ToCStr(), q.Name) != 0 &&
                    (!font->GetName() || String::CompareNoCase(font->GetName(), q.Name) != 0))
                    continue;
                found = static_cast<FontResource*>(resource);
                const String& url = import.SourceUrl;
                const bool fontLib =
                    url.GetSize() >= 14 && EndsWithNoCase(url.ToCStr(), url.GetSize(), "fontlib.swf");
                SetStatus(info, fontLib ? MovieFontSearchResult::Status_FoundInFontLib
                                        : MovieFontSearchResult::Status_FoundInImport);
                if (info) info->ImportFile = url;
            }
        });
    if (found) return found;

    if (Resource* exported = def->GetResource(q.Name))
    {
        Render::Font* font = FontOfResource(exported);
        // An export of this name that is no font or has another style ends the search of this
        // movie here, without trying its imported movies.
        if (!font || !q.Matches(font)) return nullptr;
        SetStatus(info, MovieFontSearchResult::Status_FoundExported);
        return static_cast<FontResource*>(exported);
    }

    if (!content->IsAS3() || !def->GetBinding()->GetImportedMovieCount()) return nullptr;
    Array<Ptr<MovieDef>> imported;
    // The copy holds references, so the movies stay alive while the search descends into them.
    def->GetBinding()->CopyImportedMovies(&imported);
    for (const Ptr<MovieDef>& child : imported)
    {
        // Null entries stand for font library imports and self imports, which keep their place in
        // the list.
        if (!child || Contains(path, child.GetPtr())) continue;
        if ((found = FindFont(child.GetPtr(), q, info, path)) != nullptr) return found;
    }
    return nullptr;
}

constexpr uint32_t Kind_EditTextDef = 0x83;

// The kind is the second byte of the type code and the use is the lowest: 0x0102 gives kind 1 and
// use 2. Only images are told apart by use, and kinds not listed are never visited.
bool WantsResource(uint32_t typeCode, uint32_t mask)
{
    const uint32_t kind = (typeCode >> 8) & 0xFF, use = typeCode & 0xFF;
    using V = MovieDef::ResourceVisitor;
    switch (kind)
    {
    case Resource::Kind_Font:
        return mask & V::Visit_Fonts;
    case Resource::Kind_Image:
        return (use == 1 && (mask & V::Visit_Images)) || (use == 2 && (mask & V::Visit_GradientImages));
    case Kind_EditTextDef:
        return mask & V::Visit_EditTextDefs;
    case Resource::Kind_Sound:
        return mask & V::Visit_Sounds;
    case Resource::Kind_SpriteDef:
        return mask & V::Visit_Sprites;
    default:
        return false;
    }
}

void VisitResourcesOf(MovieDef* def, MovieDef::ResourceVisitor* visitor, uint32_t mask,
                      ArrayPOD<const MovieDef*>& visited)
{
    MovieBinding* binding = def->GetBinding();
    if (!binding) return;
    // Entered before any descent and shared by the whole walk, so import cycles end and a movie
    // reached by two routes is visited once.
    visited.PushBack(def);
    Array<MovieDataContent::IdEntry> table;
    // The visitor works from a copy, so changes to the content's table during the visit do not
    // disturb the loop.
    def->GetContent()->CopyResourceTable(&table);
    for (const MovieDataContent::IdEntry& entry : table)
    {
        Ptr<Resource> resource;
        // An entry either names a bind index or carries the resource itself. An index with nothing
        // bound gives null and is skipped below.
        if (entry.Handle.IsIndex())
        {
            BoundResource bound;
            binding->GetResourceBinding().GetResourceData(entry.Handle.GetBindIndex(), &bound);
            resource = bound.pResource;
        }
        else
            resource.SetPtr(entry.Handle.GetResourcePtr());
        if (!resource || !WantsResource(resource->GetResourceTypeCode(), mask)) continue;
        // An empty export name is passed as null, so visitors must test the pointer before they
        // use it.
        visitor->Visit(def, resource.GetPtr(), entry.Id,
                       entry.ExportName.GetSize() ? entry.ExportName.ToCStr() : nullptr);
    }
    if (!(mask & MovieDef::ResourceVisitor::Visit_Imports)) return;
    Array<Ptr<MovieDef>> imported;
    binding->CopyImportedMovies(&imported);
    for (const Ptr<MovieDef>& child : imported)
        if (child && !Contains(visited, child.GetPtr()))
            VisitResourcesOf(child.GetPtr(), visitor, mask, visited);
}

} // namespace

FontResource* MovieDef::GetFontResource(const char* name, uint32_t styleFlags,
                                        MovieFontSearchResult* searchInfo)
{
    SetStatus(searchInfo, MovieFontSearchResult::Status_NotFound);
    if (!name) return nullptr;
    // The 0x300 and 0x10 bits count only when requested. A request of 0x211 gives mask 0x313 and
    // needs all those bits to agree; a request of 0x001 gives mask 0x003, so a font with 0x211
    // matches as well.
    const uint32_t mask = ((styleFlags & 0x300) ? 0x303u : 0x3u) | (styleFlags & 0x10);
    const FontQuery query{name, styleFlags, mask};
    ArrayPOD<const MovieDef*> path;
    FontResource* found = FindFont(this, query, searchInfo, path);
    if (!found) SetStatus(searchInfo, MovieFontSearchResult::Status_NotFound);
    return found;
}

// Visits imported movies in record order, once per source URL. Safe to call while binding is under
// way, as it then covers just the imports made so far.
void MovieDef::VisitImportedMovies(ImportVisitor* visitor)
{
    MovieBinding* binding = GetBinding();
    if (!binding || !visitor) return;
    Array<String> seen;
    bool ended = false;
    ForEachPublishedImport(GetContent(),
                           [&](const ImportRecord& import)
                           {
                               if (ended) return;
                               // The binder appends an entry for each import in record order, so
                               // the first index beyond the list ends the walk. With two entries,
                               // indices 0 and 1 are looked up and index 2 stops it.
                               if (import.ImportIndex >= binding->GetImportedMovieCount())
                               {
                                   ended = true;
                                   return;
                               }
                               Ptr<MovieDef> imported;
                               imported.Adopt(binding->GetImportedMovie(import.ImportIndex));
                               // Font library and self imports have null entries; they are skipped
                               // before their URL is noted as seen.
                               if (!imported) return;
                               // URLs are compared without regard to case, so "a.swf" and "A.swf"
                               // lead to a single visit.
                               for (const String& url : seen)
                                   if (String::CompareNoCase(url.ToCStr(), import.SourceUrl.ToCStr()) == 0)
                                       return;
                               seen.PushBack(import.SourceUrl);
                               visitor->Visit(this, imported.GetPtr(), import.SourceUrl.ToCStr());
                           });
}

void MovieDef::VisitResources(ResourceVisitor* visitor, uint32_t kindMask)
{
    if (!visitor) return;
    ArrayPOD<const MovieDef*> visited;
    VisitResourcesOf(this, visitor, kindMask, visited);
}

// Runs the imported movie's init actions in the given container. Nothing happens without a
// binding, for a null import entry, or when the imported content has no init action frames.
void ImportTag::Execute(TimelineContainer* container)
{
    MovieDef* def = container ? container->GetResourceMovieDef() : nullptr;
    MovieBinding* binding = def ? def->GetBinding() : nullptr;
    if (!binding) return;
    Ptr<MovieDef> imported;
    imported.Adopt(binding->GetImportedMovie(ImportIndex));
    if (imported && imported->GetContent()->GetInitActionFrameCount() > 0)
        container->ExecuteImportedInitActions(imported.GetPtr());
}

} // namespace Lodestone::Fx
