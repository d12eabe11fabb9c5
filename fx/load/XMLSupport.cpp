#include "fx/load/XMLSupport.h"

namespace Lodestone::Fx::XML
{

Support::Support(Parser* parser) : State(State_XMLSupport), pParser(parser) {}

Support::~Support() = default;

bool Support::ParseFile(const char* fileName, FileOpenerBase* opener, DocumentBuilder* builder)
{
    return pParser && pParser->ParseFile(fileName, opener, builder);
}

bool Support::ParseString(const char* data, uint32_t length, DocumentBuilder* builder)
{
    return pParser && pParser->ParseString(data, length, builder);
}

} // namespace Lodestone::Fx::XML
