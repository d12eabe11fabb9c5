#pragma once
// What a flash.filters instance is to the display classes: the holder of one renderer filter that
// carries its parameters (or none). DisplayObject.filters clones it on write and hands a new
// instance a clone on read.
//
// Threading: the movie's script thread. Ownership: the implementer holds the filter counted.
namespace Lodestone::Render
{
class Filter;
} // namespace Lodestone::Render

namespace Lodestone::Fx::AS3
{

class RenderFilterHolder
{
public:
    virtual ~RenderFilterHolder() = default;
    virtual Render::Filter* GetRenderFilter() const = 0;
    // Replaces the held filter (null: none).
    virtual void SetRenderFilter(Render::Filter* filter) = 0;
};

} // namespace Lodestone::Fx::AS3
