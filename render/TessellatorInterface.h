#pragma once
// The vertex sink curve flatteners write into: the tessellators and strokers implement it.
namespace Lodestone::Render
{

class TessellatorInterface
{
public:
    virtual ~TessellatorInterface() = default;
    // The last vertex added to the current path.
    virtual float GetLastX() const = 0;
    virtual float GetLastY() const = 0;
    virtual void AddVertex(float x, float y) = 0;
};

} // namespace Lodestone::Render
