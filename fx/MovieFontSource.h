#pragma once
// What the font manager asks of its movie: the fonts scripts registered with it. The movie core
// implements this; the manager only calls it.
//
// Threading: the thread that advances the movie.
#include <cstdint>

namespace Lodestone::Fx
{

struct FontResourceBinding;

class MovieFontSource
{
public:
    virtual ~MovieFontSource() = default;
    // The first registered font, in registration order, that matches styleFlags under the style
    // match rule and whose name equals name without regard to case; out receives it with the
    // definition that registered it. False when none does.
    virtual bool FindRegisteredFont(FontResourceBinding* out, const char* name, uint32_t styleFlags) = 0;
};

} // namespace Lodestone::Fx
