#pragma once
// What frame tags ask of the sprite or movie whose timeline runs: placing, moving, replacing and
// removing children by depth, the string manager of instance names, and the movie's background.
// The movie core implements these; the loader only calls them.
//
// Threading: main thread only.
#include "fx/ASString.h"
#include "render/Color.h"

#include <cstdint>

namespace Lodestone::Fx
{

struct CharPosInfo;
class DisplayObject;
class MovieDef;

// The movie as frame tags see it (the movie instance implements it).
class FrameTagMovie
{
public:
    enum : uint32_t
    {
        // A SetBackgroundColor tag has been applied; later ones change nothing.
        Flag_BackgroundColorSet = 0x20000,
    };
    virtual ~FrameTagMovie() = default;
    // Background alpha / 255.
    virtual float GetBackgroundAlpha() const = 0;
    virtual void SetBackgroundColor(Render::Color color) = 0;
    virtual uint32_t GetFlags() const = 0;
    virtual void SetFlags(uint32_t flags) = 0;
};

class TimelineContainer
{
public:
    enum : uint32_t
    {
        // As a character id: no character given; in removal, any character matches.
        AnyCharacter = 0x40000,
        NoCreationFrame = 0xFFFFFFFF,
        AddFlag_FromTimeline = 4,
    };
    virtual ~TimelineContainer() = default;

    virtual ASStringManager* GetStringManager() = 0;
    virtual FrameTagMovie* GetMovieImpl() = 0;

    // Creates the record's character at its depth; an id that names nothing is reported here.
    virtual DisplayObject* AddDisplayObject(const CharPosInfo& pos, const ASString& name, void* clipActions,
                                            uint32_t reserved, uint32_t createFrame, uint32_t addFlags,
                                            uint32_t reserved2, uint32_t reserved3) = 0;
    // Applies the record's present properties to the child at its depth.
    virtual void MoveDisplayObject(const CharPosInfo& pos) = 0;
    // Puts a new character at the depth, keeping the child's placement.
    virtual void ReplaceDisplayObject(const CharPosInfo& pos, const ASString& name, DisplayObject** out) = 0;
    virtual void RemoveDisplayObject(int32_t depth, uint32_t characterId) = 0;

    // The definition whose binding resolves this timeline's ids and imports; null when none.
    virtual MovieDef* GetResourceMovieDef() { return nullptr; }
    // Runs the init actions of a definition this timeline's file imports.
    virtual void ExecuteImportedInitActions(MovieDef* imported) { (void)imported; }
};

} // namespace Lodestone::Fx
