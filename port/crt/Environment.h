#pragma once
// The process environment as the runtime reads it.
// Threading: any thread, as long as nobody changes the environment meanwhile.
#include <string>

namespace port::crt
{

// The value of the variable; empty when it is unset or empty.
std::string getEnvironment(const char* name);

} // namespace port::crt
