#pragma once
// Turns a parse into a document tree: elements with interned names and attributes, consecutive
// character events joined into one text node, namespace prefixes resolved against the declarations
// in scope, and optionally white-space-only text removed.
//
// Comments, processing instructions, the document type and references to internal entities leave no
// trace; character references and CDATA content are text.
// Errors: an Error event sets the error flag (FatalError does not); the tree read up to the failure
// stays in the document.
// Threading: one parse at a time, on the script thread; the count is locked.
#include "fx/load/XMLSupport.h"
#include "fx/xml/DOM.h"
#include "fx/xml/XMLParser.h"
#include "kernel/StringBuffer.h"

namespace Lodestone::Fx::XML
{

class DOMBuilder : public RefCountImpl, public ParseEventHandler
{
public:
    DOMBuilder(Support* support, bool ignoreWhite);
    ~DOMBuilder() override;

    // Parses data through the support state into a new document (stored in *document with a
    // reference). A null context is made here; the call consumes the context reference it is given.
    void ParseInto(Ptr<DocumentNode>* document, const char* data, uint64_t length, Ptr<DOMContext> context);
    bool HasError() const { return ErrorFlag; }
    uint64_t GetInputLength() const { return InputLength; }
    int64_t GetByteIndex() const { return ByteIndex; }

    // Removes every white-space-only text node below root (an empty text counts as white space).
    static void RemoveWhiteSpaceText(ElementNode* root);

    void StartDocument() override;
    void EndDocument() override;
    void StartElement(const TextView& prefix, const TextView& localName, const ParseAttribute* attributes,
                      uint64_t attributeCount) override;
    void EndElement(const TextView& prefix, const TextView& localName) override;
    void DeclareNamespace(const TextView& prefix, const TextView& uri) override;
    void Characters(const TextView& text) override;
    void IgnorableText(const TextView& text) override;
    void DefaultText(const TextView& text) override;
    void SetLocator(const ParseLocator* locator) override;
    void Comment(const TextView& text) override;
    void Warning(const TextView& text) override;
    void Error(const TextView& message) override;
    void FatalError(const TextView& message) override;

private:
    struct ScopedDecl
    {
        Ptr<NamespaceDecl> pDecl;
        ElementNode* pElement; // the declaring element; null until its element starts
    };
    void NoteEvent();
    DOMString* Intern(const TextView& text);
    void FlushText();

    Ptr<Support> pSupport;
    Ptr<TextNode> pPendingText;
    StringBuffer TextBuffer;
    const ParseLocator* pLocator = nullptr;
    Array<Ptr<ElementNode>> Elements;
    Array<ScopedDecl> PrefixedDecls;
    Array<ScopedDecl> DefaultDecls;
    Ptr<DocumentNode> pDocument;
    Ptr<DOMContext> pContext;
    bool IgnoreWhite;
    bool ErrorFlag = false;
    uint64_t InputLength = 0;
    int64_t ByteIndex = 0;
};

} // namespace Lodestone::Fx::XML
