#pragma once
// A small XML document model for the script XML classes: a context that interns strings and makes
// nodes, counted element and text nodes linked into trees, attributes and namespace declarations.
//
// Ownership: an element owns its first child, every node owns its next sibling; parent, previous
// sibling and last child are plain links. Dropping the last reference to a node frees it with the
// rest of its sibling chain and its subtree, unless something else holds them. Teardown, Clone and
// the tree walks use explicit stacks, so a million siblings or very deep nesting never exhausts the
// thread's stack.
// Memory: every object comes from the heap that holds its context.
// Threading: the script thread only; counts are plain.
#include "kernel/Array.h"
#include "kernel/Hash.h"
#include "kernel/RefCount.h"

#include <cstdint>

namespace Lodestone::Fx::XML
{

class DOMStringPool;
class DOMContext;

// An interned text (zero-terminated); equal texts of one context are one record.
class DOMString
{
public:
    const char* GetText() const { return pText; }
    uint32_t GetLength() const { return Length; }
    int32_t GetRefCount() const { return RefCount; }
    void AddRef() { ++RefCount; }
    void Release();

private:
    friend class DOMStringPool;
    const char* pText;
    DOMStringPool* pPool; // the free-list link while the record is free
    uint32_t Hash;        // 24 bits
    uint32_t Length;
    int32_t RefCount;
};

class DOMStringPool
{
public:
    explicit DOMStringPool(MemoryHeap* heap);
    ~DOMStringPool();
    DOMStringPool(const DOMStringPool&) = delete;
    DOMStringPool& operator=(const DOMStringPool&) = delete;

    // With a reference added; null when the text cannot be stored.
    DOMString* Intern(const char* text, uint64_t length);
    DOMString* GetEmpty()
    {
        Empty.AddRef();
        return &Empty;
    }
    uint64_t GetCount() const { return Strings.GetSize(); }

private:
    friend class DOMString;
    struct Key
    {
        DOMString* pString;
        bool operator==(const Key& o) const;
    };
    struct KeyHash
    {
        uint64_t operator()(const Key& k) const { return k.pString->Hash; }
    };
    struct RecordPage;
    struct BlockPage;
    void Remove(DOMString* s);
    DOMString* TakeRecord();
    char* TakeBlock();
    void GiveBlock(char* block);

    MemoryHeap* pHeap;
    DOMString Empty;
    HashSet<Key, KeyHash> Strings;
    RecordPage* pRecordPages = nullptr;
    DOMString* pFreeRecords = nullptr;
    BlockPage* pBlockPages = nullptr;
    void* pFreeBlocks = nullptr;
};

// Counted pointer to an interned string.
using DOMStringPtr = Ptr<DOMString>;

class Node;
class ElementNode;
class DocumentNode;
class TextNode;
class Attribute;
class NamespaceDecl;
class NodeHolder;

// The script layer's object that caches a context; the context clears the cache when it dies.
struct DOMContextOwner
{
    DOMContext* pCachedContext = nullptr;
};

class DOMContext : public RefCountNTSImpl
{
public:
    // Allocate with new (heap): the context's objects come from the heap that holds it.
    explicit DOMContext(DOMContextOwner* owner = nullptr);
    ~DOMContext() override;

    MemoryHeap* GetHeap() const { return pHeap; }
    DOMStringPool& GetStringPool() { return Pool; }

    // Interned with a reference added (length 0 gives the empty string); null when it cannot be stored.
    DOMString* CreateString(const char* text, uint64_t length);
    DOMString* EmptyString() { return Pool.GetEmpty(); }

    // Each with one reference for the caller; null when out of memory.
    DocumentNode* CreateDocument();
    ElementNode* CreateElement(DOMString* name);
    TextNode* CreateTextNode(DOMString* text);
    Attribute* CreateAttribute(DOMString* name, DOMString* value);
    NamespaceDecl* CreateNamespaceDecl(DOMString* prefix, DOMString* uri);
    NodeHolder* CreateHolder(Node* node);

private:
    DOMContextOwner* pOwner;
    MemoryHeap* pHeap;
    DOMStringPool Pool;
};

// Per-node data of the script layer, destroyed with the node.
class NodeScriptRecord
{
public:
    virtual ~NodeScriptRecord() {}
};

class Node : public RefCountNewOverride
{
public:
    enum NodeType : uint8_t
    {
        Type_Element = 1,
        Type_Text = 3,
    };

    virtual ~Node();
    void AddRef() { ++RefCount; }
    void Release();
    int32_t GetRefCount() const { return RefCount; }

    // A new node with one reference (deep: with clones of every descendant); null when out of memory.
    virtual Node* Clone(bool deep) const = 0;

    NodeType GetType() const { return Type; }
    DOMContext* GetContext() const { return pContext.GetPtr(); }
    DOMString* GetValue() const { return pValue.GetPtr(); }
    void SetValue(DOMString* value) { pValue.SetPtr(value); }
    ElementNode* GetParent() const { return pParent; }
    Node* GetPrevSibling() const { return pPrev; }
    Node* GetNextSibling() const { return pNext; }
    NodeScriptRecord* GetScriptRecord() const { return pScriptRecord; }
    // Takes ownership; the previous record is destroyed.
    void SetScriptRecord(NodeScriptRecord* record);

protected:
    Node(DOMContext* context, DOMString* value, NodeType type);

private:
    friend class ElementNode;
    // Frees this node and every node whose last reference it held, with a work list.
    static void Destroy(Node* node);

    int32_t RefCount = 1;
    Ptr<DOMContext> pContext;
    DOMStringPtr pValue;
    ElementNode* pParent = nullptr;
    Node* pPrev = nullptr;
    Node* pNext = nullptr; // counted
    NodeScriptRecord* pScriptRecord = nullptr;
    NodeType Type;
};

class Attribute : public RefCountNewOverride
{
public:
    Attribute(DOMString* name, DOMString* value) : pName(name), pValue(value) {}
    DOMString* GetName() const { return pName.GetPtr(); }
    DOMString* GetValue() const { return pValue.GetPtr(); }
    Attribute* GetNext() const { return pNext; }

private:
    friend class ElementNode;
    DOMStringPtr pName; // whole, with any prefix
    DOMStringPtr pValue;
    Attribute* pNext = nullptr;
};

class ElementNode : public Node
{
public:
    ElementNode(DOMContext* context, DOMString* name);
    ~ElementNode() override;
    Node* Clone(bool deep) const override;

    DOMString* GetPrefix() const { return pPrefix.GetPtr(); }
    DOMString* GetNamespaceURI() const { return pURI.GetPtr(); }
    void SetPrefix(DOMString* prefix) { pPrefix.SetPtr(prefix); }
    void SetNamespaceURI(DOMString* uri) { pURI.SetPtr(uri); }
    Node* GetFirstChild() const { return pFirstChild; }
    Node* GetLastChild() const { return pLastChild; }
    Attribute* GetFirstAttribute() const { return pFirstAttribute; }

    // The node leaves its current parent and becomes the last child. Refused (false, nothing
    // changed) when the node is this element or one of its ancestors.
    bool AppendChild(Node* node);
    // As AppendChild, placing the node before reference; also refused when reference is not a
    // child of this element or is the node itself.
    bool InsertBefore(Node* node, Node* reference);
    // Unlinks a child of this element; false when node is not one.
    bool RemoveChild(Node* node);
    bool HasAttributes() const { return pFirstAttribute != nullptr; }
    bool HasChildNodes() const { return pFirstChild != nullptr; }
    // Takes ownership of the attribute; it goes last.
    void AppendAttribute(Attribute* attribute);
    void ClearAttributes();

protected:
    // Copies of prefix and attributes (not the namespace URI) into a fresh element.
    void CopyInto(ElementNode* clone) const;

private:
    friend class Node;
    bool IsSelfOrAncestor(const Node* node) const;
    void Detach(Node* node);

    DOMStringPtr pPrefix;
    DOMStringPtr pURI;
    Attribute* pFirstAttribute = nullptr;
    Attribute* pLastAttribute = nullptr;
    Node* pFirstChild = nullptr; // counted
    Node* pLastChild = nullptr;
};

class DocumentNode : public ElementNode
{
public:
    enum : uint8_t
    {
        Standalone_NotDeclared = 255
    };
    explicit DocumentNode(DOMContext* context);
    Node* Clone(bool deep) const override;

    DOMString* GetVersion() const { return pVersion.GetPtr(); }
    DOMString* GetEncoding() const { return pEncoding.GetPtr(); }
    uint8_t GetStandalone() const { return Standalone; }
    void SetDeclaration(DOMString* version, DOMString* encoding, uint8_t standalone)
    {
        pVersion.SetPtr(version);
        pEncoding.SetPtr(encoding);
        Standalone = standalone;
    }

private:
    DOMStringPtr pVersion;
    DOMStringPtr pEncoding;
    uint8_t Standalone = Standalone_NotDeclared;
};

class TextNode : public Node
{
public:
    TextNode(DOMContext* context, DOMString* text) : Node(context, text, Type_Text) {}
    Node* Clone(bool deep) const override;
};

class NamespaceDecl : public RefCountNTSImpl
{
public:
    NamespaceDecl(DOMString* prefix, DOMString* uri) : pPrefix(prefix), pURI(uri) {}
    DOMString* GetPrefix() const { return pPrefix.GetPtr(); }
    DOMString* GetURI() const { return pURI.GetPtr(); }

private:
    DOMStringPtr pPrefix; // empty for a default namespace
    DOMStringPtr pURI;
};

// Keeps a node and its subtree alive (a node the script layer holds after removing it).
class NodeHolder : public RefCountNTSImpl
{
public:
    explicit NodeHolder(Node* node) : pNode(node) {}
    Node* GetNode() const { return pNode.GetPtr(); }

private:
    Ptr<Node> pNode;
};

} // namespace Lodestone::Fx::XML
