/*
 * Resolves a family name and style bits to a reference-counted font handle, and remembers results
 * in a cache of unowned pointers. CreateFontHandle passes names to SearchName, which runs
 * MainSearch for the exact style, then for the plain style, and last settles for a font without
 * glyphs. MainSearch walks the font sources until one yields a handle, then caches it. A handle's
 * name and effective flags feed its hash, so they must be final before AddToCache and stay fixed
 * until removal. When a log is given, new handles get no manager and are not added to the cache.
 */
#include "fx/load/FontManager.h"

#include "fx/load/ResourceKeys.h"
#include "fx/load/ShapeGlyphFont.h"
#include "kernel/MessageFormat.h"

#include <cstring>

namespace Lodestone::Fx
{

using Render::Font;

namespace
{

// These are the only flag bits that enter the cache hash. Device and code page are compared later,
// because a request may leave them open.
constexpr uint32_t StyleBits = Font::Italic | Font::Bold;
constexpr uint32_t KeyBits = StyleBits | Font::Device | Font::CodePageMask; // 0x313

// Case is ignored because NamesEqual ignores it too; names that compare equal must hash alike, or
// the chain walk would miss them.
uint64_t NameHash(const char* name)
{
    return String::BernsteinHashNoCase(name, std::strlen(name));
}

bool NamesEqual(const char* a, const char* b)
{
    return String::CompareNoCase(a, b) == 0;
}

// The style match rule: bold and italic agree; the code page when one is asked for; a device font
// when one is asked for.
bool StyleMatches(uint32_t candidate, uint32_t request)
{
    // Bits outside the mask are not compared. A Bold request therefore accepts a Bold|Device
    // candidate, while a Bold|Device request adds Device to the mask and refuses a candidate that
    // is only Bold.
    uint32_t mask = StyleBits;
    // The whole field enters the mask, so the code pages must be equal, not merely share a bit.
    if (request & Font::CodePageMask) mask |= Font::CodePageMask;
    if (request & Font::Device) mask |= Font::Device;
    return (candidate & mask) == (request & KeyBits);
}

} // namespace

// Search log.

void FontSearchLog::WriteLine(const char* text)
{
    for (int32_t i = 0; i < Indent; ++i)
        Text.AppendString("   ", 3);
    Text.AppendString(text);
    Text.AppendString("\n", 1);
}

void FontSearchLog::WriteLineFormat(const char* format, const char* arg0, const char* arg1, const char* arg2)
{
    // The line is completed in its own buffer first, so that WriteLine adds the indent and the
    // line end exactly once.
    StringBuffer line;
    MessageFormat fmt{MessageFormat::Sink(line)};
    fmt.Parse(format);
    fmt.FormatStringArg(arg0);
    fmt.FormatStringArg(arg1);
    fmt.FormatStringArg(arg2);
    fmt.FinishFormatting();
    WriteLine(line.ToCStr() ? line.ToCStr() : "");
}

const char* GetFontStyleLabel(uint32_t styleFlags)
{
    static constexpr const char* Labels[8] = {
        "",         "[Bold]",        "[Italic]",        "[Bold,Italic]",
        "[Device]", "[Bold,Device]", "[Italic,Device]", "[Bold,Italic,Device]"};
    // The index runs from 0 to 7 and so stays inside Labels. Bold|Device gives 1 + 4 = 5, which is
    // "[Bold,Device]".
    const unsigned index = ((styleFlags & Font::Bold) ? 1u : 0u) | ((styleFlags & Font::Italic) ? 2u : 0u) |
                           ((styleFlags & Font::Device) ? 4u : 0u);
    return Labels[index];
}

namespace
{

// A log line made of pieces.
void WritePieces(FontSearchLog* log, std::initializer_list<const char*> pieces)
{
    StringBuffer line;
    for (const char* piece : pieces)
        line.AppendString(piece ? piece : "");
    log->WriteLine(line.ToCStr() ? line.ToCStr() : "");
}

void WriteSearchStart(FontSearchLog* log, const char* name, uint32_t style)
{
    WritePieces(log, {"Searching for font: \"", name, "\" ", GetFontStyleLabel(style)});
}

} // namespace

// Cache.

uint64_t FontManager::CacheEntryHash::operator()(const CacheEntry& entry) const
{
    const FontHandle* h = entry.pHandle;
    // Device and code page bits stay out of the hash so that a request without them still lands in
    // the chain of a handle that has them; the match function then decides.
    return NameHash(h->GetFontName()) ^ (h->GetEffectiveFlags() & StyleBits);
}

template <class Match>
FontManager::CacheEntry* FontManager::HandleCache::FindInChain(uint64_t hash, Match match) const
{
    if (!this->pTable) return nullptr;
    const uint64_t mask = this->pTable->SizeMask;
    const uint64_t home = hash & mask;
    auto* e = this->Entries();
    // A chain starts at its home slot. If that slot is free, or holds an entry that belongs to
    // another home, no entry with this home exists.
    if (e[home].IsFree() || e[home].Home(mask) != home) return nullptr;
    // A negative Next ends the chain. The stored hash is compared first, so the costlier match
    // runs only on entries with the same full hash.
    for (int64_t i = int64_t(home); i >= 0; i = e[i].Next)
        if (e[i].HashValue == hash && match(e[i].Value)) return &e[i].Value;
    return nullptr;
}

FontManager::CacheEntry* FontManager::HandleCache::FindRequest(const char* name, uint32_t styleFlags) const
{
    // This must combine name and style just as CacheEntryHash does, or cached handles would be
    // looked for in the wrong chain.
    return FindInChain(NameHash(name) ^ (styleFlags & StyleBits),
                       [&](const CacheEntry& entry)
                       {
                           return StyleMatches(entry.pHandle->GetEffectiveFlags(), styleFlags) &&
                                  NamesEqual(entry.pHandle->GetFontName(), name);
                       });
}

FontManager::CacheEntry* FontManager::HandleCache::FindEqual(const FontHandle* handle) const
{
    const uint32_t flags = handle->GetEffectiveFlags();
    const char* name = handle->GetFontName();
    return FindInChain(CacheEntryHash()(CacheEntry{const_cast<FontHandle*>(handle), 0}),
                       [&](const CacheEntry& entry)
                       {
                           // Unlike FindRequest, this compares device and code page bits even when
                           // they are zero, so a device handle never equals a non-device one
                           // unless it is the very same handle.
                           return entry.pHandle == handle ||
                                  (((entry.pHandle->GetEffectiveFlags() ^ flags) & KeyBits) == 0 &&
                                   NamesEqual(entry.pHandle->GetFontName(), name));
                       });
}

// Manager.

FontManager::FontManager(MovieFontSource* movie, MovieDefFontSource* movieDef, FontStateSet* fontStates)
    : pMovieDef(movieDef), pFontStates(fontStates), pMovie(movie)
{
    // The empty font goes into the heap that holds the manager itself; the plain new serves when
    // no such heap is reported.
    MemoryHeap* heap = Memory::GetAllocHeap(this);
    ShapeGlyphFont* font = heap ? new (heap) ShapeGlyphFont() : new ShapeGlyphFont();
    if (!font) return;
    FontResource* resource = heap ? new (heap) FontResource(font, static_cast<ResourceBinding*>(nullptr))
                                  : new FontResource(font, static_cast<ResourceBinding*>(nullptr));
    if (resource)
    {
        // The null manager keeps this handle from calling back into a cache it was never put in.
        pEmptyFontHandle.Adopt(new FontHandle(nullptr, resource->GetFont()));
        resource->Release();
    }
    font->Release();
}

FontManager::~FontManager()
{
    // Handles may outlive the manager, so their back pointers have to be cleared before it goes.
    CleanCache();
}

FontHandle* FontManager::GetEmptyFont()
{
    if (pEmptyFontHandle) pEmptyFontHandle->AddRef();
    return pEmptyFontHandle.GetPtr();
}

void FontManager::CleanCache()
{
    // The back pointers are reached through the entries, so this loop has to run before Clear.
    for (const CacheEntry& entry : Cache)
        entry.pHandle->pFontManager = nullptr;
    Cache.Clear();
}

void FontManager::ForgetMovieDef(const MovieDefFontSource* movieDef)
{
    // Null means no particular definition: NewHandle gets a null source for fonts found through
    // pMovieDef or a provider, and those must not be swept out here.
    if (!movieDef) return;
    // Matches are gathered first and removed afterwards, so the table does not change while it is
    // being iterated.
    ArrayPOD<FontHandle*> gone;
    for (const CacheEntry& entry : Cache)
        if (entry.pHandle->GetSourceMovieDef() == movieDef) gone.PushBack(entry.pHandle);
    for (FontHandle* handle : gone)
        DetachAndRemove(handle);
}

void FontManager::SetPinnedHandle(FontHandle* handle)
{
    pPinnedHandle.SetPtr(handle);
}

void FontManager::RemoveHandle(FontHandle* handle)
{
    if (handle == pEmptyFontHandle.GetPtr()) return;
    // The look-up hashes the handle's name and effective flags, so both must still be readable
    // when a dying handle calls this.
    Cache.Remove(CacheEntry{handle, 0});
}

bool FontManager::IsCached(const FontHandle* handle, bool* confirmed) const
{
    const CacheEntry* entry = Cache.FindHandle(handle);
    // The out value is written in both cases: false when the handle is not cached at all.
    if (confirmed) *confirmed = entry && entry->Confirmed;
    return entry != nullptr;
}

void FontManager::AddToCache(FontHandle* handle)
{
    // MainSearch can arrive here with a handle that FindMappedInCache took from the cache.
    // Returning early avoids a second entry and keeps the Confirmed mark.
    if (Cache.FindHandle(handle)) return;
    // A handle the cache refuses must not call back.
    handle->pFontManager = Cache.Add(CacheEntry{handle, 0}) ? this : nullptr;
}

void FontManager::DetachAndRemove(FontHandle* handle)
{
    // A detached handle may live on with its other holders; without a manager it will not ask for
    // removal again when it dies.
    handle->pFontManager = nullptr;
    Cache.Remove(CacheEntry{handle, 0});
}

CachedFontHandle* FontManager::NewHandle(FontSearchLog* log, Font* font, const char* name, uint32_t flags,
                                         MovieDefFontSource* source)
{
    // A search with a log does not cache its result, so the handle gets no manager to call back.
    return new CachedFontHandle(log ? nullptr : this, font, name, flags, source);
}

FontHandle* FontManager::CreateFontHandle(const char* name, uint32_t styleFlags, bool nameIsList,
                                          FontSearchLog* log)
{
    if (!name) return nullptr;
    return nameIsList ? SearchList(name, styleFlags, log) : SearchName(name, styleFlags, log);
}

// Names are tried from left to right, each with the full SearchName fallback before the next one.
// For "Arial,Verdana" the five characters of "Arial" are copied and searched; if that fails,
// "Verdana" is searched in place.
FontHandle* FontManager::SearchList(const char* names, uint32_t styleFlags, FontSearchLog* log)
{
    const char* p = names;
    for (;;)
    {
        const char* comma = std::strchr(p, ',');
        if (!comma) return SearchName(p, styleFlags, log);
        const size_t length = size_t(comma - p);
        // The copy is needed for its terminator. A name of 127 characters still fits; a longer one
        // is skipped, but the last name is not copied and has no such limit.
        if (length < ListNameBufferSize)
        {
            char buffer[ListNameBufferSize];
            std::memcpy(buffer, p, length);
            buffer[length] = 0;
            if (FontHandle* handle = SearchName(buffer, styleFlags, log)) return handle;
        }
        p = comma + 1;
    }
}

FontHandle* FontManager::SearchName(const char* name, uint32_t styleFlags, FontSearchLog* log)
{
    const int32_t indent = log ? log->Indent : 0;
    if (log) WriteSearchStart(log, name, styleFlags);
    Ptr<Font> emptyFont;
    FontHandle* handle = MainSearch(name, styleFlags, &emptyFont, log);
    if (!handle && (styleFlags & StyleBits))
    {
        const uint32_t plain = styleFlags & ~StyleBits;
        if (log)
        {
            log->Indent = indent + 1;
            WriteSearchStart(log, name, plain);
        }
        // No empty-font slot is needed here, because MainSearch fills it only for requests with
        // bold or italic, and plain has neither.
        if (FontHandle* found = MainSearch(name, plain, nullptr, log))
        {
            // A separate handle carries the added style, since the one found may be cached for the
            // plain style and must keep its flags.
            handle = new CachedFontHandle(*found);
            if (handle)
            {
                // The flags have to change before AddToCache, because the hash reads them. A
                // failed Bold request that finds a plain font thus ends as a handle with Bold set.
                handle->FontFlags |= styleFlags & StyleBits;
                if (log)
                    WritePieces(log, {"Font \"", name, "\" ", GetFontStyleLabel(styleFlags),
                                      " will be generated from \"", name, "\"", GetFontStyleLabel(plain)});
                else
                    AddToCache(handle);
            }
            found->Release();
        }
    }
    if (log) log->Indent = indent;
    if (handle) return handle;

    // Reached only when the plain style failed too. The movie did have the styled font, though
    // without glyphs, and that still counts as a result.
    if (emptyFont)
    {
        if (log) WritePieces(log, {"Empty font: \"", name, "\" is created"});
        handle = NewHandle(log, emptyFont.GetPtr(), name, 0, nullptr);
        if (handle && !log) AddToCache(handle);
        return handle;
    }
    if (log) log->WriteLine("Font not found.");
    return nullptr;
}

void FontManager::WriteMovieLines(FontSearchLog* log, const char* name, uint32_t style,
                                  const MovieFontSearchResult& result, bool fontLibInstalled)
{
    const char* label = GetFontStyleLabel(style);
    switch (result.Status)
    {
    case MovieFontSearchResult::Status_Found:
        log->WriteLineFormat("Movie resource: \"{0}\" {1} found.", name, label);
        return;
    case MovieFontSearchResult::Status_FoundWithoutGlyphs:
        log->WriteLineFormat("Movie resource: \"{0}\" {1} found, requires faux", name, label);
        return;
    case MovieFontSearchResult::Status_FoundPlaceholder:
        log->WriteLineFormat("Movie resource: \"{0}\" {1} ref found, requires FontLib/Map/Provider.", name,
                             label);
        return;
    default:
        break;
    }
    log->WriteLineFormat("Movie resource: \"{0}\" {1} not found.", name, label);
    const int32_t status = result.Status;
    // With no font library installed, a delegated import is reported like an ordinary one, with
    // the file it was found in.
    if (status == MovieFontSearchResult::Status_FoundInImport ||
        (status == MovieFontSearchResult::Status_FoundInFontLib && !fontLibInstalled))
    {
        log->WriteLineFormat("Imports       : \"{0}\" {1} found in \"{2}\".", name, label,
                             result.ImportFile.ToCStr());
        return;
    }
    if (status == MovieFontSearchResult::Status_FoundInFontLib)
    {
        log->WriteLineFormat("Imports       : \"{0}\" {1} import delegates to font library.", name, label);
        return;
    }
    // Other statuses end after the "not found" line; the import and export lines below apply to
    // just these two.
    if (status != MovieFontSearchResult::Status_NotFound &&
        status != MovieFontSearchResult::Status_FoundExported)
        return;
    log->WriteLineFormat("Imports       : \"{0}\" {1} not found.", name, label);
    if (result.ImportsSearched.GetSize())
    {
        StringBuffer files;
        for (size_t i = 0; i < result.ImportsSearched.GetSize(); ++i)
        {
            if (i) files.AppendString(", ");
            files.AppendString("\"");
            files.AppendString(result.ImportsSearched[i].ToCStr());
            files.AppendString("\"");
        }
        log->WriteLineFormat("              : {0}.", files.ToCStr());
    }
    if (status == MovieFontSearchResult::Status_FoundExported)
        log->WriteLineFormat("Exported      : \"{0}\" {1} found.", name, label);
    else
        log->WriteLineFormat("Exported      : \"{0}\" {1} not found.", name, label);
}

// Either way the caller gets one reference: an added one on the cached handle, or the first one of
// a new handle, which is not yet in the cache.
FontHandle* FontManager::FindMappedInCache(const char* lookupName, const char* name, uint32_t style,
                                           uint32_t request, float scale, float offset)
{
    const CacheEntry* entry = Cache.FindRequest(lookupName, style);
    if (!entry) return nullptr;
    FontHandle* cached = entry->pHandle;
    // The scale and offset on a handle are plain copies of map values, so an exact float
    // comparison is enough to recognise the same mapping.
    if (cached->FontScaleFactor == scale && cached->FontOffset == offset)
    {
        cached->AddRef();
        return cached;
    }
    CachedFontHandle* handle =
        new CachedFontHandle(this, cached->GetFont(), name, request, cached->GetSourceMovieDef());
    if (handle)
    {
        // A provider font's resource is held through the handle, so the new handle must share it
        // to keep the font alive.
        if (const auto* c = dynamic_cast<const CachedFontHandle*>(cached))
            handle->pFontResource = c->pFontResource;
        handle->FontScaleFactor = scale;
        handle->FontOffset = offset;
    }
    return handle;
}

FontHandle* FontManager::MainSearch(const char* name, uint32_t styleFlags, Ptr<Font>* emptyFont,
                                    FontSearchLog* log)
{
    // The pinned handle is matched by name alone, whatever style was asked for, and it comes
    // before the cache.
    if (pPinnedHandle && NamesEqual(pPinnedHandle->GetFontName(), name))
    {
        pPinnedHandle->AddRef();
        return pPinnedHandle.GetPtr();
    }

    FontLib* fontLib = pFontStates ? pFontStates->GetFontLib() : nullptr;
    FontProvider* provider = pFontStates ? pFontStates->GetFontProvider() : nullptr;
    FontMap* fontMap = pFontStates ? pFontStates->GetFontMap() : nullptr;
    uint32_t request = styleFlags;

    // There are at most two passes. The second has Device cleared from the request, so the test at
    // the end of the loop returns.
    for (int pass = 0;; ++pass)
    {
        const int32_t indent = log ? log->Indent : 0;
        auto finish = [&](FontHandle* handle)
        {
            if (log) log->Indent = indent;
            return handle;
        };
        MovieFontSearchResult result;
        Ptr<FontHandle> deviceHandle; // a cached device handle met by a non-device request
        if (log)
            log->Indent++;
        else if (CacheEntry* hit = Cache.FindRequest(name, request))
        {
            FontHandle* handle = hit->pHandle;
            // A non-device request accepts a cached device handle only once it is confirmed.
            // Otherwise the handle is held in deviceHandle while the movie's own and registered
            // fonts are tried for something better.
            if ((request & Font::Device) || !(handle->GetEffectiveFlags() & Font::Device) || hit->Confirmed)
            {
                handle->AddRef();
                return handle;
            }
            deviceHandle.SetPtr(handle);
        }

        // The movie's own fonts, then the fonts scripts registered.
        FontResourceBinding found;
        bool have = false;
        MovieDefFontSource* source = nullptr;
        if (pMovieDef)
        {
            have = pMovieDef->FindFontResource(&found, name, request, log ? &result : nullptr);
            if (log) WriteMovieLines(log, name, request, result, fontLib != nullptr);
        }
        if (!have && pMovie)
        {
            found = FontResourceBinding();
            have = pMovie->FindRegisteredFont(&found, name, request);
            if (have)
                source = found.pMovieDef.GetPtr();
            else if (log)
                WritePieces(log,
                            {"Registered fonts: \"", name, "\"", GetFontStyleLabel(request), " not found."});
        }

        Ptr<FontHandle> q;
        Font* font = have && found.pResource ? found.pResource->GetFont() : nullptr;
        // An import placeholder only stands for a font kept elsewhere, so q stays null and the
        // map, library and provider get their turn.
        if (font && !(font->GetFontFlags() & Font::ImportPlaceholder))
        {
            // Giving up here, without asking the later sources, lets SearchName try the plain
            // style; the font without glyphs is kept as its last resort.
            if ((request & StyleBits) && !font->HasGlyphs())
            {
                if (emptyFont) emptyFont->SetPtr(font);
                if (deviceHandle) DetachAndRemove(deviceHandle.GetPtr());
                return finish(nullptr);
            }
            q.Adopt(NewHandle(log, font, name, 0, source));
        }

        if (deviceHandle)
        {
            if (!q)
            {
                // Nothing better exists, so the mark lets the next non-device request return this
                // handle without searching again.
                if (CacheEntry* entry = Cache.FindHandle(deviceHandle.GetPtr())) entry->Confirmed = 1;
                deviceHandle->AddRef();
                return finish(deviceHandle.GetPtr());
            }
            DetachAndRemove(deviceHandle.GetPtr());
            if (CacheEntry* same = Cache.FindEqual(q.GetPtr()))
            {
                // This handle never entered the cache, so it is detached before its release and
                // does not ask to be removed.
                q->pFontManager = nullptr;
                q.Clear();
                same->pHandle->AddRef();
                return finish(same->pHandle);
            }
        }

        // The font map names the family the later sources are asked for.
        const char* searchName = name;
        uint32_t style = request;
        uint32_t faux = 0;
        float scale = 1.0f, offset = 0.0f;
        if (!q && fontMap && fontMap->GetFontMapping(&MapResult, name))
        {
            const uint32_t g = MapResult.Flags;
            // Unless the map says normal, its bold and italic replace the requested ones, while
            // device and code page stay as asked. A Bold|Device request mapped to Italic becomes
            // Italic|Device.
            style = g == FontMap::MapFlag_Normal
                        ? request
                        : (g & ~uint32_t(FontMap::MapFlag_FauxItalic | FontMap::MapFlag_FauxBold)) |
                              (request & ~StyleBits);
            // The shift by two brings the map's faux bits down to the bold and italic positions;
            // bit 0x20 is carried over as it is.
            faux = ((g >> 2) & StyleBits) | (g & 0x20);
            scale = MapResult.ScaleFactor;
            offset = MapResult.Offset;
            if (log)
                WritePieces(log, {"Applying FontMap: \"", name, "\"  mapped to \"", MapResult.Name.ToCStr(),
                                  "\"", GetFontStyleLabel(style)});
            else
            {
                // The look-up at the top of the pass used the unmapped request, so the cache is
                // asked again with the mapped style. A handle under the asked-for name wins over
                // one under the mapped name.
                Ptr<FontHandle> mapped, same;
                mapped.Adopt(FindMappedInCache(MapResult.Name.ToCStr(), name, style, request, scale, offset));
                same.Adopt(FindMappedInCache(name, name, style, request, scale, offset));
                q = same ? same : mapped;
            }
            searchName = MapResult.Name.ToCStr();
        }
        // Both values have to be on the handle before it is cached, since FindMappedInCache later
        // compares them.
        auto setMapValues = [&]()
        {
            if (!q) return;
            q->FontScaleFactor = scale;
            q->FontOffset = offset;
        };

        if (!q && fontLib)
        {
            FontResourceBinding lib;
            const bool ok =
                fontLib->FindFont(&lib, searchName, style, pMovieDef, pFontStates, pResourceLib) &&
                lib.pResource && lib.pResource->GetFont();
            if (ok && faux)
            {
                if (CacheEntry* entry = Cache.FindRequest(name, faux))
                {
                    entry->pHandle->AddRef();
                    return finish(entry->pHandle);
                }
                q.Adopt(NewHandle(log, lib.pResource->GetFont(), name, faux, lib.pMovieDef.GetPtr()));
                setMapValues();
                if (log)
                    WritePieces(log,
                                {"Searching FontLib: \"", name, "\" ", GetFontStyleLabel(faux), " found."});
            }
            else if (ok)
            {
                q.Adopt(NewHandle(log, lib.pResource->GetFont(), name, 0, lib.pMovieDef.GetPtr()));
                setMapValues();
                if (log)
                    WritePieces(log, {"Searching FontLib: \"", searchName, "\" ", GetFontStyleLabel(style),
                                      " found."});
            }
            else if (log)
                WritePieces(log, {"Searching FontLib: \"", searchName, "\" ", GetFontStyleLabel(style),
                                  " not found."});
        }
        // This is settled before the provider is asked, so that the log can explain why a
        // placeholder led nowhere.
        const bool placeholderOnly =
            !q && log && pass == 0 && result.Status == MovieFontSearchResult::Status_FoundPlaceholder;
        if (placeholderOnly && !fontLib) log->WriteLine("FontLib not installed.");

        if (!q && provider && (pMovieDef || pResourceLib))
        {
            ResourceLib* lib = pMovieDef ? pMovieDef->GetResourceLib() : pResourceLib;
            Ptr<FontResource> resource;
            resource.Adopt(GetProviderFontResource(searchName, style, provider, lib));
            if (resource)
            {
                CachedFontHandle* handle = NewHandle(log, resource->GetFont(), name, 0, nullptr);
                // The handle takes its own reference to the resource, because the local one ends
                // with this block.
                if (handle) handle->pFontResource.SetPtr(resource.GetPtr());
                q.Adopt(handle);
                setMapValues();
            }
            if (log)
                WritePieces(log, {"Searching FontProvider: \"", searchName, "\" ", GetFontStyleLabel(style),
                                  q ? " found." : " not found."});
        }
        if (placeholderOnly && !provider) log->WriteLine("FontProvider not installed.");

        if (!q && fontLib && (style & Font::Device))
        {
            const uint32_t plain = style & ~uint32_t(Font::Device);
            FontResourceBinding lib;
            if (fontLib->FindFont(&lib, searchName, plain, pMovieDef, pFontStates, nullptr) &&
                lib.pResource && lib.pResource->GetFont())
            {
                // The font was found without Device, so the flag is put on the handle; later
                // device requests can then match it in the cache.
                q.Adopt(NewHandle(log, lib.pResource->GetFont(), name, Font::Device, lib.pMovieDef.GetPtr()));
                setMapValues();
            }
            if (log)
                WritePieces(log, {"Searching FontLib without [Device] flag: \"", searchName, "\" ",
                                  GetFontStyleLabel(plain), q ? " found." : " not found."});
        }

        if (q)
        {
            if (!log) AddToCache(q.GetPtr());
            FontHandle* handle = q.GetPtr();
            // The local q drops its reference on return, so the caller needs one of its own.
            handle->AddRef();
            return finish(handle);
        }
        if (!(request & Font::Device)) return finish(nullptr);
        if (log) log->WriteLine("Searching again without [Device] flag:");
        request &= ~uint32_t(Font::Device);
        // The library and provider have had their turn, so the second pass is left with the cache,
        // the movie's fonts and the map's cached handles.
        fontLib = nullptr;
        provider = nullptr;
        // Called only to restore the indent; otherwise the second pass would be logged one level
        // deeper.
        finish(nullptr);
    }
}

FontResource* FontManager::GetProviderFontResource(const char* name, uint32_t styleFlags,
                                                   FontProvider* provider, ResourceLib* lib)
{
    if (!provider) return nullptr;
    ResourceKey key = ProviderFontKeyInterface::CreateKey(provider, name, styleFlags);
    auto create = [&]() -> FontResource*
    {
        Font* font = provider->CreateFont(name, styleFlags);
        if (!font) return nullptr;
        FontResource* resource = new FontResource(font, key);
        // The resource keeps the font from here on, so the reference from creation is dropped.
        font->Release();
        return resource;
    };
    // Without a library (or a key) the font is not shared.
    if (!lib || key.IsEmpty()) return create();

    BindHandle bind;
    lib->BindResourceKey(&bind, key);
    Resource* resource = nullptr;
    // The caller told to resolve makes the font and must settle the binding either way, since
    // others may be waiting on it.
    if (bind.NeedsResolve())
    {
        FontResource* made = create();
        if (made)
            bind.ResolveResource(made);
        else
            bind.CancelResource(String());
        return made;
    }
    if (bind.IsAvailable())
    {
        resource = bind.GetResource();
        // GetResource lends its pointer, so a reference is added; the result of WaitForResolve is
        // used as already carrying one.
        resource->AddRef();
    }
    else if (bind.GetState() == BindHandle::State_Waiting)
        resource = bind.WaitForResolve();
    // The type is checked before the cast below; a resource of another kind is released and the
    // result is null.
    if (resource && resource->GetResourceTypeCode() != FontResource::TypeCode_Font)
    {
        resource->Release();
        resource = nullptr;
    }
    return static_cast<FontResource*>(resource);
}

} // namespace Lodestone::Fx
