#pragma once
// The XML parser over expat: no namespace processing, internal entities passed on unexpanded (as
// DefaultText), comments reported, the XML declaration kept in the locator.
//
// Namespace declarations (xmlns and xmlns:p attributes) are reported before their element, in
// attribute order, and stay among the element's attributes. Element names are split at their first
// colon into prefix and local name.
// Memory: each parse makes and frees its own expat parser; attribute arrays above 32 entries and file
// buffers come from the global heap. A refused allocation is reported as expat's out-of-memory error.
// Threading: stateless; parses may run on several threads at once.
#include "fx/xml/XMLParser.h"

#include <climits>

namespace Lodestone::Fx::XML
{

class ParserExpat : public Parser
{
public:
    // Input is handed to expat in pieces of at most chunkSize bytes (expat takes an int length).
    explicit ParserExpat(uint64_t chunkSize = INT_MAX) : ChunkSize(chunkSize ? chunkSize : 1) {}

    // "File {0} does not exist!" (Error) when the file cannot be opened, "File {0} is empty!"
    // (FatalError) when it has no bytes; otherwise the bytes read are parsed.
    bool ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler) override;
    bool ParseString(const char* data, uint64_t length, ParseEventHandler* handler) override;

private:
    uint64_t ChunkSize;
};

} // namespace Lodestone::Fx::XML
