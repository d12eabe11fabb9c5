/*
 * Discards the text without reading it, so null is accepted.
 */
#include "port/crt/DebugOutput.h"

namespace port::crt
{
void debugOutput(const char*) {}
} // namespace port::crt
