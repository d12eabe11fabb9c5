#pragma once
// Lays a static text definition out as the lines of a text line buffer: one line per glyph run,
// placed relative to the text-space box, each first glyph carrying the run's font and colour.
// Static text characters show these lines and text snapshots read them.
//
// Threading: the movie's thread. Errors: a run whose font cannot be resolved ends the lines there
// ("Text style with undefined font; FontId = %d"); lines the heap refuses are left out.
#include "fx/load/TextDefs.h"
#include "render/Font.h"
#include "render/Matrix2x4.h"
#include "render/text/LineBuffer.h"
#include "render/text/TextFormats.h"

#include <atomic>
#include <cstdint>

namespace Lodestone
{
class Log;
}

namespace Lodestone::Fx
{

class ResourceBinding;
struct ImportRecord;

// The font of one static text line, counted with thread-safe counts because layouts made from the
// lines are read on the render thread.
class StaticTextFont final : public Render::Text::ResolvedFont
{
public:
    // Count 1; null when refused.
    static StaticTextFont* Create(Render::Font* font);

    void AddResolvedRef() override { Count.fetch_add(1, std::memory_order_relaxed); }
    void ReleaseResolvedRef() override;
    Render::Font* GetFace() const override { return pFont.GetPtr(); }
    uint32_t GetResolvedFlags() const override { return 0; }
    float GetScale() const { return 1.0f; }

private:
    explicit StaticTextFont(Render::Font* font) : pFont(font) {}
    ~StaticTextFont() = default;

    std::atomic<int32_t> Count{1};
    Ptr<Render::Font> pFont;
};

struct StaticTextLinesInput
{
    StaticTextDef* Definition = nullptr;
    // Resolves fonts held by bind index; may be null when every font is held directly.
    ResourceBinding* Binding = nullptr;
    // Where a font defined after the text is found by its id; may be null.
    const MovieDataContent* Content = nullptr;
    // Where "undefined font" and "imported font" errors go; null drops them.
    Log* ErrorLog = nullptr;
    // The movie's imports, walked for the imported-font report when the definition has not made a
    // character yet.
    const ImportRecord* Imports = nullptr;
};

// Appends the definition's lines to lines and answers the text bounds (the text-space box grown by
// lines of fonts with layout data). Sets the definition's character-made flag.
Render::RectF BuildStaticTextLines(const StaticTextLinesInput& input, Render::Text::LineBuffer* lines);

// The text-space box: the text rectangle under the inverse of the definition's matrix, widened to
// contain the origin.
Render::RectF GetStaticTextBox(const StaticTextDef& def);

// Rounds half away from zero toward the nearest integer, saturated to 32 bits (NaN gives 0).
int32_t RoundToInt32(float v);

} // namespace Lodestone::Fx
