#pragma once
// The glyph cache's outline target: a path byte array, a path list and a scale factor that compact
// fonts decode their glyphs into. The glyph cache implements it; font decoders only append.
#include <cstdint>

namespace Lodestone::Render
{

class GlyphShape
{
public:
    enum : uint8_t
    {
        EndPathByte = 15,
    };
    virtual ~GlyphShape() {}

    // Factor applied (after the em-square mapping) to every decoded coordinate.
    virtual float GetScale() const = 0;
    virtual void ClearPaths() = 0;
    virtual void AppendUInt15(unsigned value) = 0;
    virtual void AppendRaw(const uint8_t* bytes, unsigned count) = 0;
    virtual void AppendSInt(int value) = 0;
    virtual void AppendHLine(int dx) = 0;
    virtual void AppendVLine(int dy) = 0;
    virtual void AppendLine(int dx, int dy) = 0;
    // Control and end point, both relative to the previous path point.
    virtual void AppendQuad(int cx, int cy, int ax, int ay) = 0;
    virtual void AppendEndPath() = 0;
    virtual bool IsEmpty() const = 0;
    virtual void Finish() = 0;
};

} // namespace Lodestone::Render
