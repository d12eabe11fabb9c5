/*
 * Each call tests the parser pointer first, so the && short-circuit turns a null parser into a
 * plain false instead of a call through null.
 */
#include "fx/load/XMLSupport.h"

namespace Lodestone::Fx::XML
{

Support::Support(Parser* parser) : State(State_XMLSupport), pParser(parser) {}

Support::~Support() = default;

bool Support::ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler)
{
    return pParser && pParser->ParseFile(path, opener, handler);
}

bool Support::ParseString(const char* data, uint64_t length, ParseEventHandler* handler)
{
    return pParser && pParser->ParseString(data, length, handler);
}

} // namespace Lodestone::Fx::XML
