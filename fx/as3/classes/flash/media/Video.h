#pragma once
// flash.media.Video: a display object that shows the frames of a NetStream through its runtime video
// character. A Video made by a script gets a character of its class's library symbol, else of the
// movie's built-in empty video definition; a video character placed by a timeline gets this class
// through its binding. Cameras do not exist here.
//
// Threading: the movie's script thread.
// Ownership: the runtime character is counted (the display object part); the character holds its
// NetStream's provider weakly, so a collected NetStream stops feeding it.
// Errors: without a runtime character the members change nothing and the binding's getters answer 0
// and false.
#include "fx/as3/classes/flash/display/DisplayObject.h"
// Before instance::Video is declared: the NetStream declarations name the glue's Video namespace
// from inside namespace instance.
#include "fx/as3/classes/flash/net/NetStream.h"

#include <cstdint>

namespace Lodestone::Fx::AS3
{

struct AvmVideoView;

namespace instance
{

class Video final : public DisplayObject
{
public:
    using DisplayObject::DisplayObject;

    // new Video(width, height): both or neither; one argument is ignored.
    void AS3Constructor(unsigned argc, const Value* argv) override;
    // A script's new makes the character and sizes it; a timeline's character is already bound.
    void InitInstance(bool externalCall) override;
    Fx::DisplayObject* CreateStageObject() override;

    // The character's bounds from Width and Height, in twips.
    void ApplyBounds();
    // The binding's video view; null without a character.
    AvmVideoView* GetVideoView() const;

    double Width = 320.0;
    double Height = 240.0;
};

} // namespace instance

namespace Classes
{

extern const TypeInfo VideoType;
extern const ClassInfo VideoInfo;

} // namespace Classes

} // namespace Lodestone::Fx::AS3
