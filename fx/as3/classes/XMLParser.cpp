// The XML parser state over expat, the parse driver with its error map, and the XML class's
// construction from any value.
#include "fx/as3/classes/XMLParser.h"

#include "kernel/MemoryHeap.h"

#include <expat.h>

#include <climits>
#include <cstring>

namespace Lodestone::Fx::AS3
{

namespace
{

// Expat's memory comes from the heap of the machine whose parser runs on this thread (the movie's, so
// the movie's limit holds), and a refused block is its out-of-memory error. Expat's allocation calls
// carry no context: the parser names the heap for its lifetime, parsers nesting on the stack.
thread_local MemoryHeap* ExpatHeap = nullptr;

// With no heap named on this thread, the block comes from the global allocator instead.
void* ExpatAlloc(size_t size)
{
    return ExpatHeap ? ExpatHeap->Alloc(size) : Memory::Alloc(size);
}

// A null block is a first allocation, so it goes through ExpatAlloc and still lands on the named
// heap; an existing block is resized by its address alone, whatever heap is named at that moment.
void* ExpatRealloc(void* p, size_t size)
{
    return p ? Memory::Realloc(p, size) : ExpatAlloc(size);
}

void ExpatFree(void* p)
{
    if (p) Memory::Free(p);
}

const XML_Memory_Handling_Suite ExpatMemory = {ExpatAlloc, ExpatRealloc, ExpatFree};

// Both attribute loops of ElementStart use this one test, so the number counted for the
// reservation in the first loop matches the number of attributes stored by the second.
bool StartsWithXmlns(const char* name, size_t size)
{
    return size >= 5 && std::memcmp(name, "xmlns", 5) == 0;
}

} // namespace

// A failed creation leaves Parser null and raises nothing here; Parse turns it into the memory
// error.
XMLParser::XMLParser(VM& vm) : Vm(vm), OuterHeap(ExpatHeap)
{
    // This has to come before the parser is created, since expat already takes its first blocks
    // through the suite during creation.
    ExpatHeap = vm.GetHeap();
    Parser = XML_ParserCreate_MM(nullptr, &ExpatMemory, nullptr);
    if (!Parser) return;
    const XMLSettings& settings = Classes::GetXMLSettings(vm);
    XML_SetUserData(Parser, this);
    XML_SetElementHandler(Parser, OnElementStart, OnElementEnd);
    XML_SetCharacterDataHandler(Parser, OnCharacters);
    XML_SetXmlDeclHandler(Parser, OnXmlDeclaration);
    XML_SetDoctypeDeclHandler(Parser, OnDoctypeStart, OnDoctypeEnd);
    XML_SetDefaultHandler(Parser, OnDefault);
    // With no handler set, expat passes the raw markup of a comment or instruction to OnDefault,
    // which recognises it by its first bytes.
    if (!settings.IgnoreComments) XML_SetCommentHandler(Parser, OnComment);
    if (!settings.IgnoreProcessingInstructions) XML_SetProcessingInstructionHandler(Parser, OnProcInstr);
}

// The expat parser is freed before the outer heap is named again. Nested parsers must end in
// reverse order of their making, or a wrong heap would stay named for the thread.
XMLParser::~XMLParser()
{
    if (Parser) XML_ParserFree(Parser);
    ExpatHeap = OuterHeap;
}

void XMLParser::SetEvent(uint32_t kind)
{
    // Expat may deliver one run of text in several calls. As long as the kind stays Event_Text
    // nothing is flushed, so "a&amp;b" ends up as the single node "a&b".
    if (kind == LastEvent) return;
    if (LastEvent == Event_Text)
    {
        StringManager& sm = Vm.GetStringManager();
        const bool trim = Classes::GetXMLSettings(Vm).IgnoreWhitespace;
        const char* begin = PendingText.data();
        const char* end = begin + PendingText.size();
        // ASCII white space is cut from the bytes before the string is made; the full trim runs
        // only when a multi-byte character is left at either end.
        auto asciiSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
        // With trimming on, "  hi\n" becomes "hi", and text made of white space alone shrinks to
        // nothing and gives no node below. With trimming off, such text is kept as a node.
        if (trim)
        {
            while (begin < end && asciiSpace(*begin))
                ++begin;
            while (end > begin && asciiSpace(end[-1]))
                --end;
        }
        ASString text = sm.CreateStringN(begin, size_t(end - begin));
        PendingText.clear();
        if (trim && begin < end && (uint8_t(*begin) >= 0x80 || uint8_t(end[-1]) >= 0x80))
            text = Classes::TrimXMLWhitespace(Vm, text);
        if (text.GetSize() != 0)
        {
            // Text inside an element becomes its child and the element stays current. Without a
            // current element the node goes to the top level through Place.
            instance::XMLElement* e = pCurrent ? pCurrent->AsElement() : nullptr;
            SPtr<instance::XML> node = instance::XMLText::Create(Vm, text, e);
            if (node)
            {
                if (e)
                    e->AddChild(*node);
                else
                    Place(*node);
            }
        }
    }
    LastEvent = kind;
}

// The current node may thus be a comment, instruction or text. The handlers ask for it as an
// element before they use it as a parent, so the next top-level node becomes its sibling, not its
// child.
void XMLParser::Place(instance::XML& node)
{
    if (!TopLevel.PushBack(SPtr<instance::XML>(&node))) Classes::ThrowMemoryError(Vm);
    pCurrent = &node;
}

// On failure the nodes appended so far remain in the list, so the caller has to discard it.
bool XMLParser::AppendTopLevel(instance::XMLList& list)
{
    for (const SPtr<instance::XML>& node : TopLevel)
        if (!list.Append(*node))
        {
            Classes::ThrowMemoryError(Vm);
            return false;
        }
    return true;
}

// The non-resumable stop makes XML_Parse fail with XML_ERROR_ABORTED, for which Parse raises
// nothing further, so the error raised here is the one the script sees. Stopped is needed as well,
// because expat can still deliver a few events after XML_StopParser.
void XMLParser::Abort(int32_t id)
{
    Classes::ThrowTypeError(Vm, id);
    Stopped = true;
    XML_StopParser(Parser, XML_FALSE);
}

// Ranges are searched from the innermost out, so a redeclared prefix hides the outer one: in <a
// xmlns:p="1"><b xmlns:p="2"> the ranges are (0,1) and (1,2), and p inside b finds Scope[1].
// Prefixes are compared by string node rather than by bytes, which relies on equal strings sharing
// one node.
Namespace* XMLParser::FindInScope(const ASString& prefix)
{
    if (OpenDeclares.empty()) return pCurrent ? pCurrent->FindNamespaceByPrefix(prefix, nullptr) : nullptr;
    for (size_t r = ScopeRanges.size(); r-- > 0;)
        for (size_t i = ScopeRanges[r].first; i < ScopeRanges[r].second; ++i)
            if (Scope[i]->GetPrefix().GetStringNode() == prefix.GetNode()) return Scope[i];
    // The xml prefix is bound without any declaration, so it is answered only after the declared
    // ones have been searched.
    if (prefix.GetSize() == 3 && std::memcmp(prefix.ToCStr(), "xml", 3) == 0) return &Vm.GetXMLNamespace();
    return nullptr;
}

// Same search order as FindInScope, but the URI is compared by value, and the first declaration of
// the innermost range that matches wins.
Namespace* XMLParser::FindURIInScope(const ASString& uri)
{
    if (OpenDeclares.empty()) return pCurrent ? pCurrent->FindNamespaceByURI(uri, nullptr) : nullptr;
    for (size_t r = ScopeRanges.size(); r-- > 0;)
        for (size_t i = ScopeRanges[r].first; i < ScopeRanges[r].second; ++i)
            if (Scope[i]->GetUri() == uri) return Scope[i];
    if (uri == Vm.GetXMLNamespace().GetUri()) return &Vm.GetXMLNamespace();
    return nullptr;
}

ASString XMLParser::Intern(const char* text, size_t size)
{
    // Long strings bypass the cache, so a long attribute value can't push a frequently used name
    // out of its slot.
    if (size > InternMaxSize) return Vm.GetStringManager().CreateStringN(text, size);
    uint32_t hash = 2166136261u;
    for (size_t i = 0; i < size; ++i)
        hash = (hash ^ uint8_t(text[i])) * 16777619u;
    // The mask picks a slot correctly only while InternSlots is a power of two. Each slot holds
    // one string, and a different string with the same slot simply replaces it.
    std::optional<ASString>& slot = Interned[(hash ^ (hash >> 16)) & (InternSlots - 1)];
    // The hash only chooses the slot; size and bytes decide, so a collision can't return the wrong
    // string.
    if (slot && slot->GetSize() == size && std::memcmp(slot->ToCStr(), text, size) == 0) return *slot;
    slot = Vm.GetStringManager().CreateStringN(text, size);
    return *slot;
}

void XMLParser::ElementStart(const char* name, const char** attributes)
{
    // Text collected before this tag is flushed first, while the parent is still current, so it
    // becomes the parent's child and precedes the new element.
    SetEvent(Event_Element);
    OpenStack.push_back(Event_Element);
    StringManager& sm = Vm.GetStringManager();
    instance::XMLElement* parent = pCurrent ? pCurrent->AsElement() : nullptr;

    // Declarations first: they may bind the element's own prefix.
    XMLNamespaceArray local;
    uint64_t plain = 0;
    for (const char** a = attributes; *a; a += 2)
    {
        const char* attr = a[0];
        const size_t size = std::strlen(attr);
        // A name that starts with the separator has an empty prefix, as in <a :b="1">, and is
        // refused with 1084. The element's own name gets the same check below.
        if (size > 0 && attr[0] == Separator)
        {
            Abort(1084);
            return;
        }
        if (!StartsWithXmlns(attr, size))
            ++plain;
        else if (size > 4)
        {
            // "xmlns:p" is cut after its sixth byte and declares the prefix "p"; a bare "xmlns"
            // declares the empty prefix, which is the default for unprefixed elements.
            const ASString prefix =
                size > 5 && attr[5] == Separator ? Intern(attr + 6, size - 6) : sm.CreateEmptyString();
            SPtr<Namespace> ns =
                Namespace::Make(Vm, NS_Public, sm.CreateString(a[1]), Value::ConstructString(prefix));
            if (!ns || !local.PushBack(ns))
            {
                Classes::ThrowMemoryError(Vm);
                Stopped = true;
                XML_StopParser(Parser, XML_FALSE);
                return;
            }
        }
    }
    if (name[0] == Separator)
    {
        Abort(1084);
        return;
    }
    const size_t nameSize = std::strlen(name);
    // The name is split at its first separator: "a:b" gives prefix "a" and local name "b", while a
    // name without one gets the empty prefix.
    const char* colon = static_cast<const char*>(std::memchr(name, Separator, nameSize));
    const ASString prefix = colon ? Intern(name, size_t(colon - name)) : sm.CreateEmptyString();
    const ASString localName =
        colon ? Intern(colon + 1, nameSize - size_t(colon + 1 - name)) : Intern(name, nameSize);

    // The namespace is looked for in order: the element's own declarations, those of the open
    // ancestors, the machine's default XML namespace, then the public one. The last two serve
    // unprefixed names only.
    Namespace* ns = nullptr;
    for (const SPtr<Namespace>& d : local)
        if (d->GetPrefix().GetStringNode() == prefix.GetNode())
        {
            ns = d.GetPtr();
            break;
        }
    // The element's own declarations are not in Scope yet and pCurrent is still the parent, so
    // this sees the ancestors only.
    if (!ns && pCurrent) ns = FindInScope(prefix);
    // An unbound prefix on an element ends the parse, unlike one on an attribute. An unprefixed
    // name without a default declaration goes on to the fallbacks.
    if (!ns && prefix.GetSize() != 0)
    {
        Abort(1083);
        return;
    }
    if (!ns)
        if (Namespace* defaultNs = Vm.GetDefaultXMLNamespace())
        {
            // A declaration with the same URI, on this element or in scope, is preferred to the
            // default's own object, so the element shares the namespace the document declares.
            for (const SPtr<Namespace>& d : local)
                if (d->GetUri() == defaultNs->GetUri())
                {
                    ns = d.GetPtr();
                    break;
                }
            if (!ns && pCurrent) ns = FindURIInScope(defaultNs->GetUri());
            if (!ns) ns = defaultNs;
        }
    if (!ns) ns = &Vm.GetPublicNamespace();

    SPtr<instance::XMLElement> element = instance::XMLElement::Create(Vm, *ns, localName, parent);
    if (!element)
    {
        Stopped = true;
        XML_StopParser(Parser, XML_FALSE);
        return;
    }
    if (parent)
        parent->AddChild(*element);
    else if (!TopLevel.PushBack(SPtr<instance::XML>(element.GetPtr())))
        Classes::ThrowMemoryError(Vm);
    // An entry is pushed even for an element that declares nothing, because ElementEnd pops one
    // for each element it closes.
    OpenDeclares.push_back(local.GetSize() != 0);
    // The half-open range is taken before the declarations are added: with three entries in Scope
    // and two new ones it is (3, 5).
    if (local.GetSize() != 0) ScopeRanges.emplace_back(Scope.size(), Scope.size() + local.GetSize());
    for (const SPtr<Namespace>& d : local)
    {
        // Scope keeps bare pointers. The reference stored in the element's declaration list is
        // what keeps each namespace alive while the element is open.
        if (!element->GetNamespaceDeclarations().PushBack(d)) Classes::ThrowMemoryError(Vm);
        Scope.push_back(d.GetPtr());
    }

    // One block for the attributes rather than growth step by step.
    if (plain > 1 && !element->GetAttributes().Reserve(plain))
    {
        Classes::ThrowMemoryError(Vm);
        Stopped = true;
        XML_StopParser(Parser, XML_FALSE);
        return;
    }
    // This pass runs once the declarations are in Scope, so an attribute may use a prefix declared
    // after it in the same tag, as in <e p:x="1" xmlns:p="u">.
    for (const char** a = attributes; *a; a += 2)
    {
        const char* attr = a[0];
        const size_t size = std::strlen(attr);
        if (StartsWithXmlns(attr, size)) continue;
        const char* sep = static_cast<const char*>(std::memchr(attr, Separator, size));
        Namespace* attrNs = nullptr;
        if (sep) attrNs = FindInScope(Intern(attr, size_t(sep - attr)));
        // An unbound attribute prefix is no error: the attribute stays public.
        if (!attrNs) attrNs = &Vm.GetPublicNamespace();
        const ASString attrName = sep ? Intern(sep + 1, size - size_t(sep + 1 - attr)) : Intern(attr, size);
        SPtr<instance::XMLAttr> made =
            Classes::MakeXMLAttr(Vm, *attrNs, attrName, Intern(a[1], std::strlen(a[1])), element.GetPtr());
        if (!made || !element->GetAttributes().PushBack(SPtr<instance::XML>(made.GetPtr())))
        {
            // Only a failed append is reported here; when the attribute itself could not be made,
            // the parse just stops.
            if (made) Classes::ThrowMemoryError(Vm);
            Stopped = true;
            XML_StopParser(Parser, XML_FALSE);
            return;
        }
    }
    pCurrent = element.GetPtr();
    // Some failures above, such as adding to the top level or to the declaration list, raise an
    // error without returning. This check stops the parse for them.
    if (Vm.IsException())
    {
        Stopped = true;
        XML_StopParser(Parser, XML_FALSE);
    }
}

void XMLParser::ElementEnd(const char* name)
{
    // The text before the end tag is flushed while the closing element is still current, so it
    // lands inside that element.
    SetEvent(Event_Element);
    if (!OpenStack.empty()) OpenStack.pop_back();
    if (!OpenDeclares.empty())
    {
        if (OpenDeclares.back())
        {
            // Cutting Scope back to the start of the last range drops exactly the closing
            // element's declarations. It is done only when the element has a range, or an
            // ancestor's would be lost.
            Scope.resize(ScopeRanges.back().first);
            ScopeRanges.pop_back();
        }
        OpenDeclares.pop_back();
    }
    const char* colon = std::strchr(name, Separator);
    const char* local = colon ? colon + 1 : name;
    const size_t localSize = std::strlen(local);
    // Normally this takes one step: at </b> in <a><b></b></a> the current node moves from b to a.
    // A root has no parent, so the loop is not entered and the root stays current for GetCurrent
    // and InEpilog.
    while (pCurrent && pCurrent->GetParent())
    {
        // This reference holds the node while pCurrent moves to the parent and the node's name is
        // still being compared.
        const SPtr<instance::XML> left = pCurrent;
        pCurrent = left->GetParent();
        const ASString& text = left->GetText();
        if (text.GetSize() == localSize && std::memcmp(text.ToCStr(), local, localSize) == 0) break;
    }
    // A list fragment ends with its first top-level element: what follows is read as the next
    // fragment (text between elements included), not as junk of this one.
    if (ListMode && OpenStack.empty()) EndFragment();
}

void XMLParser::EndFragment()
{
    // The index is where the current event starts and the count its length, so their sum is where
    // it ends, relative to the position Parse began at. For "<a>x</a>" the end tag starts at 4 and
    // is 4 bytes long, giving 8.
    const XML_Index at = XML_GetCurrentByteIndex(Parser);
    FragmentEnd = at < 0 ? 0 : uint64_t(at) + uint64_t(XML_GetCurrentByteCount(Parser));
    Stopped = true;
    // The resumable stop returns XML_STATUS_SUSPENDED without an error code, which lets Parse tell
    // a finished fragment from a broken text.
    XML_StopParser(Parser, XML_TRUE);
}

void XMLParser::OnElementStart(void* data, const char* name, const char** attributes)
{
    auto* self = static_cast<XMLParser*>(data);
    if (!self->Stopped) self->ElementStart(name, attributes);
}

void XMLParser::OnElementEnd(void* data, const char* name)
{
    auto* self = static_cast<XMLParser*>(data);
    if (!self->Stopped) self->ElementEnd(name);
}

// The bytes are not null-terminated and may be only a piece of the text, so they are gathered
// until another kind of event makes SetEvent build the node.
void XMLParser::OnCharacters(void* data, const char* text, int size)
{
    auto* self = static_cast<XMLParser*>(data);
    if (self->Stopped) return;
    self->SetEvent(Event_Text);
    self->PendingText.insert(self->PendingText.end(), text, text + size);
}

void XMLParser::OnComment(void* data, const char* text)
{
    auto* self = static_cast<XMLParser*>(data);
    if (self->Stopped) return;
    // A kept comment splits the text around it: "a<!--c-->b" gives three nodes. A dropped one
    // never gets here, so the text runs on as "ab".
    self->SetEvent(Event_Comment);
    VM& vm = self->Vm;
    if (self->InEpilog()) return;
    instance::XMLElement* e = self->pCurrent ? self->pCurrent->AsElement() : nullptr;
    SPtr<instance::XML> node = Classes::MakeXMLComment(vm, vm.GetStringManager().CreateString(text), e);
    if (!node) return;
    if (e)
        e->AddChild(*node);
    else
        self->Place(*node);
    // Outside any element a comment is a list fragment of its own, as an element is.
    if (self->ListMode && self->OpenStack.empty()) self->EndFragment();
}

void XMLParser::OnProcInstr(void* data, const char* target, const char* value)
{
    auto* self = static_cast<XMLParser*>(data);
    if (self->Stopped) return;
    self->SetEvent(Event_ProcInstr);
    VM& vm = self->Vm;
    StringManager& sm = vm.GetStringManager();
    if (self->InEpilog()) return;
    instance::XMLElement* e = self->pCurrent ? self->pCurrent->AsElement() : nullptr;
    SPtr<instance::XML> node =
        Classes::MakeXMLProcInstr(vm, sm.CreateString(target), sm.CreateString(value), e);
    if (!node) return;
    if (e)
    {
        e->AddChild(*node);
        return;
    }
    // Outside any element the instruction becomes current and the parse is suspended. FragmentEnd
    // stays unset, so Parse recognises this stop by the kind of the current node and finds the end
    // itself.
    self->Place(*node);
    self->Stopped = true;
    XML_StopParser(self->Parser, XML_TRUE);
}

void XMLParser::OnXmlDeclaration(void* data, const char*, const char*, int)
{
    auto* self = static_cast<XMLParser*>(data);
    if (!self->Stopped) self->SetEvent(Event_Declaration);
}

// The value pushed differs from Event_Element, so an error inside a doctype is not taken for an
// unclosed element. The stack is also not empty meanwhile, so comments in the doctype don't end a
// list fragment.
void XMLParser::OnDoctypeStart(void* data, const char*, const char*, const char*, int)
{
    auto* self = static_cast<XMLParser*>(data);
    if (!self->Stopped) self->OpenStack.push_back(6);
}

void XMLParser::OnDoctypeEnd(void* data)
{
    auto* self = static_cast<XMLParser*>(data);
    if (!self->Stopped && !self->OpenStack.empty()) self->OpenStack.pop_back();
}

void XMLParser::OnDefault(void* data, const char* text, int size)
{
    // A comment or instruction the settings drop still ends a list fragment at the top level.
    auto* self = static_cast<XMLParser*>(data);
    if (self->Stopped || !self->ListMode || !self->OpenStack.empty() || size < 2 || text[0] != '<') return;
    if (text[1] == '?' || (size >= 4 && std::memcmp(text, "<!--", 4) == 0)) self->EndFragment();
}

bool XMLParser::Parse(const ASString& text, uint64_t& position, bool listMode)
{
    const uint64_t length = text.GetSize();
    if (position > length) position = length;
    const uint64_t size = length - position;
    // Expat counts in int; the machine's own allocation failure is reported the same way.
    if (!Parser || size > uint64_t(INT_MAX))
    {
        Classes::ThrowMemoryError(Vm);
        return false;
    }
    // The handlers read this during XML_Parse, so it must be set first.
    ListMode = listMode;
    const char* start = text.ToCStr() + position;
    const XML_Status status = XML_Parse(Parser, start, int(size), XML_TRUE);
    auto advance = [&]
    {
        // Expat's index after an error may lie anywhere: keep the position inside the text.
        const XML_Index index = XML_GetCurrentByteIndex(Parser);
        const uint64_t moved = index < 0 ? 0 : uint64_t(index) > size ? size : uint64_t(index);
        position += moved;
    };
    if (status == XML_STATUS_OK)
    {
        advance();
        // Flushing the last text can itself raise an error, so the exception is checked only
        // afterwards.
        SetEvent(Event_End);
        return !Vm.IsException();
    }
    const XML_Error code = XML_GetErrorCode(Parser);
    const uint32_t top = OpenStack.empty() ? 0 : OpenStack.back();
    // The root stays current after it closes, so pCurrent alone doesn't show an open element; the
    // top of OpenStack does.
    const bool elementOpen = pCurrent && top == Event_Element;
    int32_t id = 0;
    bool result = false;
    bool move = false;
    switch (code)
    {
    case XML_ERROR_NONE:
        // The offset counts from where this call began, so it is added to position, and the caller
        // can start the next fragment there.
        if (status == XML_STATUS_SUSPENDED && FragmentEnd)
        {
            position += *FragmentEnd > size ? size : *FragmentEnd;
            SetEvent(Event_End);
            return !Vm.IsException();
        }
        if (status == XML_STATUS_SUSPENDED && pCurrent &&
            pCurrent->GetKind() == instance::XML::Kind_ProcInstr)
        {
            // Past the instruction's "?>", or to the end when it has none. The search starts at
            // the instruction itself: markup before it may hold "?>" too.
            const XML_Index at = XML_GetCurrentByteIndex(Parser);
            const uint64_t from = at < 0 ? 0 : uint64_t(at) > size ? size : uint64_t(at);
            const char* found = nullptr;
            // Two bytes are compared at a time, so the loop ends one byte early. For "<?a b?><c/>"
            // read from 0 the match is at 5 and position becomes 7.
            for (const char* p = start + from; p + 1 < start + size; ++p)
                if (p[0] == '?' && p[1] == '>')
                {
                    found = p;
                    break;
                }
            position = found ? position + uint64_t(found - start) + 2 : length;
            SetEvent(Event_End);
            return !Vm.IsException();
        }
        id = 1090;
        break;
    case XML_ERROR_NO_MEMORY:
        Classes::ThrowMemoryError(Vm);
        move = true;
        break;
    // Expat reports this both for an unclosed root and for a text with no element. An open element
    // raises 1085 in a document but ends a list quietly with position unchanged; with none open
    // nothing is raised, and only a document moves position.
    case XML_ERROR_NO_ELEMENTS:
        if (elementOpen)
        {
            if (!listMode) id = 1085;
        }
        else
            move = !listMode;
        break;
    case XML_ERROR_INVALID_TOKEN:
        // A document that breaks before anything was made is malformed all the same; only a list
        // fragment ends quietly there.
        if (pCurrent || !listMode)
            id = 1090;
        else
            move = true;
        break;
    case XML_ERROR_UNCLOSED_TOKEN:
        id = 1097;
        break;
    case XML_ERROR_TAG_MISMATCH:
        id = top == Event_Element ? 1085 : 1090;
        break;
    case XML_ERROR_DUPLICATE_ATTRIBUTE:
        id = 1104;
        break;
    // In list mode what was read counts as a success and position moves to the extra content. In a
    // document the id depends on whether an element is still open.
    case XML_ERROR_JUNK_AFTER_DOC_ELEMENT:
        if (listMode)
        {
            result = true;
            move = true;
        }
        else
            id = elementOpen ? 1085 : 1088;
        break;
    case XML_ERROR_UNCLOSED_CDATA_SECTION:
        id = 1091;
        break;
    // Stops made by the handlers arrive here. No further error is added, and position stays where
    // the caller had it.
    case XML_ERROR_ABORTED:
        break;
    default:
        id = 1090;
        break;
    }
    if (id != 0)
    {
        Classes::ThrowTypeError(Vm, id);
        move = true;
    }
    // Position moves before the final flush, which still turns text collected ahead of the error
    // into a node. Only the list-mode case above can return true from here.
    if (move) advance();
    SetEvent(Event_End);
    return result && !Vm.IsException();
}

namespace Classes
{

// Text that begins with markup is parsed, other primitives become text nodes, an XML node is
// copied and a list gives up its only item.
void ConstructXML(VM& vm, Value& result, unsigned argc, const Value* argv)
{
    StringManager& sm = vm.GetStringManager();
    auto emptyText = [&]
    {
        SPtr<instance::XML> node = instance::XMLText::Create(vm, sm.CreateEmptyString(), nullptr);
        if (node)
            result.SetObject(node.GetPtr());
        else
            result.SetNull();
    };
    if (argc == 0 || argv[0].IsUndefined() || argv[0].IsNull())
    {
        emptyText();
        return;
    }
    const Value& v = argv[0];
    if (v.IsObject() && !static_cast<Object*>(v.GetObject())->GetTraits().IsInstanceTraits())
    {
        ThrowTypeError(vm, 1004);
        return;
    }
    switch (v.GetKind())
    {
    case Value::kBoolean:
    case Value::kInt:
    case Value::kUInt:
    case Value::kNumber:
    {
        ASString text = sm.CreateEmptyString();
        if (!v.ToString(text)) return;
        SPtr<instance::XML> node = instance::XMLText::Create(vm, text, nullptr);
        if (node) result.SetObject(node.GetPtr());
        return;
    }
    case Value::kString:
    {
        const ASString text = v.AsString();
        const char* p = text.ToCStr();
        const char* end = p + text.GetSize();
        while (p < end)
        {
            // A character that doesn't advance the cursor ends the loop, which would otherwise
            // never finish.
            const char* next = p;
            if (!IsXMLWhitespace(text.GetNextChar(&next)) || next <= p) break;
            p = next;
        }
        if (p < end && *p == '<')
        {
            // The parser lives only in this block; its destructor gives the thread its former heap
            // back.
            XMLParser parser(vm);
            uint64_t position = 0;
            const bool parsed = parser.Parse(text, position, false);
            // A lone comment or instruction kept by the settings is the value itself.
            SPtr<instance::XMLList> top;
            // A successful parse with an element current needs no list. Otherwise a lone top-level
            // node can still be the value: "<!--c-->" with comments kept makes Parse return false
            // without an error, yet leaves one node.
            if (!vm.IsException() && !(parsed && parser.GetCurrent() && parser.GetCurrent()->IsElement()))
            {
                top = instance::XMLList::Create(vm);
                if (top && (!parser.AppendTopLevel(*top) || top->GetLength() != 1)) top = nullptr;
            }
            if (top)
                result.SetObject(top->GetItem(0));
            else if (parsed && parser.GetCurrent())
                result.SetObject(parser.GetCurrent());
            else if (!vm.IsException())
                emptyText();
            else
            {
                // The error stays raised; the value is an empty text node all the same.
                const Value pending = vm.GetExceptionValue();
                // The error is set aside while the empty node is made and then raised again, so
                // emptyText runs with no exception pending.
                vm.ClearException();
                emptyText();
                vm.SetException(pending);
            }
            return;
        }
        // Text whose first character after white space is not '<' is never parsed, so "5 < 6"
        // becomes a text node as it stands.
        SPtr<instance::XML> node = instance::XMLText::Create(
            vm, GetXMLSettings(vm).IgnoreWhitespace ? TrimXMLWhitespace(vm, text) : text, nullptr);
        if (node) result.SetObject(node.GetPtr());
        return;
    }
    default:
        break;
    }
    if (instance::XML* x = AsXML(v))
    {
        // The copy is made with no parent, so the result stands apart from the tree the argument
        // belongs to.
        SPtr<instance::XML> copy = x->DeepCopy(nullptr);
        if (copy) result.SetObject(copy.GetPtr());
        return;
    }
    if (instance::XMLList* list = AsXMLList(v))
    {
        // Unlike a single XML argument, the one item is returned itself, not copied. An empty list
        // or one with several items raises 1004.
        if (list->GetLength() == 1)
            result.SetObject(list->GetItem(0));
        else
            ThrowTypeError(vm, 1004);
        return;
    }
    emptyText();
}

} // namespace Classes

} // namespace Lodestone::Fx::AS3
