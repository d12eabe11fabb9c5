#pragma once
// The text field's static "getFontList": the names of the fonts the movie's definition holds, then
// those of the shared font library and of the host's font provider, each name once (names differing
// only in case are two), as a new Array in the name set's order, which carries no meaning.
// Errors: none; no movie or no fonts give an empty Array.
// Threading: the movie's thread.
#include "fx/as2/CallRecord.h"

namespace Lodestone::Fx::AS2
{

void GetFontList(CallRecord& call);

} // namespace Lodestone::Fx::AS2
