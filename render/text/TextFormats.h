// What line buffers and layouts point to: resolved fonts and inline images.
#pragma once

#include "kernel/RefCount.h"
#include "render/Matrix2x4.h"
#include "render/image/Image.h"

#include <cstdint>

namespace Lodestone::Render
{
class Font;
}

namespace Lodestone::Render::Text
{

// A font with its faux styles, as the font manager hands it to the text engine. The loader's font handle
// implements it; render/ only counts references and reads the face and flags.
class ResolvedFont
{
public:
    enum : uint32_t
    {
        Flag_FauxItalic = 0x1,
        Flag_FauxBold = 0x2,
    };

    // Thread-safe counts: layouts keep their fonts while the movie thread edits the text.
    virtual void AddResolvedRef() = 0;
    virtual void ReleaseResolvedRef() = 0;
    virtual Font* GetFace() const = 0;
    virtual uint32_t GetResolvedFlags() const = 0;

protected:
    ~ResolvedFont() = default;
};

// An image placed in text; plain count, movie thread only.
class InlineImage : public RefCountBaseNTS<InlineImage, Stat_Render_Text>
{
public:
    Ptr<Image> pImage; // may be null
    float Baseline = 0.0f;
    float Width = 0.0f;
    Matrix2x4 Mat; // column lengths give the x and y scale
};

} // namespace Lodestone::Render::Text
