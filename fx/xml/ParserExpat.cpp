/*
 * Runs a document through expat and turns its callbacks into ParseEventHandler events. ParseFile
 * loads the file into one heap block and hands it to ParseString, which creates an expat parser,
 * registers the callbacks and feeds the text in pieces. The callbacks receive a ParseContext as
 * user data, tying the parser to the handler and to the locator given to it before the first
 * event. A parse ends with EndDocument when expat accepts everything, otherwise with an error
 * event and a false result.
 */
#include "fx/xml/ParserExpat.h"

#include "fx/load/LoadStates.h"
#include "kernel/MessageFormat.h"
#include "kernel/StringBuffer.h"

#include <expat.h>

#include <cstring>

namespace Lodestone::Fx::XML
{

namespace
{

struct ParseContext
{
    XML_Parser Expat;
    ParseEventHandler* pHandler;
    ParseLocator* pLocator;
    // Set when the attribute list cannot be allocated. ParseString needs it because expat itself
    // would report the stopped parse only as aborted.
    bool OutOfMemory = false;
};

TextView ViewOf(const char* text)
{
    return text ? TextView{text, std::strlen(text)} : TextView{};
}

void Refresh(ParseContext* c)
{
    // Expat counts columns from 0 but lines from 1, so only the column is shifted.
    c->pLocator->Column = uint32_t(XML_GetCurrentColumnNumber(c->Expat)) + 1;
    c->pLocator->Line = uint32_t(XML_GetCurrentLineNumber(c->Expat));
    c->pLocator->ByteIndex = int64_t(XML_GetCurrentByteIndex(c->Expat));
}

void SplitName(const char* name, TextView* prefix, TextView* localName)
{
    // Only the first colon splits: "a:b:c" gives prefix "a" and local name "b:c". Both views point
    // into name, and the prefix is bounded by its length alone, with no terminator after it.
    const char* colon = std::strchr(name, ':');
    if (colon)
    {
        *prefix = {name, uint64_t(colon - name)};
        *localName = ViewOf(colon + 1);
    }
    else
    {
        *prefix = {};
        *localName = ViewOf(name);
    }
}

void XMLCALL OnStartElement(void* user, const XML_Char* name, const XML_Char** attrs)
{
    auto* c = static_cast<ParseContext*>(user);
    Refresh(c);
    uint64_t count = 0;
    // attrs alternates names and values and ends with a null name, so two attributes fill slots 0
    // to 3 and slot 4 stops the count.
    while (attrs[count * 2])
        ++count;
    ParseAttribute inlineAttrs[32];
    ParseAttribute* list = inlineAttrs;
    // Up to 32 attributes stay on the stack; a 33rd moves the whole list to a heap block. Either
    // way the list ends with this call, so a handler must not keep the pointer.
    if (count > 32)
    {
        list = static_cast<ParseAttribute*>(Memory::Alloc(count * sizeof(ParseAttribute)));
        if (!list)
        {
            c->OutOfMemory = true;
            XML_StopParser(c->Expat, XML_FALSE);
            return;
        }
    }
    for (uint64_t i = 0; i < count; ++i)
    {
        const char* n = attrs[i * 2];
        list[i] = {ViewOf(n), ViewOf(attrs[i * 2 + 1])};
        // A match proves that five characters exist, so n[5] is readable: a colon there declares a
        // prefix, the terminator declares the default namespace, and a name such as "xmlnsfoo"
        // stays a plain attribute.
        if (std::strncmp(n, "xmlns", 5) != 0) continue;
        if (n[5] == ':')
            c->pHandler->DeclareNamespace(ViewOf(n + 6), list[i].Value);
        else if (n[5] == 0)
            c->pHandler->DeclareNamespace(TextView{}, list[i].Value);
    }
    TextView prefix, local;
    SplitName(name, &prefix, &local);
    c->pHandler->StartElement(prefix, local, list, count);
    if (list != inlineAttrs) Memory::Free(list);
}

void XMLCALL OnEndElement(void* user, const XML_Char* name)
{
    auto* c = static_cast<ParseContext*>(user);
    Refresh(c);
    TextView prefix, local;
    SplitName(name, &prefix, &local);
    c->pHandler->EndElement(prefix, local);
}

void XMLCALL OnCharacters(void* user, const XML_Char* text, int length)
{
    auto* c = static_cast<ParseContext*>(user);
    Refresh(c);
    c->pHandler->Characters({text, uint64_t(length)});
}

void XMLCALL OnComment(void* user, const XML_Char* text)
{
    auto* c = static_cast<ParseContext*>(user);
    Refresh(c);
    c->pHandler->Comment(ViewOf(text));
}

void XMLCALL OnDefault(void* user, const XML_Char* text, int length)
{
    auto* c = static_cast<ParseContext*>(user);
    Refresh(c);
    c->pHandler->DefaultText({text, uint64_t(length)});
}

void XMLCALL OnDeclaration(void* user, const XML_Char* version, const XML_Char* encoding, int standalone)
{
    auto* c = static_cast<ParseContext*>(user);
    c->pLocator->Version = version ? ViewOf(version) : TextView{"", 0};
    c->pLocator->Encoding = encoding ? ViewOf(encoding) : TextView{"", 0};
    c->pLocator->Standalone = standalone;
}

void ReportOutOfMemory(ParseEventHandler* handler)
{
    handler->Error(ViewOf(XML_ErrorString(XML_ERROR_NO_MEMORY)));
}

// Formats a file message with the path into a buffer of 256 characters.
void ReportFileProblem(const char* format, const char* path, ParseEventHandler* handler, bool fatal)
{
    ParseLocator locator;
    handler->SetLocator(&locator);
    char text[256];
    MessageFormat message{MessageFormat::Sink(text, sizeof text)};
    message.Parse(format);
    message.FormatStringArg(path);
    message.FinishFormatting();
    // ViewOf measures the text with strlen, so the last byte is forced to zero in case a long path
    // fills the buffer.
    text[sizeof text - 1] = 0;
    if (fatal)
        handler->FatalError(ViewOf(text));
    else
        handler->Error(ViewOf(text));
}

} // namespace

bool ParserExpat::ParseString(const char* data, uint64_t length, ParseEventHandler* handler)
{
    if (!handler) return false;
    ParseLocator locator;
    locator.InputLength = length;
    handler->SetLocator(&locator);
    XML_Parser expat = XML_ParserCreate(nullptr);
    if (!expat)
    {
        ReportOutOfMemory(handler);
        return false;
    }
    ParseContext context{expat, handler, &locator};
    XML_SetUserData(expat, &context);
    XML_SetElementHandler(expat, OnStartElement, OnEndElement);
    XML_SetCharacterDataHandler(expat, OnCharacters);
    XML_SetCommentHandler(expat, OnComment);
    XML_SetXmlDeclHandler(expat, OnDeclaration);
    // This form of the default handler keeps internal entities unexpanded.
    XML_SetDefaultHandler(expat, OnDefault);

    handler->StartDocument();
    XML_Status status = XML_STATUS_OK;
    uint64_t done = 0;
    // The body runs at least once, so empty input still reaches expat as a final piece and is
    // reported as an error. With ChunkSize 4 and length 10 the pieces are 4, 4 and 2, and only the
    // third is marked last.
    do
    {
        const uint64_t piece = length - done < ChunkSize ? length - done : ChunkSize;
        const bool last = done + piece == length;
        status = XML_Parse(expat, data ? data + done : nullptr, int(piece), last);
        done += piece;
    } while (status == XML_STATUS_OK && done < length);

    // Moves the locator to where expat stopped before the handler hears of the end or the error.
    Refresh(&context);
    bool ok = status == XML_STATUS_OK && !context.OutOfMemory;
    if (ok)
        handler->EndDocument();
    else if (context.OutOfMemory)
        ReportOutOfMemory(handler);
    else
        handler->Error(ViewOf(XML_ErrorString(XML_GetErrorCode(expat))));
    XML_ParserFree(expat);
    return ok;
}

bool ParserExpat::ParseFile(const char* path, FileOpenerBase* opener, ParseEventHandler* handler)
{
    if (!handler) return false;
    Ptr<File> file;
    if (opener && path) file.Adopt(opener->OpenFile(path, LoadStates::OpenFlags, LoadStates::OpenMode));
    if (!file || !file->IsValid())
    {
        ReportFileProblem("File {0} does not exist!", path ? path : "", handler, false);
        return false;
    }
    const int64_t length = file->GetLength64();
    if (length <= 0)
    {
        // path cannot be null here, since a file is opened only with one.
        ReportFileProblem("File {0} is empty!", path, handler, true);
        return false;
    }
    auto* buffer = static_cast<uint8_t*>(Memory::Alloc(size_t(length)));
    if (!buffer)
    {
        ParseLocator locator;
        handler->SetLocator(&locator);
        ReportOutOfMemory(handler);
        return false;
    }
    // Read until the end or a short read: only what was read is parsed.
    uint64_t got = 0;
    while (got < uint64_t(length))
    {
        const uint64_t want = uint64_t(length) - got;
        const int n = file->Read(buffer + got, want > INT_MAX ? INT_MAX : int(want));
        if (n <= 0) break;
        got += uint64_t(n);
    }
    const bool ok = ParseString(reinterpret_cast<const char*>(buffer), got, handler);
    Memory::Free(buffer);
    return ok;
}

} // namespace Lodestone::Fx::XML
