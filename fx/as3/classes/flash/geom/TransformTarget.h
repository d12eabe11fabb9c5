#pragma once
// What a flash.geom.Transform instance is to the display classes: the holder of the runtime display
// object it works on. DisplayObject.transform points a new Transform at its object and reads the
// object of a Transform it is given.
//
// Threading: the movie's script thread. Ownership: the implementer holds the object counted.
namespace Lodestone::Fx
{
class DisplayObject;
} // namespace Lodestone::Fx

namespace Lodestone::Fx::AS3
{

class TransformTarget
{
public:
    virtual ~TransformTarget() = default;
    // Null when the Transform works on nothing.
    virtual Fx::DisplayObject* GetTransformObject() const = 0;
    virtual void SetTransformObject(Fx::DisplayObject* object) = 0;
};

} // namespace Lodestone::Fx::AS3
