#pragma once
// The Math class: eight Number constants on the class object and eighteen static functions; it has
// no instances and can be neither called nor constructed (TypeError 1075, 1076).
//
// Threading: the movie's script thread (random shares the runtime's global generator).
// Errors: only max and min can raise, through the comparisons and conversions they run.
#include <cstdint>

namespace Lodestone::Fx::AS3::Classes
{

// The generator random draws from; a test may point it at a source of its own.
extern uint32_t (*MathRandomSource)();

} // namespace Lodestone::Fx::AS3::Classes
