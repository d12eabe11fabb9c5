#pragma once
// The XML parsing service the script XML classes reach through the loader's XML support state: a
// parser reads a document and reports it, event by event, to a parse event handler.
//
// Texts are views of UTF-8 bytes with 64-bit lengths; they belong to the parser and are valid only
// during the call that passes them. A missing text is {null, 0}.
// Threading: a parser keeps no state between calls; a parse runs on the calling thread and calls the
// handler there.
// Errors: reported to the handler (Error, FatalError); the parse operations answer false.
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx
{

class FileOpenerBase;

namespace XML
{

struct TextView
{
    const char* pText = nullptr;
    uint64_t Length = 0;

    bool IsEmpty() const { return Length == 0; }
};

struct ParseAttribute
{
    TextView Name; // whole, with any prefix and colon
    TextView Value;
};

// Where the parse stands; refreshed before every event.
struct ParseLocator
{
    uint32_t Column = 0; // from 1
    uint32_t Line = 0;   // from 1
    TextView Encoding{"", 0}; // of the XML declaration; empty without one
    TextView Version{"", 0};
    int32_t Standalone = -1; // -1 not declared, else 0 or 1
    uint64_t InputLength = 0;
    int64_t ByteIndex = 0; // -1 when the parser has none
};

class ParseEventHandler
{
public:
    virtual ~ParseEventHandler() {}
    virtual void StartDocument() = 0;
    virtual void EndDocument() = 0;
    virtual void StartElement(const TextView& prefix, const TextView& localName, const ParseAttribute* attributes,
                              uint64_t attributeCount) = 0;
    virtual void EndElement(const TextView& prefix, const TextView& localName) = 0;
    virtual void DeclareNamespace(const TextView& prefix, const TextView& uri) = 0;
    virtual void Characters(const TextView& text) = 0;
    // Never raised by the expat parser; handlers share this interface with other sources.
    virtual void IgnorableText(const TextView&) {}
    // Constructs passed on unexpanded: references to internal entities, the document type and
    // processing instructions.
    virtual void DefaultText(const TextView& text) = 0;
    // Given before any other event; lives until the parse returns.
    virtual void SetLocator(const ParseLocator* locator) = 0;
    virtual void Comment(const TextView& text) = 0;
    // Never raised by the expat parser.
    virtual void Warning(const TextView&) {}
    virtual void Error(const TextView& message) = 0;
    virtual void FatalError(const TextView& message) = 0;
};

class Parser : public RefCountBaseNTS<Parser, Stat_Mem_General>
{
public:
    // Opens the file through the opener (read, buffered; mode 0666) and parses what it reads.
    virtual bool ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler) = 0;
    // True when the whole text was accepted.
    virtual bool ParseString(const char* data, uint64_t length, ParseEventHandler* handler) = 0;
};

class ParserExpat;

// What the script XML classes call; the loader's XML support state implements it.
class SupportBase
{
public:
    virtual ~SupportBase() {}
    virtual bool ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler) = 0;
    virtual bool ParseString(const char* data, uint64_t length, ParseEventHandler* handler) = 0;
};

} // namespace XML
} // namespace Lodestone::Fx
