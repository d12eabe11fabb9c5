#pragma once
// Turns a family name (or a comma-separated list of them) and a style into a font handle.
//
// One manager serves one root movie definition of a movie. A search tries, in order: the pinned
// handle; the cache of earlier results; the definition's own fonts (with its imports and exports);
// the fonts scripts registered with the movie; the font map, font library and font provider states;
// then again without the device style, and finally the plain style with faux bold or italic added
// by the renderer. A search given a FontSearchLog writes what it tried and never touches the cache,
// so a failed look-up can be explained without changing what later look-ups find.
//
// Cache: entries {handle, confirmed} keyed by (name without case, effective flags); a request
// matches a handle when bold and italic agree, the code page agrees when one is asked for, and the
// handle is a device handle when a device font is asked for. A non-device request that meets a
// device handle searches once more; when nothing better exists the entry is confirmed.
//
// Threading: used on the thread that advances the movie; no lock. Provider fonts go through the
// shared resource library, which is safe across threads.
// Ownership: the cache holds no references (a handle leaves it when it dies; CleanCache and
// ForgetMovieDef detach handles so they no longer call back). The pinned and empty-font handles are
// held. Errors: every failure is a null handle; the log is the only report.
#include "fx/MovieFontSource.h"
#include "fx/load/FontHandle.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontResource.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"
#include "kernel/StringBuffer.h"

#include <cstdint>

namespace Lodestone::Fx
{

// What a failed search tried, one line each, indented three blanks per level.
class FontSearchLog
{
public:
    explicit FontSearchLog(int32_t indent = 0) : Indent(indent) {}

    void WriteLine(const char* text);
    // The format's "{0}", "{1}" and "{2}" take the texts given.
    void WriteLineFormat(const char* format, const char* arg0, const char* arg1 = nullptr,
                         const char* arg2 = nullptr);
    const char* GetText() const { return Text.ToCStr() ? Text.ToCStr() : ""; }

    int32_t Indent;
    StringBuffer Text;
};

// The label of the bold, italic and device bits in log lines: "[Bold,Italic,Device]"; "" for none.
const char* GetFontStyleLabel(uint32_t styleFlags);

// The abstract manager the text engine holds.
class FontManagerBase : public RefCountBase<FontManagerBase, Stat_MovieDef_Fonts>
{
public:
    // A handle (the caller holds one reference) or null.
    virtual FontHandle* CreateFontHandle(const char* name, uint32_t styleFlags, bool nameIsList,
                                         FontSearchLog* log) = 0;
    // The empty-font handle with a reference added.
    virtual FontHandle* GetEmptyFont() = 0;
    // Forgets every cached result.
    virtual void CleanCache() = 0;
};

class FontManager final : public FontManagerBase
{
public:
    enum : uint32_t
    {
        // Longest list name searched, with its terminator.
        ListNameBufferSize = 128,
    };

    FontManager(MovieFontSource* movie, MovieDefFontSource* movieDef, FontStateSet* fontStates);
    ~FontManager() override;

    FontHandle* CreateFontHandle(const char* name, uint32_t styleFlags, bool nameIsList,
                                 FontSearchLog* log) override;
    FontHandle* GetEmptyFont() override;
    void CleanCache() override;

    // Drops every cached handle whose font came from movieDef (the movie unloads it).
    void ForgetMovieDef(const MovieDefFontSource* movieDef);
    // The IME candidate list's font; null clears it.
    void SetPinnedHandle(FontHandle* handle);
    // Called by a dying cached handle.
    void RemoveHandle(FontHandle* handle);

    MovieDefFontSource* GetMovieDef() const { return pMovieDef; }
    // The root node clears the link when its definition goes first.
    void SetMovieDef(MovieDefFontSource* movieDef) { pMovieDef = movieDef; }
    // Used for provider fonts only without a movie definition.
    void SetResourceLib(ResourceLib* lib) { pResourceLib = lib; }
    uint64_t GetCacheSize() const { return Cache.GetSize(); }
    // Whether handle is cached here, and whether its entry is confirmed.
    bool IsCached(const FontHandle* handle, bool* confirmed = nullptr) const;

    // A font of provider for (name, styleFlags), shared through lib (made directly when lib is null);
    // one reference for the caller, or null.
    static FontResource* GetProviderFontResource(const char* name, uint32_t styleFlags,
                                                 FontProvider* provider, ResourceLib* lib);

private:
    struct CacheEntry
    {
        FontHandle* pHandle;
        uint8_t Confirmed;
        // Entries compare by handle: removal finds the dying handle itself, not an equal one.
        bool operator==(const CacheEntry& other) const { return pHandle == other.pHandle; }
    };
    struct CacheEntryHash
    {
        uint64_t operator()(const CacheEntry& entry) const;
    };
    class HandleCache : public HashSet<CacheEntry, CacheEntryHash>
    {
    public:
        // The entry, added last, whose handle matches (name, styleFlags) under the style match rule.
        CacheEntry* FindRequest(const char* name, uint32_t styleFlags) const;
        // The entry of a handle with handle's key (0x313 bits and name without case).
        CacheEntry* FindEqual(const FontHandle* handle) const;
        CacheEntry* FindHandle(const FontHandle* handle) const
        {
            return Get(CacheEntry{const_cast<FontHandle*>(handle), 0});
        }

    private:
        template <class Match>
        CacheEntry* FindInChain(uint64_t hash, Match match) const;
    };

    FontHandle* SearchList(const char* names, uint32_t styleFlags, FontSearchLog* log);
    FontHandle* SearchName(const char* name, uint32_t styleFlags, FontSearchLog* log);
    FontHandle* MainSearch(const char* name, uint32_t styleFlags, Ptr<Render::Font>* emptyFont,
                           FontSearchLog* log);
    // A font-map look-up without a log: the handle cached for (lookupName, style) when it has the
    // map's scale and offset, else a new one over its font (asked-for name, the request's flags).
    FontHandle* FindMappedInCache(const char* lookupName, const char* name, uint32_t style, uint32_t request,
                                  float scale, float offset);
    CachedFontHandle* NewHandle(FontSearchLog* log, Render::Font* font, const char* name, uint32_t flags,
                                MovieDefFontSource* source);
    void AddToCache(FontHandle* handle);
    void DetachAndRemove(FontHandle* handle);
    void WriteMovieLines(FontSearchLog* log, const char* name, uint32_t style,
                         const MovieFontSearchResult& result, bool fontLibInstalled);

    HandleCache Cache;
    MovieDefFontSource* pMovieDef;
    ResourceLib* pResourceLib = nullptr;
    FontStateSet* pFontStates;
    Ptr<FontHandle> pEmptyFontHandle;
    FontMap::MapEntry MapResult;
    MovieFontSource* pMovie;
    Ptr<FontHandle> pPinnedHandle;
};

} // namespace Lodestone::Fx
