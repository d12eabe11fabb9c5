#pragma once
// What a Graphics object learns from the sprite or shape whose graphics property made it: the drawing
// context it draws into (counted by the Graphics object) and the display object (a plain pointer).
//
// Threading: the movie's script thread.
namespace Lodestone::Fx
{
class DisplayObject;
class DrawingContext;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class GraphicsTarget
{
public:
    virtual ~GraphicsTarget() = default;
    virtual void SetDrawingTarget(Fx::DrawingContext* context, Fx::DisplayObject* owner) = 0;
};

} // namespace Lodestone::Fx::AS3
