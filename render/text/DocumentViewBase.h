// What a text node asks of the document view it draws: whether a format is due, the format, the
// layout of the visible lines and the text filter. The text engine's view implements it; render/ only
// counts references (thread-safe: a snapshot copy keeps the old view while the movie thread sets a new
// one) and calls these on the movie thread.
#pragma once

#include "render/text/TextFilter.h"

#include <cstdint>

namespace Lodestone::Render::Text
{

class TextLayoutBuilder;

class DocumentViewBase
{
public:
    enum ReformatFlags : uint8_t
    {
        Reformat_Partial = 0x1,
        Reformat_Full = 0x2,
    };

    virtual void AddViewRef() = 0;
    virtual void ReleaseViewRef() = 0;
    // Either flag set means a format is due.
    virtual uint8_t GetReformatFlags() const = 0;
    // Lays the document out and clears the reformat flags.
    virtual void Format() = 0;
    // The visible formatted lines, background, cursor and parameter header into builder.
    virtual void CreateTextLayout(TextLayoutBuilder* builder) = 0;
    virtual const TextFilter& GetTextFilter() const = 0;

protected:
    ~DocumentViewBase() = default;
};

} // namespace Lodestone::Render::Text
