/*
 * Judges a relative path by its text alone, tracking depth in one pass.
 */
#include "fx/as3/classes/RootedPaths.h"

#include <cstddef>

namespace Lodestone::Fx::AS3::Classes
{

bool StaysBelowRoot(std::string_view relative)
{
    size_t depth = 0;
    size_t start = 0;
    while (start <= relative.size())
    {
        size_t stop = relative.find_first_of("\\/", start);
        if (stop == std::string_view::npos) stop = relative.size();
        const std::string_view name = relative.substr(start, stop - start);
        if (name == "..")
        {
            // Tested before the decrement, as unsigned depth would wrap: "a/../../b" goes 1, 0,
            // then fails.
            if (depth == 0) return false;
            --depth;
        }
        else if (!name.empty() && name != ".")
            ++depth;
        // After the last name this is size + 1, ending the loop.
        start = stop + 1;
    }
    return true;
}

} // namespace Lodestone::Fx::AS3::Classes
