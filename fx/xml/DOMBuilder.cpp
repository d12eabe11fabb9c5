/*
 * Receives the events of one parse and grows a document tree from them. ParseInto prepares the
 * context and the document, lets the support state drive the event methods, then clears the
 * working state and hands the document over. A stack of open elements, with the document at the
 * bottom, decides where new nodes go. Text is collected until an element starts or ends or the
 * document ends, and namespace declarations wait in two lists until their element starts and leave
 * them when it closes.
 */
#include "fx/xml/DOMBuilder.h"

#include "kernel/CharClass.h"
#include "kernel/UTF8Util.h"

#include <cstring>

namespace Lodestone::Fx::XML
{

DOMBuilder::DOMBuilder(Support* support, bool ignoreWhite) : pSupport(support), IgnoreWhite(ignoreWhite) {}

DOMBuilder::~DOMBuilder() = default;

void DOMBuilder::ParseInto(Ptr<DocumentNode>* document, const char* data, uint64_t length,
                           Ptr<DOMContext> context)
{
    ErrorFlag = false;
    InputLength = 0;
    ByteIndex = 0;
    // A context made here has no owner to cache it; once the call is over, the document's nodes
    // keep it alive.
    if (!context) context.Adopt(new DOMContext());
    if (!context)
    {
        ErrorFlag = true;
        document->Clear();
        return;
    }
    pContext = context;
    pDocument.Adopt(context->CreateDocument());
    // A missing support state counts as a failed parse, but the empty document is still returned.
    if (pDocument && !(pSupport && pSupport->ParseString(data, length, this))) ErrorFlag = true;
    if (!pDocument) ErrorFlag = true;
    // Whatever the parse left open is dropped; the tree keeps what was read.
    pPendingText.Clear();
    TextBuffer.Clear();
    Elements.Resize(0);
    // Declarations hold strings without holding the context, and their element pointers are not
    // counted, so neither list may keep entries beyond this call.
    PrefixedDecls.Resize(0);
    DefaultDecls.Resize(0);
    pLocator = nullptr;
    *document = std::move(pDocument);
    // Runs on the finished tree, after a failed parse too.
    if (IgnoreWhite && *document) RemoveWhiteSpaceText(document->GetPtr());
    pContext.Clear();
}

void DOMBuilder::NoteEvent()
{
    // The index stays at the last event reported, which after a failure tells how far the parse
    // got.
    if (pLocator) ByteIndex = pLocator->ByteIndex;
}

DOMString* DOMBuilder::Intern(const TextView& text)
{
    // The result carries a reference, so callers take it with Adopt.
    return pContext->CreateString(text.pText, text.Length);
}

void DOMBuilder::FlushText()
{
    if (!pPendingText) return;
    // The innermost open element takes its own reference to the text. With no element open, the
    // node is freed when pPendingText is cleared below.
    if (Elements.GetSize()) Elements.Back()->AppendChild(pPendingText.GetPtr());
    DOMStringPtr text;
    text.Adopt(pContext->CreateString(TextBuffer.ToCStr(), TextBuffer.GetSize()));
    // If the text cannot be interned, the node keeps the empty value it was made with.
    if (text) pPendingText->SetValue(text.GetPtr());
    TextBuffer.Clear();
    pPendingText.Clear();
}

void DOMBuilder::SetLocator(const ParseLocator* locator)
{
    pLocator = locator;
    NoteEvent();
}

void DOMBuilder::StartDocument()
{
    NoteEvent();
    // With the document at the bottom of the stack, the root element is appended like any other
    // child.
    if (pDocument) Elements.PushBack(Ptr<ElementNode>(pDocument.GetPtr()));
    if (pLocator) InputLength = pLocator->InputLength;
}

void DOMBuilder::EndDocument()
{
    NoteEvent();
    // Must come before the stack is emptied, because the text is attached to its top element.
    FlushText();
    Elements.Resize(0);
    if (!pDocument || !pLocator) return;
    DOMStringPtr version, encoding;
    version.Adopt(Intern(pLocator->Version));
    encoding.Adopt(Intern(pLocator->Encoding));
    // A negative value means the document did not declare it and is stored as 255; 0 and 1 pass
    // unchanged.
    const uint8_t standalone =
        pLocator->Standalone < 0 ? uint8_t(DocumentNode::Standalone_NotDeclared) : uint8_t(pLocator->Standalone);
    pDocument->SetDeclaration(version.GetPtr(), encoding.GetPtr(), standalone);
}

void DOMBuilder::DeclareNamespace(const TextView& prefix, const TextView& uri)
{
    NoteEvent();
    DOMStringPtr p, u;
    p.Adopt(Intern(prefix));
    u.Adopt(Intern(uri));
    Ptr<NamespaceDecl> decl;
    decl.Adopt(pContext->CreateNamespaceDecl(p.GetPtr(), u.GetPtr()));
    // Declarations arrive before their element, so the entry is stored with a null element that
    // StartElement fills in.
    if (!decl) return;
    (prefix.IsEmpty() ? DefaultDecls : PrefixedDecls).PushBack({decl, nullptr});
}

void DOMBuilder::StartElement(const TextView& prefix, const TextView& localName,
                              const ParseAttribute* attributes, uint64_t attributeCount)
{
    NoteEvent();
    // Attaches earlier text to the parent first, so it stays ahead of this element among the
    // siblings.
    FlushText();
    DOMStringPtr name;
    name.Adopt(Intern(localName));
    Ptr<ElementNode> element;
    element.Adopt(pContext->CreateElement(name.GetPtr()));
    if (!element) return;
    for (uint64_t i = 0; i < attributeCount; ++i)
    {
        DOMStringPtr n, v;
        // Attribute names are stored whole; only the element's own prefix is resolved below.
        n.Adopt(Intern(attributes[i].Name));
        v.Adopt(Intern(attributes[i].Value));
        element->AppendAttribute(pContext->CreateAttribute(n.GetPtr(), v.GetPtr()));
    }
    // Declarations reported just before this element belong to it.
    for (uint64_t i = PrefixedDecls.GetSize(); i-- > 0 && !PrefixedDecls[i].pElement;)
        PrefixedDecls[i].pElement = element.GetPtr();
    // One test is enough, since XML allows an element a single default declaration.
    if (DefaultDecls.GetSize() && !DefaultDecls.Back().pElement) DefaultDecls.Back().pElement = element.GetPtr();

    if (!prefix.IsEmpty())
    {
        const NamespaceDecl* found = nullptr;
        // Searching from the newest entry lets inner declarations hide outer ones. If an outer
        // element binds p to u1 and an inner one binds p to u2, p:x inside the inner element gets
        // u2, and u1 applies again after it closes.
        for (uint64_t i = PrefixedDecls.GetSize(); i-- > 0 && !found;)
        {
            const DOMString* p = PrefixedDecls[i].pDecl->GetPrefix();
            if (p->GetLength() == prefix.Length && std::memcmp(p->GetText(), prefix.pText, prefix.Length) == 0)
                found = PrefixedDecls[i].pDecl.GetPtr();
        }
        if (found)
        {
            element->SetPrefix(found->GetPrefix());
            element->SetNamespaceURI(found->GetURI());
        }
        else
        {
            // An undeclared prefix is kept on the element, while the namespace URI stays empty.
            DOMStringPtr p;
            p.Adopt(Intern(prefix));
            element->SetPrefix(p.GetPtr());
        }
    }
    else if (DefaultDecls.GetSize())
    {
        element->SetPrefix(DefaultDecls.Back().pDecl->GetPrefix());
        element->SetNamespaceURI(DefaultDecls.Back().pDecl->GetURI());
    }
    if (Elements.GetSize()) Elements.Back()->AppendChild(element.GetPtr());
    Elements.PushBack(element);
}

void DOMBuilder::EndElement(const TextView&, const TextView&)
{
    NoteEvent();
    // The text belongs to the closing element, so it is attached before that element leaves the
    // stack.
    FlushText();
    if (!Elements.GetSize()) return;
    ElementNode* closing = Elements.Back().GetPtr();
    // Nested elements have already removed their declarations, so those of the closing element are
    // at the end of the list.
    while (PrefixedDecls.GetSize() && PrefixedDecls.Back().pElement == closing)
        PrefixedDecls.RemoveAt(PrefixedDecls.GetSize() - 1);
    if (DefaultDecls.GetSize() && DefaultDecls.Back().pElement == closing)
        DefaultDecls.RemoveAt(DefaultDecls.GetSize() - 1);
    Elements.RemoveAt(Elements.GetSize() - 1);
}

void DOMBuilder::Characters(const TextView& text)
{
    NoteEvent();
    // The first piece makes the node and later ones only extend the buffer. Comments do not flush,
    // so "a", a comment and "b" become one text "ab".
    if (!pPendingText)
    {
        DOMStringPtr empty;
        empty.Adopt(pContext->EmptyString());
        pPendingText.Adopt(pContext->CreateTextNode(empty.GetPtr()));
        if (!pPendingText) return;
    }
    TextBuffer.AppendString(text.pText, intptr_t(text.Length));
}

void DOMBuilder::Error(const TextView&)
{
    NoteEvent();
    ErrorFlag = true;
}

void DOMBuilder::Warning(const TextView&)
{
    NoteEvent();
    // A warning marks the parse as failed just as an error does.
    ErrorFlag = true;
}

void DOMBuilder::IgnorableText(const TextView&)
{
    NoteEvent();
}

void DOMBuilder::DefaultText(const TextView&)
{
    NoteEvent();
}

void DOMBuilder::Comment(const TextView&)
{
    NoteEvent();
}

void DOMBuilder::FatalError(const TextView&)
{
    // The flag is not set here; ParseInto sets it when the parse returns false.
    NoteEvent();
}

namespace
{
bool IsWhiteSpaceText(const DOMString* text)
{
    if (!text) return true;
    const char* p = text->GetText();
    const char* end = p + text->GetLength();
    while (p < end)
    {
        const uint32_t c = UTF8Util::DecodeNextChar(&p, end);
        // Values above 0xFFFF are refused before the cast, which would cut 0x10020 down to 0x0020,
        // a space.
        if (c == 0 || c > 0xFFFF || !CharClass::IsWhiteSpace(char16_t(c))) return false;
    }
    return true;
}
} // namespace

void DOMBuilder::RemoveWhiteSpaceText(ElementNode* root)
{
    ArrayNoShrink<ElementNode*> work;
    // Among root's own children only elements are queued; texts directly under root are not
    // examined.
    for (Node* c = root->GetFirstChild(); c; c = c->GetNextSibling())
        if (c->GetType() == Node::Type_Element) work.PushBack(static_cast<ElementNode*>(c));
    while (work.GetSize())
    {
        ElementNode* e = work.Back();
        work.Resize(work.GetSize() - 1);
        Node* c = e->GetFirstChild();
        while (c)
        {
            // Read before RemoveChild, which clears the node's links and may free it.
            Node* next = c->GetNextSibling();
            if (c->GetType() == Node::Type_Element)
                work.PushBack(static_cast<ElementNode*>(c));
            else if (IsWhiteSpaceText(c->GetValue()))
                e->RemoveChild(c);
            c = next;
        }
    }
}

} // namespace Lodestone::Fx::XML
