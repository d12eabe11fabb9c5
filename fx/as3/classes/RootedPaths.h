#pragma once
// Paths that scripts give relative to a folder of the movie's (Domain.load, the application files):
// whether such a path stays below its folder.
//
// Threading: any; pure functions.
#include <string_view>

namespace Lodestone::Fx::AS3::Classes
{

// Walked by its names, split at '\\' and '/': "." and empty names stay, ".." goes up one, any other
// name goes down one. False as soon as a ".." climbs above where the path starts.
bool StaysBelowRoot(std::string_view relative);

} // namespace Lodestone::Fx::AS3::Classes
