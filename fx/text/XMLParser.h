#pragma once
// The XML parser the script XML classes reach through the loader's XML support state.
//
// A parser reads a document and reports it to a document builder (the DOM side, opaque here).
// Threading: a parser keeps no state between calls; any thread may call it.
// Errors: false when the file cannot be opened or the text is not well-formed.
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class FileOpenerBase;

namespace XML
{

class DocumentBuilder;

class Parser : public RefCountBase<Parser, Stat_Mem_General>
{
public:
    // Opens the file through the opener (read, buffered; mode 0666) and parses it whole.
    virtual bool ParseFile(const char* fileName, FileOpenerBase* opener, DocumentBuilder* builder) = 0;
    virtual bool ParseString(const char* data, uint32_t length, DocumentBuilder* builder) = 0;
};

// The expat-based parser of the text engine.
class ParserExpat;

// What the script XML classes call; the loader's XML support state implements it.
class SupportBase
{
public:
    virtual ~SupportBase() {}
    virtual bool ParseFile(const char* fileName, FileOpenerBase* opener, DocumentBuilder* builder) = 0;
    virtual bool ParseString(const char* data, uint32_t length, DocumentBuilder* builder) = 0;
};

} // namespace XML
} // namespace Lodestone::Fx
