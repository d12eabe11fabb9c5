#pragma once
// The XML parser state: expat's events become nodes of the XML node model.
//
// One state serves one parse: made, driven by one Parse call over the text from a byte position to
// its end (one final chunk), then destroyed with its expat parser. Expat runs without namespace
// processing; the element handler resolves prefixes itself against the declarations in scope.
// A default handler that does nothing keeps internal entities unexpanded, so entity declarations
// cannot blow a small text up. A processing instruction at the top level suspends the parse (the
// caller continues after it); so does, in list mode, the end of a top-level element or comment.
//
// Threading: the movie's script thread. Errors: TypeError ids mapped from expat's codes (1085,
// 1088, 1090, 1091, 1097, 1104), 1083 and 1084 from the handlers, MemoryError 1000 when expat runs
// out of memory or the text is longer than expat takes.
#include "fx/as3/classes/XML.h"

#include <array>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

struct XML_ParserStruct;

namespace Lodestone::Fx::AS3
{

class XMLParser
{
public:
    // Event kinds the handlers record.
    enum : uint32_t
    {
        Event_End = 0,
        Event_Element = 1,
        Event_Text = 2,
        Event_Comment = 3,
        Event_Declaration = 4,
        Event_ProcInstr = 7,
    };

    // Handlers for comments and instructions only as the settings keep them.
    explicit XMLParser(VM& vm);
    ~XMLParser();
    XMLParser(const XMLParser&) = delete;
    XMLParser& operator=(const XMLParser&) = delete;

    // Parses text from position to its end; position advances past what was read. False when
    // nothing usable was parsed (an error is then raised unless the text was only empty of
    // elements, or, in list mode, an element was left open or the text broke before any node).
    [[nodiscard]] bool Parse(const ASString& text, uint64_t& position, bool listMode);
    // Records an event, first turning collected character data into a text node.
    void SetEvent(uint32_t kind);
    void SetState(uint32_t kind) { SetEvent(kind); }
    // Appends every top-level node to list.
    [[nodiscard]] bool AppendTopLevel(instance::XMLList& list);
    instance::XML* GetCurrent() const { return pCurrent.GetPtr(); }

private:
    static void OnElementStart(void* data, const char* name, const char** attributes);
    static void OnElementEnd(void* data, const char* name);
    static void OnCharacters(void* data, const char* text, int size);
    static void OnComment(void* data, const char* text);
    static void OnProcInstr(void* data, const char* target, const char* value);
    static void OnXmlDeclaration(void* data, const char* version, const char* encoding, int standalone);
    static void OnDoctypeStart(void* data, const char* name, const char* sysid, const char* pubid,
                               int hasInternalSubset);
    static void OnDoctypeEnd(void* data);
    static void OnDefault(void* data, const char* text, int size);

    void ElementStart(const char* name, const char** attributes);
    void ElementEnd(const char* name);
    // After the root element has closed (it stays current): a comment or instruction there belongs
    // to no element and is dropped. List mode stops at the root's end tag instead.
    bool InEpilog() const { return pCurrent && pCurrent->IsElement() && OpenStack.empty(); }
    // Suspends the parse after the current event; the driver continues from its end.
    void EndFragment();
    // Stops expat for good after an error raised here.
    void Abort(int32_t id);
    // A node made while no element is current joins the top level and becomes current.
    void Place(instance::XML& node);
    // The declaration of a prefix (or URI) in scope of the current node. While elements are open
    // the parser's own stack of their declarations answers, so deep nesting costs no walk up.
    Namespace* FindInScope(const ASString& prefix);
    Namespace* FindURIInScope(const ASString& uri);
    // The interned string of a name or short value: names repeat through a document, and a compare
    // against the last one of the same hash is cheaper than the string table's look-up.
    ASString Intern(const char* text, size_t size);

    const char Separator = ':';
    uint32_t LastEvent = Event_End;
    VM& Vm;
    XML_ParserStruct* Parser = nullptr;
    // The heap expat took its memory from before this parser: back in place when it ends.
    MemoryHeap* OuterHeap;
    SPtr<instance::XML> pCurrent;
    XMLNodeArray TopLevel;
    std::vector<char> PendingText;
    std::vector<uint32_t> OpenStack;
    // The declarations of the open elements, outermost first; the ranges of those that declare
    // any; per open element whether it has a range.
    std::vector<Namespace*> Scope;
    std::vector<std::pair<size_t, size_t>> ScopeRanges;
    std::vector<bool> OpenDeclares;
    bool Stopped = false;
    bool ListMode = false;
    // Where a list fragment's first top-level element or comment ended, once it has.
    std::optional<uint64_t> FragmentEnd;
    static constexpr size_t InternSlots = 256;
    static constexpr size_t InternMaxSize = 32;
    std::array<std::optional<ASString>, InternSlots> Interned;
};

} // namespace Lodestone::Fx::AS3
