#pragma once
// flash.display.Scene and FrameLabel: snapshots MovieClip makes of a timeline's scene records and
// labels. A recorded scene names its record by index in its movie's scene array (the definition is
// held); an implicit one stands for a whole timeline and holds its sprite.
//
// Threading: the movie's script thread.
// Ownership: the definition and the sprite are counted.
#include "fx/as3/classes/flash/display/DisplayObject.h"
#include "fx/load/MovieData.h"

#include <cstdint>

namespace Lodestone::Fx
{
class Sprite;
}

namespace Lodestone::Fx::AS3
{

namespace instance
{

class Scene final : public Instance
{
public:
    explicit Scene(InstanceTraits& traits) : Instance(traits) {}
    Ptr<TimelineDef> Definition;
    int32_t Record = -1; // -1: implicit (or made by a script)
    Ptr<Fx::Sprite> ImplicitSprite;
};

class FrameLabel final : public Instance
{
public:
    explicit FrameLabel(InstanceTraits& traits);
    int32_t Frame = -1;
    ASString Name;
};

} // namespace instance

namespace Classes
{

// Whether def is a movie's main timeline (only those have scene records).
bool IsMainTimeline(const TimelineDef* def);
// The scene records of a main timeline; null and 0 for a sprite definition or a movie without any.
const Fx::SceneInfo* ScenesOf(const TimelineDef* def, uint32_t* count);
// The record that holds frame; -1 when none does.
int32_t SceneIndexAt(const Fx::SceneInfo* scenes, uint32_t count, uint32_t frame);
// A new Scene of record index of def, or implicit (index -1) for sprite; false when none was made.
bool MakeScene(VM& vm, TimelineDef* def, int32_t index, Fx::Sprite* sprite, Value& result);
// The Scene holding sprite's current frame.
bool MakeCurrentScene(VM& vm, Fx::Sprite& sprite, Value& result);
// A new Array of the scene's FrameLabels.
void MakeSceneLabels(VM& vm, const instance::Scene& scene, Value& result);

} // namespace Classes

} // namespace Lodestone::Fx::AS3
