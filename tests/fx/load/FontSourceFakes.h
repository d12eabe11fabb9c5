/*
 * Lets font look-up tests script what a search step will find and read back what was asked.
 * FontList holds fonts and does the matching; the fake movie, movie definition and font library
 * each wrap one and pass its answer on, while the map and the provider answer from their own
 * names. FontManagerScene builds a manager over the movie, the definition and a state set. Its
 * Install methods put a library, map or provider into the bag and refresh that set, so call them
 * before the look-up meant to use them. Get then asks the manager for a handle, and Log does the
 * same but returns the search log's text.
 */
#pragma once
// Stand-ins for what a font manager searches: fonts with a name, flags and glyph tops; a movie
// definition and a movie holding lists of them; a font library, font map and font provider. Each
// source counts the look-ups it answered, so tests can tell which step found a font. FontManagerScene
// puts them together as one movie with its manager.
#include "fx/MovieFontSource.h"
#include "fx/load/FontLookup.h"
#include "fx/load/FontManager.h"
#include "fx/load/FontResource.h"
#include "kernel/String.h"
#include "render/Font.h"

#include <atomic>
#include <map>
#include <string>
#include <vector>

namespace LsTest
{

// A font whose glyphs are only codes with a glyph top each (em-square units, negative upwards).
class FakeFont final : public Lodestone::Render::Font
{
public:
    // Codes is filled in map order, so glyph indices follow ascending character codes whatever
    // order the caller lists them in: {{'b', -700}, {'a', -500}} makes 'a' glyph 0 and 'b' glyph
    // 1. A null name becomes the empty string.
    FakeFont(const char* name, uint32_t flags, std::map<uint16_t, float> tops = {})
        : Font(flags), Name(name ? name : ""), Tops(std::move(tops))
    {
        for (const auto& top : Tops)
            Codes.push_back(top.first);
    }
    // A font with the one glyph 'a', so that it has glyphs.
    static FakeFont* WithGlyphs(const char* name, uint32_t flags)
    {
        return new FakeFont(name, flags, {{'a', -500}});
    }

    const char* GetName() const override { return Name.c_str(); }
    int GetGlyphIndex(uint16_t code) const override
    {
        for (size_t i = 0; i < Codes.size(); ++i)
            if (Codes[i] == code) return int(i);
        return -1;
    }
    float GetAdvance(unsigned) const override { return 512; }
    float GetKerning(unsigned, unsigned) const override { return 0; }
    float GetGlyphWidth(unsigned) const override { return 512; }
    float GetGlyphHeight(unsigned) const override { return 1024; }
    // The box is 512 wide and runs from the glyph's top to the baseline at 0, so a top of -500
    // gives {0, -500, 512, 0}. An index past the last glyph gets a top of 0, which keeps Codes
    // from being read out of range.
    Lodestone::Render::RectF& GetGlyphBounds(unsigned i, Lodestone::Render::RectF* r) const override
    {
        *r = Lodestone::Render::RectF{0, i < Codes.size() ? Tops.at(Codes[i]) : 0, 512, 0};
        return *r;
    }
    Lodestone::Fx::GlyphShapeData* GetGlyphShape(unsigned) const override { return nullptr; }
    unsigned GetGlyphCount() const override { return unsigned(Codes.size()); }
    bool HasGlyphs() const override { return !Codes.empty(); }

private:
    std::string Name;
    std::map<uint16_t, float> Tops;
    std::vector<uint16_t> Codes;
};

// A keyless resource over a new font; the caller holds the resource.
inline Lodestone::Fx::FontResource* MakeFontResource(Lodestone::Render::Font* font)
{
    // The cast gives the null its type, so that it selects the constructor taking a
    // ResourceBinding.
    auto* resource =
        new Lodestone::Fx::FontResource(font, static_cast<Lodestone::Fx::ResourceBinding*>(nullptr));
    // Drops the reference the font was created with and leaves the resource to keep it alive.
    // Callers must not release the font again, and may use its pointer only while the resource
    // lives.
    font->Release();
    return resource;
}

// The two low bits must agree exactly, while 0x300 and 0x10 count only if the request sets them. A
// request of 0x1 takes a candidate of 0x211, since the mask stays 0x3 and both sides give 0x1. A
// request of 0x201 widens the mask to 0x303 and turns down a candidate of 0x1.
inline bool StyleMatches(uint32_t candidate, uint32_t request)
{
    uint32_t mask = 0x3;
    if (request & 0x300) mask |= 0x300;
    if (request & 0x10) mask |= 0x10;
    return (candidate & mask) == (request & 0x313);
}

// Fonts in a list, searched by name without case under the style match rule.
struct FontList
{
    struct Entry
    {
        Lodestone::Ptr<Lodestone::Fx::FontResource> pResource;
        Lodestone::Ptr<Lodestone::Fx::MovieDefFontSource> pOwner;
    };
    std::vector<Entry> Fonts;
    std::vector<std::string> Searched; // "name/flags" of every look-up
    int Found = 0;

    // Takes over the font's creation reference, so pass a new font and do not release it. Find
    // hands owner out as the binding's pMovieDef; it stays null for fonts that belong to no
    // definition.
    void Add(Lodestone::Render::Font* font, Lodestone::Fx::MovieDefFontSource* owner = nullptr)
    {
        Entry e;
        e.pResource.Adopt(MakeFontResource(font));
        e.pOwner.SetPtr(owner);
        Fonts.push_back(e);
    }
    bool Find(Lodestone::Fx::FontResourceBinding* out, const char* name, uint32_t flags)
    {
        // Logged before the search, so misses show up too. The flags are in decimal: "Sans" with
        // 0x201 is logged as "Sans/513". The name must not be null.
        Searched.push_back(std::string(name) + "/" + std::to_string(flags));
        // The first match in the order of adding wins, so of two fonts with the same name and
        // style the later one is never returned. On a miss out keeps what it held.
        for (const Entry& e : Fonts)
        {
            Lodestone::Render::Font* font = e.pResource->GetFont();
            if (StyleMatches(font->GetFontFlags(), flags) &&
                Lodestone::String::CompareNoCase(font->GetName(), name) == 0)
            {
                out->pResource = e.pResource;
                out->pMovieDef = e.pOwner;
                Found++;
                return true;
            }
        }
        return false;
    }
};

class FakeMovieDef final : public Lodestone::Fx::MovieDefFontSource
{
public:
    bool FindFontResource(Lodestone::Fx::FontResourceBinding* out, const char* name, uint32_t flags,
                          Lodestone::Fx::MovieFontSearchResult* result) override
    {
        using Result = Lodestone::Fx::MovieFontSearchResult;
        const bool found = Fonts.Find(out, name, flags);
        if (result)
        {
            result->ImportsSearched.Clear();
            // A miss has to be ruled out first, because Find fills in out->pResource only on a
            // hit. A font without glyphs asked for with flags 0x1 gives Status_FoundWithoutGlyphs,
            // but with flags 0 plain Status_Found; the method returns true for both.
            result->Status = !found ? MissStatus
                             : (flags & 0x3) && !out->pResource->GetFont()->HasGlyphs()
                                 ? Result::Status_FoundWithoutGlyphs
                                 : Result::Status_Found;
            // The imports are reported on a hit as well as on a miss.
            for (const char* file : Imports)
                result->ImportsSearched.PushBack(Lodestone::String(file));
            result->ImportFile = ImportFile;
        }
        return found;
    }
    Lodestone::Fx::ResourceLib* GetResourceLib() const override { return pLib.GetPtr(); }
    uint32_t GetResourceTypeCode() const override { return MakeTypeCode(Kind_MovieDef); }

    FontList Fonts;
    int32_t MissStatus = Lodestone::Fx::MovieFontSearchResult::Status_NotFound;
    std::vector<const char*> Imports;
    const char* ImportFile = "";
    Lodestone::Ptr<Lodestone::Fx::ResourceLib> pLib;
};

class FakeMovie final : public Lodestone::Fx::MovieFontSource
{
public:
    bool FindRegisteredFont(Lodestone::Fx::FontResourceBinding* out, const char* name,
                            uint32_t flags) override
    {
        return Fonts.Find(out, name, flags);
    }
    FontList Fonts;
};

class FakeFontLib final : public Lodestone::Fx::FontLib
{
public:
    bool FindFont(Lodestone::Fx::FontResourceBinding* out, const char* name, uint32_t flags,
                  Lodestone::Fx::MovieDefFontSource*, const Lodestone::Fx::StateBag*,
                  Lodestone::Fx::ResourceLib*) override
    {
        return Fonts.Find(out, name, flags);
    }
    void LoadFonts(Lodestone::Fx::FontObjectSet* fonts) override
    {
        // Reads the entries directly, so listing the fonts leaves Searched and Found unchanged.
        for (const FontList::Entry& e : Fonts.Fonts)
            Lodestone::Fx::AddFontPointer(fonts, e.pResource->GetFont());
    }
    FontList Fonts;
};

class FakeFontMap final : public Lodestone::Fx::FontMap
{
public:
    bool GetFontMapping(MapEntry* out, const char* name) override
    {
        for (const auto& m : Mappings)
            if (Lodestone::String::CompareNoCase(m.first.c_str(), name) == 0)
            {
                *out = m.second;
                return true;
            }
        return false;
    }
    std::vector<std::pair<std::string, MapEntry>> Mappings;
};

class FakeFontProvider final : public Lodestone::Fx::FontProvider
{
public:
    Lodestone::Render::Font* CreateFont(const char* name, uint32_t flags) override
    {
        // Counted before the name is checked, so refused requests count as well.
        Created++;
        if (Lodestone::String::CompareNoCase(name, Known) != 0) return nullptr;
        // The font keeps only the two low style bits of the request, and its creation reference
        // passes to the caller.
        return FakeFont::WithGlyphs(Known, flags & 0x3);
    }
    void LoadFontNames(Lodestone::Fx::FontListSet* names) override { names->Add(Lodestone::String(Known)); }
    const char* Known = "Provided";
    std::atomic<int> Created{0};
};

// One movie: its state bag with the font states taken from it, a definition, the movie's registered
// fonts and the manager serving them. The manager goes first, so handles outliving it stay valid.
struct FontManagerScene
{
    Lodestone::Ptr<Lodestone::Fx::StateBagImpl> Bag;
    Lodestone::Fx::FontStateSet States;
    Lodestone::Ptr<FakeMovieDef> Def;
    FakeMovie Movie;
    Lodestone::Ptr<FakeFontLib> Lib;
    Lodestone::Ptr<FakeFontMap> Map;
    Lodestone::Ptr<FakeFontProvider> Provider;
    Lodestone::Ptr<Lodestone::Fx::FontManager> Manager;

    static Lodestone::Ptr<Lodestone::Fx::StateBagImpl> NewBag()
    {
        Lodestone::Ptr<Lodestone::Fx::StateBagImpl> bag;
        bag.Adopt(new Lodestone::Fx::StateBagImpl());
        return bag;
    }
    // Bag is declared ahead of States, so it is already filled when States is built from it.
    FontManagerScene() : Bag(NewBag()), States(Bag.GetPtr())
    {
        Def.Adopt(new FakeMovieDef());
        // The manager is given the addresses of Movie and States inside this scene, so a scene
        // must stay where it was built. Members are destroyed in reverse order, which releases
        // Manager, declared last, before the things it points to.
        Manager.Adopt(new Lodestone::Fx::FontManager(&Movie, Def.GetPtr(), &States));
    }
    // Fills the slot, puts the new state into the bag and then refreshes States, which holds
    // states taken from the bag earlier; without the refresh the manager could go on searching
    // with the old ones. The slot keeps the reference, so the returned pointer is only borrowed.
    template <class T>
    T* Install(Lodestone::Ptr<T>& slot, uint32_t type)
    {
        slot.Adopt(new T());
        Bag->SetState(type, slot.GetPtr());
        States.Refresh();
        return slot.GetPtr();
    }
    FakeFontLib* InstallLib() { return Install(Lib, Lodestone::Fx::State_FontLib); }
    FakeFontMap* InstallMap() { return Install(Map, Lodestone::Fx::State_FontMap); }
    FakeFontProvider* InstallProvider() { return Install(Provider, Lodestone::Fx::State_FontProvider); }

    Lodestone::Ptr<Lodestone::Fx::FontHandle>
    Get(const char* name, uint32_t flags, Lodestone::Fx::FontSearchLog* log = nullptr, bool list = false)
    {
        Lodestone::Ptr<Lodestone::Fx::FontHandle> h;
        // Note the order: list comes before log here, but after it in Get.
        h.Adopt(Manager->CreateFontHandle(name, flags, list, log));
        return h;
    }
    std::string Log(const char* name, uint32_t flags)
    {
        Lodestone::Fx::FontSearchLog log;
        // Holds the handle until the text has been read. The text is returned whether or not the
        // font was found.
        Lodestone::Ptr<Lodestone::Fx::FontHandle> h = Get(name, flags, &log);
        return log.GetText();
    }
};

} // namespace LsTest
