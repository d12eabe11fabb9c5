#pragma once
// The font sources a font manager searches besides its own cache: the fonts of the movie definition it
// serves (with the movies that definition imports from), and the font library, font map and font
// provider a host installs as states. The movie definition and the states implement these; the
// manager only calls them. FontStateSet is the movie's bag of the font states the manager reads.
//
// Threading: a movie's font state set is refreshed and read on the thread that advances the movie.
// The states themselves may serve several movies; their look-ups must be safe across threads.
// Ownership: results carry counted references (FontResourceBinding); the set holds one reference to
// each state it keeps.
#include "fx/load/FontListSet.h"
#include "fx/load/Resource.h"
#include "fx/load/States.h"
#include "kernel/Array.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <array>
#include <cstdint>

namespace Lodestone::Render
{
class Font;
}

namespace Lodestone::Fx
{

class FontResource;
class MovieDefFontSource;

// What a movie definition's font search met; filled only for logged searches.
struct MovieFontSearchResult
{
    enum : int32_t
    {
        Status_NotFound = 0,
        Status_Found = 1,
        Status_FoundPlaceholder = 2,   // an imported name whose font lives elsewhere
        Status_FoundWithoutGlyphs = 3, // bold or italic asked, but the font has no glyphs
        Status_FoundInImport = 4,
        Status_FoundInFontLib = 5, // the import came from "fontlib.swf"
        Status_FoundExported = 6,
    };
    int32_t Status = Status_NotFound;
    Array<String> ImportsSearched;
    String ImportFile; // the import that held the font
};

// A found font and the definition that holds it. Both references are counted.
struct FontResourceBinding
{
    Ptr<MovieDefFontSource> pMovieDef;
    Ptr<FontResource> pResource;
};

// What the font manager asks of the movie definition it serves. The movie definition implements it.
class MovieDefFontSource : public Resource
{
public:
    // Searches the definition's own fonts, then its imports, then its exported resources for name
    // under the style match rule; result (may be null) receives the status and the imports searched.
    // False when nothing was found.
    virtual bool FindFontResource(FontResourceBinding* out, const char* name, uint32_t styleFlags,
                                  MovieFontSearchResult* result) = 0;
    // The resource library the definition was loaded through; may be null.
    virtual ResourceLib* GetResourceLib() const = 0;
};

// Shared fonts a host installs for every movie (state type 20).
class FontLib : public State
{
public:
    FontLib() : State(State_FontLib) {}
    // Finds (name, styleFlags) for movieDef; states answers the state look-ups the library needs and
    // lib (may be null) makes provider fonts.
    virtual bool FindFont(FontResourceBinding* out, const char* name, uint32_t styleFlags,
                          MovieDefFontSource* movieDef, const StateBag* states, ResourceLib* lib) = 0;
    // Adds the fonts of every loaded font movie to fonts (the script's font list); a library with no
    // font movies loaded adds none.
    virtual void LoadFonts(FontObjectSet* fonts) { (void)fonts; }
};

// Family names mapped to other families (state type 23). Names compare without regard to case.
class FontMap : public State
{
public:
    enum : uint32_t
    {
        // Mapping flags: keep the request's style.
        MapFlag_Normal = 0x10,
        MapFlag_FauxItalic = 0x4,
        MapFlag_FauxBold = 0x8,
    };
    struct MapEntry
    {
        String Name;
        float ScaleFactor = 1.0f;
        uint32_t Flags = MapFlag_Normal;
        float Offset = 0.0f;
    };

    FontMap() : State(State_FontMap) {}
    // False (out untouched) when name is not mapped.
    virtual bool GetFontMapping(MapEntry* out, const char* name) = 0;
};

// Creates fonts from a host's own font source (state type 22).
class FontProvider : public State
{
public:
    FontProvider() : State(State_FontProvider) {}
    // A new font (one reference for the caller) or null.
    virtual Render::Font* CreateFont(const char* name, uint32_t styleFlags) = 0;
    // Adds the names of the device fonts it can make (the script's device font list); none by default.
    virtual void LoadFontNames(FontListSet* names) { (void)names; }
};

// The movie's font states: kept apart so that a change can be told to the font managers, and
// answered first for the font library's look-ups; every other type goes to the movie's bag.
class FontStateSet final : public StateBag
{
public:
    enum : uint32_t
    {
        Changed_FontLib = 0x1,
        Changed_FontMap = 0x2,
        Changed_FontProvider = 0x4,
        Changed_Translator = 0x8,
    };

    // movieStates outlives the set (the movie owns both).
    explicit FontStateSet(const StateBag* movieStates) : pMovieStates(movieStates) {}
    ~FontStateSet() override;

    // Takes the four states from the movie's bag; answers a mask of those that changed.
    uint32_t Refresh();

    FontLib* GetFontLib() const { return static_cast<FontLib*>(States[0]); }
    FontMap* GetFontMap() const { return static_cast<FontMap*>(States[1]); }
    FontProvider* GetFontProvider() const { return static_cast<FontProvider*>(States[2]); }
    State* GetTranslator() const { return States[3]; }

    StateBagImpl* GetStateBagImpl() const override
    {
        return pMovieStates ? pMovieStates->GetStateBagImpl() : nullptr;
    }
    State* GetStateAddRef(uint32_t type) const override;
    void GetStatesAddRef(State** states, const uint32_t* types, unsigned count) const override;

private:
    static constexpr std::array<uint32_t, 4> Types = {State_FontLib, State_FontMap, State_FontProvider,
                                                      State_Translator};
    // Index into States, or -1 for a type the set does not keep.
    static int IndexOf(uint32_t type);

    const StateBag* pMovieStates;
    std::array<State*, 4> States = {}; // counted
};

} // namespace Lodestone::Fx
