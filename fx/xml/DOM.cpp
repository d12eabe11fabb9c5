/*
 * Interns the text of XML documents and builds, edits, copies and frees the counted node trees
 * that use it. The context makes the nodes and owns the string pool, and each node holds its
 * context, so the pool outlives the strings stored in nodes. A chain of children is held by
 * counted links, from the parent to its first child and from each node to the next, and the
 * editing methods move these references along with the links. Freeing and cloning keep their
 * pending work in arrays instead of recursing.
 */
#include "fx/xml/DOM.h"

#include "kernel/String.h"

#include <cstring>
#include <new>

namespace Lodestone::Fx::XML
{

// Strings.

namespace
{
// With 8-byte pointers a record takes 32 bytes, so a record page is 8 + 127 * 32 = 4072 bytes and
// a block page 16 + 126 * 16 = 2032. A block must be able to hold a pointer, because a free one
// stores its list link in its first bytes.
constexpr uint32_t RecordsPerPage = 127;
constexpr uint32_t BlocksPerPage = 126;
constexpr uint32_t BlockSize = 16;
// Texts up to this many bytes (and their terminator) fit a block.
constexpr uint32_t BlockText = BlockSize - 1;

uint32_t HashText(const char* text, uint64_t length)
{
    // Only 24 bits are kept. Different texts may share a hash, which is why Key compares the text
    // as well.
    return uint32_t(String::BernsteinHash(text, size_t(length), 5381) & 0xFFFFFF);
}
} // namespace

struct DOMStringPool::RecordPage
{
    // Pages are linked only so that the destructor can free them; a single record goes back to the
    // free list, not to the heap.
    RecordPage* pNext;
    DOMString Records[RecordsPerPage];
};

struct DOMStringPool::BlockPage
{
    BlockPage* pPrev;
    alignas(16) char Blocks[BlocksPerPage][BlockSize];
};

void DOMString::Release()
{
    // The pool's empty string has no pool pointer, so its count may reach 0 without any removal.
    if (--RefCount == 0 && pPool) pPool->Remove(this);
}

bool DOMStringPool::Key::operator==(const Key& o) const
{
    // The length test comes first, so memcmp stays inside both texts, and texts with zero bytes in
    // them still compare correctly.
    return pString->Length == o.pString->Length &&
           std::memcmp(pString->pText, o.pString->pText, pString->Length) == 0;
}

DOMStringPool::DOMStringPool(MemoryHeap* heap) : pHeap(heap)
{
    Empty.pText = "";
    Empty.pPool = nullptr; // never removed
    Empty.Hash = HashText("", 0);
    Empty.Length = 0;
    Empty.RefCount = 1;
}

DOMStringPool::~DOMStringPool()
{
    // Only texts longer than 15 bytes have an allocation of their own; shorter ones go with the
    // block pages. This reads the records, so it must run before their pages are freed.
    for (const Key& k : Strings)
        if (k.pString->Length > BlockText) pHeap->Free(const_cast<char*>(k.pString->pText));
    Strings.Clear();
    while (pRecordPages)
    {
        RecordPage* next = pRecordPages->pNext;
        pHeap->Free(pRecordPages);
        pRecordPages = next;
    }
    while (pBlockPages)
    {
        BlockPage* prev = pBlockPages->pPrev;
        pHeap->Free(pBlockPages);
        pBlockPages = prev;
    }
}

DOMString* DOMStringPool::TakeRecord()
{
    if (!pFreeRecords)
    {
        auto* page = static_cast<RecordPage*>(pHeap->Alloc(sizeof(RecordPage)));
        if (!page) return nullptr;
        page->pNext = pRecordPages;
        pRecordPages = page;
        // Filling from the end leaves Records[0] at the head of the free list, so a page is handed
        // out from its start.
        for (uint32_t i = RecordsPerPage; i-- > 0;)
        {
            page->Records[i].pPool = reinterpret_cast<DOMStringPool*>(pFreeRecords);
            pFreeRecords = &page->Records[i];
        }
    }
    DOMString* s = pFreeRecords;
    pFreeRecords = reinterpret_cast<DOMString*>(s->pPool);
    return s;
}

char* DOMStringPool::TakeBlock()
{
    if (!pFreeBlocks)
    {
        auto* page = static_cast<BlockPage*>(pHeap->Alloc(sizeof(BlockPage)));
        if (!page) return nullptr;
        page->pPrev = pBlockPages;
        pBlockPages = page;
        for (uint32_t i = BlocksPerPage; i-- > 0;)
        {
            *reinterpret_cast<void**>(page->Blocks[i]) = pFreeBlocks;
            pFreeBlocks = page->Blocks[i];
        }
    }
    char* block = static_cast<char*>(pFreeBlocks);
    // The link lies in the block itself, so it is read before the caller writes text over it.
    pFreeBlocks = *reinterpret_cast<void**>(block);
    return block;
}

void DOMStringPool::GiveBlock(char* block)
{
    *reinterpret_cast<void**>(block) = pFreeBlocks;
    pFreeBlocks = block;
}

DOMString* DOMStringPool::Intern(const char* text, uint64_t length)
{
    if (length == 0) return GetEmpty();
    if (length > UINT32_MAX - 1 || !text) return nullptr;
    // The probe borrows the caller's text and sets just the fields that hashing and comparing
    // read, so finding a known text allocates nothing.
    DOMString probe;
    probe.pText = text;
    probe.Length = uint32_t(length);
    probe.Hash = HashText(text, length);
    if (Key* found = Strings.Get(Key{&probe}))
    {
        found->pString->AddRef();
        return found->pString;
    }
    DOMString* s = TakeRecord();
    if (!s) return nullptr;
    // A 15-byte text and its terminator fill a block; a 16-byte text gets 17 bytes from the heap.
    // Remove and the destructor decide by the same length test, so all of them must change
    // together.
    char* storage = length <= BlockText ? TakeBlock() : static_cast<char*>(pHeap->Alloc(size_t(length) + 1));
    if (storage)
    {
        std::memcpy(storage, text, size_t(length));
        storage[length] = 0;
        s->pText = storage;
        s->pPool = this;
        s->Hash = probe.Hash;
        s->Length = uint32_t(length);
        s->RefCount = 1;
        // If the table cannot take the key, the storage and then the record are given back, so a
        // failed call leaves nothing behind.
        if (Strings.Add(Key{s})) return s;
        if (length <= BlockText)
            GiveBlock(storage);
        else
            pHeap->Free(storage);
    }
    s->pPool = reinterpret_cast<DOMStringPool*>(pFreeRecords);
    pFreeRecords = s;
    return nullptr;
}

void DOMStringPool::Remove(DOMString* s)
{
    // The table finds the entry through the record's hash and text, so this must happen before
    // either is released.
    Strings.Remove(Key{s});
    if (s->Length <= BlockText)
        GiveBlock(const_cast<char*>(s->pText));
    else
        pHeap->Free(const_cast<char*>(s->pText));
    s->pText = nullptr;
    s->pPool = reinterpret_cast<DOMStringPool*>(pFreeRecords);
    pFreeRecords = s;
}

// Context.

DOMContext::DOMContext(DOMContextOwner* owner)
    : pOwner(owner), pHeap(Memory::GetAllocHeap(this)), Pool(pHeap)
{
    if (pOwner) pOwner->pCachedContext = this;
}

DOMContext::~DOMContext()
{
    // A later context with the same owner may have replaced this one in the cache; its entry is
    // then left alone.
    if (pOwner && pOwner->pCachedContext == this) pOwner->pCachedContext = nullptr;
}

DOMString* DOMContext::CreateString(const char* text, uint64_t length)
{
    return Pool.Intern(text, length);
}

DocumentNode* DOMContext::CreateDocument()
{
    return new (pHeap) DocumentNode(this);
}

ElementNode* DOMContext::CreateElement(DOMString* name)
{
    return new (pHeap) ElementNode(this, name);
}

TextNode* DOMContext::CreateTextNode(DOMString* text)
{
    return new (pHeap) TextNode(this, text);
}

Attribute* DOMContext::CreateAttribute(DOMString* name, DOMString* value)
{
    return new (pHeap) Attribute(name, value);
}

NamespaceDecl* DOMContext::CreateNamespaceDecl(DOMString* prefix, DOMString* uri)
{
    return new (pHeap) NamespaceDecl(prefix, uri);
}

NodeHolder* DOMContext::CreateHolder(Node* node)
{
    return new (pHeap) NodeHolder(node);
}

// Nodes.

Node::Node(DOMContext* context, DOMString* value, NodeType type) : pContext(context), pValue(value), Type(type) {}

Node::~Node()
{
    // Sibling and child links are not followed here. Destroy has already taken them apart, which
    // keeps the delete from recursing through the tree.
    delete pScriptRecord;
}

void Node::SetScriptRecord(NodeScriptRecord* record)
{
    // Without this test, setting the record already held would delete it and keep a dangling
    // pointer.
    if (record == pScriptRecord) return;
    delete pScriptRecord;
    pScriptRecord = record;
}

void Node::Release()
{
    if (--RefCount == 0) Destroy(this);
}

void Node::Destroy(Node* node)
{
    // The list holds nodes whose count has reached 0 but which are not yet deleted.
    ArrayNoShrink<Node*> dying;
    dying.PushBack(node);
    while (dying.GetSize())
    {
        Node* n = dying.Back();
        dying.Resize(dying.GetSize() - 1);
        // The dying node's reference on its next sibling is dropped here. With children A, B, C
        // and B also held by a script, A dies, B goes from 2 to 1 and survives, and C stays alive
        // through B as a loose chain.
        Node* next = n->pNext;
        n->pNext = nullptr;
        if (next)
        {
            next->pPrev = nullptr;
            if (--next->RefCount == 0) dying.PushBack(next);
        }
        if (n->Type == Type_Element)
        {
            auto* e = static_cast<ElementNode*>(n);
            Node* child = e->pFirstChild;
            // Children that something else keeps alive lose their parent.
            for (Node* c = child; c; c = c->pNext)
                c->pParent = nullptr;
            e->pFirstChild = e->pLastChild = nullptr;
            // The parent counts only its first child; the later siblings are reached through the
            // next links when that child is processed.
            if (child && --child->RefCount == 0) dying.PushBack(child);
        }
        delete n;
    }
}

ElementNode::ElementNode(DOMContext* context, DOMString* name) : Node(context, name, Type_Element)
{
    // EmptyString returns a reference already added, so Adopt takes it over without adding a
    // second.
    pPrefix.Adopt(context->EmptyString());
    pURI.Adopt(context->EmptyString());
}

ElementNode::~ElementNode()
{
    // Attributes hold strings but not the context, so they must go before the base class drops
    // this node's reference to it.
    ClearAttributes();
}

void ElementNode::AppendAttribute(Attribute* attribute)
{
    // A null from a failed CreateAttribute is ignored. Names are not compared, so a repeated name
    // is kept twice.
    if (!attribute) return;
    attribute->pNext = nullptr;
    if (pLastAttribute)
        pLastAttribute->pNext = attribute;
    else
        pFirstAttribute = attribute;
    pLastAttribute = attribute;
}

void ElementNode::ClearAttributes()
{
    Attribute* a = pFirstAttribute;
    pFirstAttribute = pLastAttribute = nullptr;
    while (a)
    {
        Attribute* next = a->pNext;
        delete a;
        a = next;
    }
}

bool ElementNode::IsSelfOrAncestor(const Node* node) const
{
    // Every ancestor has a child: a text or a childless element is none (and new nodes skip the walk).
    if (node != this && (node->Type != Type_Element || !static_cast<const ElementNode*>(node)->pFirstChild))
        return false;
    for (const ElementNode* e = this; e; e = e->pParent)
        if (e == node) return true;
    return false;
}

// Takes node out of whatever chain holds it and drops the reference that chain held; the caller
// keeps its own.
void ElementNode::Detach(Node* node)
{
    // The links are read from the node, whose parent may be another element than this one. Taking
    // B out of A, B, C makes A point to C without touching C's count, while B loses the one
    // reference A held.
    ElementNode* parent = node->pParent;
    Node* prev = node->pPrev;
    Node* next = node->pNext;
    if (next) next->pPrev = prev;
    if (prev)
        prev->pNext = next; // node's reference on next passes to prev
    else if (parent)
        parent->pFirstChild = next;
    else if (next)
        next->Release(); // a loose chain: nobody takes it over
    if (parent && parent->pLastChild == node) parent->pLastChild = prev;
    node->pPrev = node->pNext = nullptr;
    node->pParent = nullptr;
    // The head of a loose chain has neither parent nor previous sibling, so no link counted it and
    // there is nothing to drop.
    if (prev || parent) --node->RefCount; // the caller's reference keeps it above 0
}

bool ElementNode::AppendChild(Node* node)
{
    // Letting an element into its own subtree would close a cycle, which would never be freed and
    // would trap the upward walk.
    if (!node || IsSelfOrAncestor(node)) return false;
    // This becomes the new link's reference. A node held only by its old parent goes from 1 to 2
    // here and back to 1 in Detach, so it is never freed on the way.
    node->AddRef();
    Detach(node);
    // Read after Detach, which changes pLastChild when the node already was the last child here.
    node->pPrev = pLastChild;
    if (pLastChild)
        pLastChild->pNext = node;
    else
        pFirstChild = node;
    pLastChild = node;
    node->pParent = this;
    return true;
}

bool ElementNode::InsertBefore(Node* node, Node* reference)
{
    if (!node || !reference || reference->pParent != this || node == reference || IsSelfOrAncestor(node))
        return false;
    node->AddRef();
    Detach(node);
    // Read after Detach, since the node may have been the sibling just before reference.
    Node* prev = reference->pPrev;
    node->pPrev = prev;
    node->pNext = reference; // takes over the reference that held reference
    reference->pPrev = node;
    if (prev)
        prev->pNext = node;
    else
        pFirstChild = node;
    node->pParent = this;
    return true;
}

bool ElementNode::RemoveChild(Node* node)
{
    if (!node || node->pParent != this) return false;
    // The temporary reference lets Detach finish before the node can die. If the tree held the
    // last one, Release frees the node and its subtree, so callers must not use the pointer
    // afterwards without a reference of their own.
    node->AddRef();
    Detach(node);
    node->Release();
    return true;
}

void ElementNode::CopyInto(ElementNode* clone) const
{
    clone->pPrefix = pPrefix;
    DOMContext* context = GetContext();
    // Appending from first to last keeps the attribute order. Names and values are shared interned
    // strings, not new text.
    for (const Attribute* a = pFirstAttribute; a; a = a->pNext)
        clone->AppendAttribute(context->CreateAttribute(a->GetName(), a->GetValue()));
}

namespace
{
// Appends shallow clones of every descendant of from to to, level by level with a work list.
void CloneChildren(const ElementNode* from, ElementNode* to)
{
    struct Pair
    {
        const ElementNode* From;
        ElementNode* To;
    };
    ArrayNoShrink<Pair> work;
    work.PushBack({from, to});
    while (work.GetSize())
    {
        // Taken by value, because the entry is dropped at once and later pushes may move the
        // array.
        const Pair p = work.Back();
        work.Resize(work.GetSize() - 1);
        for (const Node* c = p.From->GetFirstChild(); c; c = c->GetNextSibling())
        {
            Node* copy = c->Clone(false);
            // A node that cannot be copied is left out with its whole subtree, and the rest of the
            // clone goes on.
            if (!copy) continue;
            p.To->AppendChild(copy);
            if (c->GetType() == Node::Type_Element && static_cast<const ElementNode*>(c)->HasChildNodes())
                work.PushBack({static_cast<const ElementNode*>(c), static_cast<ElementNode*>(copy)});
            // Clone gave one reference and AppendChild added another; dropping the first leaves
            // the tree as sole holder, so the pointer in the work list stays valid.
            copy->Release();
        }
    }
}
} // namespace

Node* ElementNode::Clone(bool deep) const
{
    ElementNode* clone = GetContext()->CreateElement(GetValue());
    if (!clone) return nullptr;
    CopyInto(clone);
    if (deep) CloneChildren(this, clone);
    return clone;
}

DocumentNode::DocumentNode(DOMContext* context) : ElementNode(context, nullptr)
{
    // The base is built with a null name, so the value is set to the empty string here. A document
    // has the element type, so tree walks treat it like any element.
    DOMStringPtr empty;
    empty.Adopt(context->EmptyString());
    SetValue(empty.GetPtr());
    pVersion = empty;
    pEncoding = empty;
}

Node* DocumentNode::Clone(bool deep) const
{
    DocumentNode* clone = GetContext()->CreateDocument();
    if (!clone) return nullptr;
    CopyInto(clone);
    clone->SetDeclaration(pVersion.GetPtr(), pEncoding.GetPtr(), Standalone);
    if (deep) CloneChildren(this, clone);
    return clone;
}

Node* TextNode::Clone(bool) const
{
    // A text has no children, so deep makes no difference; the copy shares the interned string.
    return GetContext()->CreateTextNode(GetValue());
}

} // namespace Lodestone::Fx::XML
