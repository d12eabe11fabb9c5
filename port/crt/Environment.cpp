/*
 * Copies the variable's value; a null name counts as unset.
 */
#include "port/crt/Environment.h"

#include <cstdlib>

namespace port::crt
{

std::string getEnvironment(const char* name)
{
    const char* value = name ? std::getenv(name) : nullptr;
    return value ? std::string(value) : std::string();
}

} // namespace port::crt
