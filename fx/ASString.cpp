/*
 * Interns script strings: text goes in, and the one node that stands for those bytes comes out.
 * The creation methods work out a starting hash word, look the bytes up in the manager's table,
 * and on a miss take a node and a text block from free lists or the heap and link them in. The
 * last Release runs this path backwards. Table keys read the node's own text and size, so a node
 * must leave the table before its size changes or its text is freed. String operations build new
 * bytes and pass them through the same path.
 */
#include "fx/ASString.h"

#include "fx/UTF8Range.h"

#include "kernel/MemoryHeap.h"
#include "kernel/StringBuffer.h"
#include "kernel/UTF8Util.h"

#include <cassert>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>

namespace Lodestone::Fx
{

namespace
{

// Shared text of both empty nodes. It is static storage, which is why those nodes carry
// Flag_ExternalText.
const char EmptyText[1] = {0};

// Keeps the low 24 bits of the hash, because the top 8 bits of HashAndFlags hold the flags.
uint32_t HashText(const char* data, size_t size)
{
    return uint32_t(String::BernsteinHashNoCase(data, size, 5381)) & ASStringNode::HashMask;
}

using Detail::DecodeChar;

// Copying through memcpy makes a load from an unaligned address legal; the overlapping and sampled
// reads below depend on that.
template <class T>
T LoadBytes(const char* p)
{
    T v;
    std::memcpy(&v, p, sizeof(T));
    return v;
}

// Most interned texts are short: two overlapping word loads compare them without a library call.
// Reads only the n bytes of each side.
bool SameBytes(const char* a, const char* b, size_t n)
{
    // For n = 11 the two loads cover bytes 0-7 and 3-10. Above 16 bytes two words would leave a
    // gap in the middle, so memcmp takes over.
    if (n >= 8)
    {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        return LoadBytes<uint64_t>(a) == LoadBytes<uint64_t>(b) &&
               LoadBytes<uint64_t>(a + n - 8) == LoadBytes<uint64_t>(b + n - 8);
    }
    // The same overlap with 4-byte loads: for n = 6 they cover bytes 0-3 and 2-5.
    if (n >= 4)
        return LoadBytes<uint32_t>(a) == LoadBytes<uint32_t>(b) &&
               LoadBytes<uint32_t>(a + n - 4) == LoadBytes<uint32_t>(b + n - 4);
    for (size_t i = 0; i < n; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Each step feeds the previous result back in, so the order of the words matters as well as their
// values. The shift carries high bits down into the low ones.
uint64_t Mix(uint64_t h, uint64_t v)
{
    h = (h ^ v) * 0x9E3779B97F4A7C15ull;
    return h ^ (h >> 29);
}

// A long text's place in the table: its size, first and last 32 bytes and eight words spread between
// them, so finding it costs the same at any length. size is at least 256.
uint64_t SampleHash(const char* data, size_t size)
{
    uint64_t h = Mix(0, size);
    for (size_t i = 0; i < 32; i += 8)
    {
        h = Mix(h, LoadBytes<uint64_t>(data + i));
        h = Mix(h, LoadBytes<uint64_t>(data + size - 8 - i));
    }
    // Dividing by 9 keeps the eight samples inside the text. For size 256 the step is 27, so the
    // samples start at 27, 54 and so on up to 216, and the last one ends at byte 223.
    const size_t step = (size - 8) / 9;
    for (size_t k = 1; k <= 8; ++k)
        h = Mix(h, LoadBytes<uint64_t>(data + k * step));
    return h;
}

bool IsAscii(const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (uint8_t(data[i]) >= 0x80) return false;
    return true;
}

// Puts a node in its free state. A null pText is what marks a node as free, and the manager's
// destructor relies on it to tell live nodes from unused ones.
void InitFreeNode(ASStringNode& node, ASStringManager* owner)
{
    node.pText = nullptr;
    node.pOwner = owner;
    node.pLowerNode = nullptr;
    node.Refs = 0;
    node.HashAndFlags = 0;
    node.ByteSize = 0;
    node.WideOrigin = 0;
    node.ScriptFlags = 0;
    node.CachedLength = -1;
    node.CachedCharIndex = -1;
    node.CachedCharPos = nullptr;
    node.CachedCharNextPos = nullptr;
}

} // namespace

// Nodes come first in the page, so the page's 64-byte alignment is also that of the first node.
// With 64-bit pointers a node takes 64 bytes, which keeps the following ones aligned too.
struct ASStringManager::NodePage
{
    ASStringNode Nodes[NodesPerPage];
    NodePage* pNext;
};

struct ASStringManager::TextPage
{
    struct Block
    {
        // Aligned for a pointer, because a free block stores the link to the next free block in
        // its own first bytes.
        alignas(8) char Bytes[TextBlockSize];
    };
    Block Blocks[TextBlocksPerPage];
    TextPage* pNext;
};

// ---- table ----

bool ASStringManager::NodeKey::operator==(const NodeKey& other) const
{
    const ASStringNode* a = pNode;
    const ASStringNode* b = other.pNode;
    if (a == b) return true;
    // The table has already matched the hash. Every byte counts: texts with embedded NULs are
    // different strings.
    if (a->ByteSize != b->ByteSize) return false;
    // Long texts meet by sampled bytes only: texts that differ between the samples part on their
    // full hashes (each computed once) rather than on a compare of every byte.
    if (a->ByteSize >= LongTextSize && a->GetHash() != b->GetHash()) return false;
    return SameBytes(a->pText, b->pText, a->ByteSize);
}

// Must give the same value for a node as long as it is in the table. Long texts therefore never
// use HashAndFlags here, since their hash bits change when ResolveHash fills them in.
uint64_t ASStringManager::NodeKeyHash::operator()(const NodeKey& key) const
{
    const ASStringNode* node = key.pNode;
    if (node->ByteSize >= LongTextSize) return SampleHash(node->pText, node->ByteSize);
    return node->HashAndFlags & ASStringNode::HashMask;
}

// The owner pointer is the table's HashCore base. It is cast down one base at a time to Table to
// reach pHeap, so the template arguments here must match those of TableBase.
void* ASStringManager::TableHeap::Alloc(const void* owner, size_t bytes)
{
    const auto* table = static_cast<const Table*>(static_cast<const TableBase*>(
        static_cast<const HashCore<NodeKey, NodeKey, Lodestone::Detail::IdentityKey<NodeKey>, NodeKeyHash,
                                   TableHeap>*>(owner)));
    AllocInfo info(2);
    MemoryHeap* heap = table->pHeap ? table->pHeap : Memory::GetGlobalHeap();
    return heap->Alloc(bytes, &info);
}

// ---- manager ----

ASStringManager::ASStringManager(MemoryHeap* heap)
    : pAllocHeap(heap ? heap : Memory::GetGlobalHeap()), pFreeNodeList(nullptr), pNodePageList(nullptr),
      pFreeTextBlockList(nullptr), pTextPageList(nullptr)
{
    // Set before the first Add below, so that the table's storage comes from the manager's heap
    // and not the global one.
    InternTable.pHeap = pAllocHeap;

    InitFreeNode(EmptyNode, this);
    EmptyNode.pText = EmptyText;
    EmptyNode.Refs = 1; // the manager's own: the empty node is never freed
    // An empty text is its own lower-case form. A link from a node to itself holds no reference.
    EmptyNode.pLowerNode = &EmptyNode;
    EmptyNode.HashAndFlags = HashText(EmptyText, 0) | ASStringNode::Flag_BuiltinTable |
                             ASStringNode::Flag_ExternalText | ASStringNode::Flag_SingleByteText;
    SecondEmptyNode = EmptyNode;
    // The copy above still points at EmptyNode as its lower-case form; without this line,
    // lower-casing the null string would turn it into the empty string. Only EmptyNode goes into
    // the table, so a look-up of an empty text never finds the second node.
    SecondEmptyNode.pLowerNode = &SecondEmptyNode;
    InternTable.Add(NodeKey{&EmptyNode});
}

ASStringManager::~ASStringManager()
{
    // Strings still alive are leaks of the scripts: count them, keep the first 16 for the report.
    StringBuffer leaked(pAllocHeap);
    unsigned leakCount = 0;
    for (NodePage* page = pNodePageList; page;)
    {
        for (ASStringNode& node : page->Nodes)
        {
            // Free nodes have no text. A lower-case form that only another leaked node refers to
            // is still a live node and is counted too.
            if (!node.pText) continue;
            if (leakCount < 16)
            {
                leaked.AppendString(leakCount ? ", '" : "'");
                leaked.AppendString(node.pText);
                leaked.AppendString("'");
            }
            ++leakCount;
            // Freeing a short text writes a list link into its block, so the text pages must stay
            // allocated until this loop is done.
            if (!(node.HashAndFlags & ASStringNode::Flag_ExternalText)) FreeText(node.pText, node.ByteSize);
            node.pText = nullptr;
        }
        NodePage* next = page->pNext;
        Memory::Free(page);
        page = next;
    }
    for (TextPage* page = pTextPageList; page;)
    {
        TextPage* next = page->pNext;
        Memory::Free(page);
        page = next;
    }
    pTextPageList = nullptr;
    pFreeTextBlockList = nullptr;

    if (leakCount && pLeakLog)
    {
        pLeakLog->LogMessageById(LogMessageId::ScriptError,
                                 "ActionScript Memory leaks in movie '%s', including %d string nodes",
                                 MovieFileName.ToCStr(), int(leakCount));
        pLeakLog->LogMessageById(LogMessageId::ScriptError, "Leaked string content: %s\n",
                                 leaked.ToCStr() ? leaked.ToCStr() : "");
    }
    MovieFileName.Clear();
    pLeakLog.Clear();
    InternTable.Clear();
}

// Texts of 256 bytes or more start with only the pending flag. The full hash is computed when
// GetHash is first called, for instance to tell apart two texts of equal size that met in the
// table.
uint32_t ASStringManager::InitialHash(const char* data, size_t size)
{
    return size >= LongTextSize ? uint32_t(ASStringNode::Flag_HashPending) : HashText(data, size);
}

ASStringNode* ASStringManager::FindNode(const char* data, size_t size, uint32_t hash) const
{
    // A temporary key on the stack. Only the three fields set here are read by the hash and the
    // compare, so the rest can stay unset; a field newly used by either must be filled in here as
    // well.
    ASStringNode key;
    key.pText = data;
    key.ByteSize = uint32_t(size);
    key.HashAndFlags = hash;
    const NodeKey* found = InternTable.Get(NodeKey{&key});
    return found ? found->pNode : nullptr;
}

// Takes a node off the free list, adding a page when the list is empty; null when the heap has no
// memory. The node comes back without text and outside the table, so the caller must pass it to
// LinkNode or return it with FreeNodeToList.
ASStringNode* ASStringManager::AllocNode()
{
    if (!pFreeNodeList)
    {
        AllocInfo info(2);
        // Line-aligned, so a look-up reads one cache line per node.
        auto* page = static_cast<NodePage*>(pAllocHeap->Alloc(sizeof(NodePage), 64, &info));
        if (!page) return nullptr;
        // Pushed last to first, so nodes are handed out in page order.
        for (size_t i = NodesPerPage; i-- > 0;)
        {
            InitFreeNode(page->Nodes[i], this);
            page->Nodes[i].pLowerNode = pFreeNodeList;
            pFreeNodeList = &page->Nodes[i];
        }
        page->pNext = pNodePageList;
        pNodePageList = page;
    }
    ASStringNode* node = pFreeNodeList;
    pFreeNodeList = node->pLowerNode;
    node->pLowerNode = nullptr;
    return node;
}

// Does not free the text or touch the table; both must be dealt with before. The count, size and
// flags keep old values here and are set afresh by LinkNode.
void ASStringManager::FreeNodeToList(ASStringNode* node)
{
    node->pText = nullptr;
    node->ResetCache();
    node->pLowerNode = pFreeNodeList;
    pFreeNodeList = node;
}

char* ASStringManager::AllocText(size_t size)
{
    // A text of 15 bytes and its NUL just fill a 16-byte block; one of 16 bytes needs 17 and goes
    // to the heap.
    if (size >= TextBlockSize)
    {
        if (size >= UINT32_MAX) return nullptr; // sizes are 32-bit in the node
        AllocInfo info(2);
        return static_cast<char*>(pAllocHeap->Alloc(size + 1, &info));
    }
    if (!pFreeTextBlockList)
    {
        AllocInfo info(2);
        auto* page = static_cast<TextPage*>(pAllocHeap->Alloc(sizeof(TextPage), 16, &info));
        if (!page) return nullptr;
        // Threads the blocks from last to first, so the list hands them out in page order.
        for (size_t i = TextBlocksPerPage; i-- > 0;)
        {
            void* block = page->Blocks[i].Bytes;
            *static_cast<void**>(block) = pFreeTextBlockList;
            pFreeTextBlockList = block;
        }
        page->pNext = pTextPageList;
        pTextPageList = page;
    }
    void* block = pFreeTextBlockList;
    pFreeTextBlockList = *static_cast<void**>(block);
    return static_cast<char*>(block);
}

// The size decides where the block goes back to, so it must fall on the same side of the 16-byte
// limit as the size given to AllocText.
void ASStringManager::FreeText(const char* text, size_t size)
{
    void* block = const_cast<char*>(text);
    if (size >= TextBlockSize)
    {
        Memory::Free(block);
        return;
    }
    *static_cast<void**>(block) = pFreeTextBlockList;
    pFreeTextBlockList = block;
}

// The text must not be in the table yet. Returns null when the table refuses the entry; the node
// has then gone back to the free list, but the text is still the caller's. The count starts at 0
// and becomes 1 when the first ASString takes the node.
ASStringNode* ASStringManager::LinkNode(ASStringNode* node, const char* text, size_t size,
                                        uint32_t hashAndFlags)
{
    node->pText = text;
    node->Refs = 0;
    node->ByteSize = uint32_t(size);
    node->HashAndFlags = hashAndFlags;
    node->pLowerNode = nullptr;
    node->WideOrigin = 0;
    node->ScriptFlags = 0;
    node->ResetCache();
    if (!InternTable.Add(NodeKey{node}))
    {
        FreeNodeToList(node);
        return nullptr;
    }
    return node;
}

ASStringNode* ASStringManager::CreateStringNode(const char* data, size_t size)
{
    if (!data || size == 0) return &EmptyNode;
    // The same hash word serves the look-up and the new node, so a later look-up of these bytes
    // lands on the same entry.
    uint32_t hash = InitialHash(data, size);
    if (ASStringNode* found = FindNode(data, size, hash)) return found;

    ASStringNode* node = AllocNode();
    if (!node) return &EmptyNode;
    char* text = AllocText(size);
    if (!text)
    {
        FreeNodeToList(node);
        return &EmptyNode;
    }
    std::memcpy(text, data, size);
    text[size] = 0;
    // LinkNode has already put the node back on failure, so only the text is left to free.
    if (!LinkNode(node, text, size, hash))
    {
        FreeText(text, size);
        return &EmptyNode;
    }
    return node;
}

ASStringNode* ASStringManager::CreateStringNode(const char* text)
{
    if (!text) return &EmptyNode;
    return CreateStringNode(text, std::strlen(text));
}

ASStringNode* ASStringManager::CreateStringNode(const char* a, size_t aSize, const char* b, size_t bSize)
{
    if (!a) aSize = 0;
    if (!b) bSize = 0;
    size_t size = aSize + bSize;
    // The second test catches a sum that wrapped around, which would otherwise ask for too small a
    // block.
    if (size == 0 || size < aSize) return &EmptyNode;
    // A short join is put together on the stack: when the string exists already, as a key built
    // again for a read does, nothing is allocated.
    char joined[128];
    // A join of exactly 128 bytes still fits, as the look-up goes by size and needs no NUL.
    if (size <= sizeof(joined))
    {
        if (aSize) std::memcpy(joined, a, aSize);
        if (bSize) std::memcpy(joined + aSize, b, bSize);
        return CreateStringNode(joined, size);
    }
    // A longer join is built straight in its final block, so a new string is copied once; if the
    // text turns out to exist, the block is freed again.
    char* text = AllocText(size);
    if (!text) return &EmptyNode;
    if (aSize) std::memcpy(text, a, aSize);
    if (bSize) std::memcpy(text + aSize, b, bSize);
    text[size] = 0;

    uint32_t hash = InitialHash(text, size);
    if (ASStringNode* found = FindNode(text, size, hash))
    {
        FreeText(text, size);
        return found;
    }
    ASStringNode* node = AllocNode();
    if (!node || !LinkNode(node, text, size, hash))
    {
        FreeText(text, size);
        return &EmptyNode;
    }
    return node;
}

ASStringNode* ASStringManager::CreateConstStringNode(const char* text, size_t size, uint32_t flags)
{
    if (!text) return &EmptyNode;
    uint32_t hash = InitialHash(text, size);
    if (ASStringNode* found = FindNode(text, size, hash))
    {
        // Flag_ExternalText is not added here: the found node keeps its own text, and ReleaseNode
        // must still free that text if the manager allocated it.
        found->HashAndFlags |= flags;
        return found;
    }
    ASStringNode* node = AllocNode();
    if (!node) return &EmptyNode;
    ASStringNode* linked = LinkNode(node, text, size, hash | flags | ASStringNode::Flag_ExternalText);
    return linked ? linked : &EmptyNode;
}

ASStringNode* ASStringManager::CreateStringNode(const char16_t* text, size_t length)
{
    if (!text || length == 0) return &EmptyNode;
    String utf8;
    utf8.AppendString(text, intptr_t(length));
    ASStringNode* node = CreateStringNode(utf8.ToCStr(), utf8.GetSize());
    // The mark is set on the shared node, so other holders of the same text see it as well. The
    // empty node is left unmarked.
    if (node != &EmptyNode) node->WideOrigin = 1;
    return node;
}

void ASStringManager::CreateBuiltinStrings(ASString* out, const char* const* table, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        ASStringNode* node =
            CreateConstStringNode(table[i], std::strlen(table[i]), ASStringNode::Flag_BuiltinTable);
        // Constructs in place because the storage is raw; an assignment would first release
        // whatever garbage pointer was there.
        new (&out[i]) ASString(node);
        node->ResolveLowercase();
    }
}

void ASStringManager::ReleaseStrings(ASString* array, unsigned count)
{
    for (unsigned i = 0; i < count; ++i)
    {
        if (array[i].pNode) array[i].pNode->Release();
        // A null pointer makes the later ASString destructor do nothing. The string's other
        // members read through pNode, so the entry must be constructed again before further use.
        array[i].pNode = nullptr;
    }
}

ASString ASStringManager::CreateConstString(const char* text)
{
    return ASString(CreateConstStringNode(text, text ? std::strlen(text) : 0, 0));
}

ASString ASStringManager::CreateCharString(uint32_t codePoint)
{
    return CreateCharString(GetEmptyString(), codePoint);
}

ASString ASStringManager::CreateCharString(const ASString& text, uint32_t codePoint)
{
    char encoded[8];
    intptr_t size = 0;
    // A code point out of range leaves size at 0, so the join below is just the text. Appending
    // U+20AC to "A" gives 1 + 3 = 4 bytes.
    if (codePoint <= 0x10FFFF) UTF8Util::EncodeChar(encoded, intptr_t(sizeof(encoded)), &size, codePoint);
    return ASString(CreateStringNode(text.ToCStr(), text.GetSize(), encoded, size_t(size)));
}

// The text and size must still be those the node was added with, because the table finds the entry
// through them.
void ASStringManager::RemoveNode(ASStringNode* node)
{
    InternTable.Remove(NodeKey{node});
}

ASStringNode* ASStringManager::AppendToNode(ASStringNode* node, const char* data, size_t size)
{
    const size_t oldSize = node->ByteSize;
    // Texts of 256 bytes or more are heap blocks (never page blocks). Bytes from the node's own text
    // would move with it.
    const bool growable =
        data && size > 0 && node->Refs == 1 && oldSize >= LongTextSize &&
        !(node->HashAndFlags & (ASStringNode::Flag_ExternalText | ASStringNode::Flag_BuiltinTable)) &&
        size < UINT32_MAX - 1 - oldSize && (data + size <= node->pText || data >= node->pText + oldSize + 1);
    // This path also handles null data and size 0: the join is then the old text, and the look-up
    // returns its existing node.
    if (!growable) return CreateStringNode(node->pText, oldSize, data, size);

    const size_t newSize = oldSize + size;
    char* text = const_cast<char*>(node->pText);
    if (newSize + 1 > Memory::GetUsableSize(text))
    {
        // Takes the larger of the needed size and twice the old one. Adding 10 bytes to 300 needs
        // 311 but asks for 602, so later appends up to 601 bytes find room.
        const size_t want = newSize + 1 > 2 * (oldSize + 1) ? newSize + 1 : 2 * (oldSize + 1);
        char* grown = static_cast<char*>(Memory::Realloc(text, want));
        // The node has not been changed yet, so the join can still be built from its old text.
        if (!grown) return CreateStringNode(node->pText, oldSize, data, size);
        text = grown;
        node->pText = text;
        node->ResetCache(); // the cached positions pointed into the old block
    }
    // The node keeps its size until it leaves the table: compares and its table hash read only its
    // first oldSize bytes, and those stay.
    std::memcpy(text + oldSize, data, size);
    text[newSize] = 0;
    // The longer text may already be interned, and two nodes with equal bytes would break equality
    // by pointer. In that case putting the NUL back at the old end restores this node.
    if (ASStringNode* found = FindNode(text, newSize, InitialHash(text, newSize)))
    {
        text[oldSize] = 0;
        return found;
    }

    const uint32_t oldFlags = node->HashAndFlags;
    // Done while ByteSize still gives the old length; with the new one the table would look under
    // another hash and miss the entry.
    RemoveNode(node);
    node->ByteSize = uint32_t(newSize);
    node->HashAndFlags = ASStringNode::Flag_HashPending;
    // Single-byte text stays so when the added bytes are ASCII. The other flags described the old
    // text and are dropped.
    if ((oldFlags & ASStringNode::Flag_SingleByteText) && IsAscii(data, size))
        node->HashAndFlags |= ASStringNode::Flag_SingleByteText;
    node->WideOrigin = 0;
    node->ScriptFlags = 0;
    node->ResetCache();
    ASStringNode* lower = node->pLowerNode;
    node->pLowerNode = nullptr;
    // The table had this entry a moment ago, so it does not need to grow; should it refuse anyway,
    // the node goes back as it was.
    if (!InternTable.Add(NodeKey{node}))
    {
        text[oldSize] = 0;
        node->ByteSize = uint32_t(oldSize);
        node->HashAndFlags = oldFlags;
        node->pLowerNode = lower;
        InternTable.Add(NodeKey{node});
        return CreateStringNode(node->pText, oldSize, data, size);
    }
    // The old lower-case form no longer fits. Its reference is kept until the table has accepted
    // the node, so that the failure path above can restore it.
    if (lower && lower != node) lower->Release();
    return node;
}

// ---- node ----

void ASStringNode::ResolveHash() const
{
    auto* self = const_cast<ASStringNode*>(this);
    // Replaces the hash bits and the pending flag and keeps the other flags. A long node may be in
    // the table at this point, which is fine because its place there depends on SampleHash alone.
    self->HashAndFlags = (HashAndFlags & ~uint32_t(HashMask | Flag_HashPending)) | HashText(pText, ByteSize);
}

void ASStringNode::ReleaseNode()
{
    ASStringManager* owner = pOwner;
    if (this == &owner->EmptyNode || this == &owner->SecondEmptyNode)
    {
        assert(!"the built-in empty string lost its manager's reference");
        Refs = 1;
        return;
    }
    // A link to itself was never counted, so releasing it would take the count below zero.
    if (pLowerNode && pLowerNode != this) pLowerNode->Release();
    pLowerNode = nullptr;
    // The table reads the text to find the entry, so this comes before FreeText. The node goes to
    // the free list last, as that clears pText.
    owner->RemoveNode(this);
    if (!(HashAndFlags & Flag_ExternalText)) owner->FreeText(pText, ByteSize);
    owner->FreeNodeToList(this);
}

unsigned ASStringNode::GetLength()
{
    if (HashAndFlags & Flag_SingleByteText) return ByteSize;
    if (CachedLength != -1) return unsigned(CachedLength);
    intptr_t length = UTF8Util::GetLength(pText, intptr_t(ByteSize));
    CachedLength = int32_t(length);
    if (uint32_t(length) == ByteSize) HashAndFlags |= Flag_SingleByteText;
    return unsigned(length);
}

// Remembers the last character read and where the next one starts. After index 4, a request for 6
// starts at 5 and skips one character; a request for 2 starts again from the beginning.
uint32_t ASStringNode::GetCharAt(unsigned index)
{
    if (index >= GetLength())
    {
        assert(!"character index past the end of the string");
        return 0;
    }
    if (HashAndFlags & Flag_SingleByteText) return uint8_t(pText[index]);

    const char* end = pText + ByteSize;
    const char* p;
    int32_t i;
    if (CachedCharIndex == int32_t(index))
    {
        p = CachedCharPos;
        i = int32_t(index);
    }
    else if (CachedCharIndex != -1 && CachedCharIndex < int32_t(index))
    {
        // Continue after the cached character: a forward scan decodes each character once.
        p = CachedCharNextPos;
        i = CachedCharIndex + 1;
    }
    else
    {
        p = pText;
        i = 0;
    }
    for (; i < int32_t(index); ++i)
        DecodeChar(&p, end);
    CachedCharIndex = int32_t(index);
    CachedCharPos = p;
    uint32_t ch = DecodeChar(&p, end);
    CachedCharNextPos = p;
    return ch;
}

void ASStringNode::ResolveLowercase()
{
    String lower = String(pText, ByteSize).ToLower();
    ASStringNode* node = pOwner->CreateStringNode(lower.ToCStr(), lower.GetSize());
    // The empty node means that no form could be made, or that the text is empty. The link stays
    // as it was, and if it is null the next GetLowercaseNode tries again.
    if (node == &pOwner->EmptyNode) return;
    if (node == pLowerNode) return;
    // A node that is its own lower-case form takes no reference on itself; otherwise its count
    // could never reach 0.
    if (node != this) node->AddRef();
    ASStringNode* old = pLowerNode;
    pLowerNode = node;
    if (old && old != this) old->Release();
}

ASStringNode* ASStringNode::GetLowercaseNode()
{
    if (!pLowerNode) ResolveLowercase();
    return pLowerNode ? pLowerNode : &pOwner->EmptyNode;
}

// ---- string ----

ASString& ASString::operator=(const char* text)
{
    AssignNode(pNode->pOwner->CreateStringNode(text));
    return *this;
}

// The string stays with its manager. A null string becomes the ordinary empty string, which is a
// different node.
void ASString::Clear()
{
    AssignNode(pNode->pOwner->GetEmptyStringNode());
}

// The result belongs to the left operand's manager; the right operand's bytes are only read.
ASString ASString::operator+(const ASString& other) const
{
    return ASString(pNode->pOwner->CreateStringNode(pNode->pText, pNode->ByteSize, other.pNode->pText,
                                                    other.pNode->ByteSize));
}

ASString ASString::operator+(const char* text) const
{
    return ASString(
        pNode->pOwner->CreateStringNode(pNode->pText, pNode->ByteSize, text, text ? std::strlen(text) : 0));
}

ASString& ASString::operator+=(const ASString& other)
{
    Append(other.pNode->pText, other.pNode->ByteSize);
    return *this;
}

void ASString::Append(const char* data, size_t size)
{
    // When the text grew in place the same node comes back, and AssignNode takes its count from 1
    // to 2 and back to 1. Appending a string to itself takes the copying path, as the bytes lie in
    // its own text.
    AssignNode(pNode->pOwner->AppendToNode(pNode, data, size));
}

ASString ASString::AppendChar(uint32_t codePoint) const
{
    char bytes[8];
    intptr_t length = 0;
    UTF8Util::EncodeChar(bytes, sizeof(bytes), &length, codePoint);
    ASStringNode* node =
        pNode->pOwner->CreateStringNode(pNode->pText, pNode->ByteSize, bytes, size_t(length));
    // ASCII added to single-byte text is single-byte again; setting the flag now saves counting
    // the characters later. It holds for the text itself, so it is also right on a node that
    // already existed.
    if ((pNode->HashAndFlags & ASStringNode::Flag_SingleByteText) && codePoint < 128)
        node->HashAndFlags |= ASStringNode::Flag_SingleByteText;
    return ASString(node);
}

uint32_t ASString::GetCharAtAndPos(unsigned index, const char** nextPos) const
{
    const char* p = pNode->pText;
    const char* end = p + pNode->ByteSize;
    uint32_t ch = 0;
    // Decodes index + 1 characters, so that p ends up just after the wanted one.
    for (unsigned i = 0; i <= index && p < end; ++i)
        ch = DecodeChar(&p, end);
    *nextPos = p;
    return ch;
}

uint32_t ASString::GetNextChar(const char** pos) const
{
    const char* end = pNode->pText + pNode->ByteSize;
    if (*pos >= end) return 0;
    if (pNode->HashAndFlags & ASStringNode::Flag_SingleByteText) return uint8_t(*(*pos)++);
    return DecodeChar(pos, end);
}

ASString ASString::Substring(int start, int end) const
{
    ASStringManager* owner = pNode->pOwner;
    if (start < 0) start = 0;
    if (start >= end) return owner->GetEmptyString();
    const char* text = pNode->pText;
    const char* stop = text + pNode->ByteSize;
    const char* p = text;
    const char* from = nullptr;
    int i = 0;
    while (i < end)
    {
        // Tested before the end check, so a start equal to the length gives an empty range at the
        // terminator. For "abcd" with 1 and 3, from is set at "b", two characters are decoded, and
        // p stops at "d".
        if (i == start) from = p;
        if (p >= stop) break;
        DecodeChar(&p, stop);
        ++i;
    }
    // A start past the text's end gives the empty string.
    if (!from) return owner->GetEmptyString();
    return ASString(owner->CreateStringNode(from, size_t(p - from)));
}

// Unlike the lower-case form, the result is not kept in the node, so each call converts again.
ASString ASString::ToUpper() const
{
    String upper = String(pNode->pText, pNode->ByteSize).ToUpper();
    return ASString(pNode->pOwner->CreateStringNode(upper.ToCStr(), upper.GetSize()));
}

ASString ASString::TrimWhitespace() const
{
    StringSpan span = StringSpan(pNode->pText, pNode->ByteSize).TrimWhitespace();
    // Nothing was trimmed, so the same node is shared without a look-up.
    if (span.ByteSize == pNode->ByteSize) return *this;
    return ASString(pNode->pOwner->CreateStringNode(span.Bytes, span.ByteSize));
}

namespace
{

// NUL-terminated wide form of a UTF-8 range: code points above U+FFFF become U+FFFD, the text ends at
// its first NUL. Small texts stay on the stack.
class WideText
{
public:
    // units is an upper limit on the characters written, the NUL not included. fold lower-cases
    // each character by itself, so the number of characters does not change.
    WideText(const char* data, size_t size, size_t units, bool fold)
    {
        wchar_t* out = Local;
        // Local holds 256 units, so up to 249 characters and the NUL fit; the fallback below cuts
        // a longer text to that same 249.
        if (units >= 250)
        {
            Heap = static_cast<wchar_t*>(Memory::Alloc((units + 1) * sizeof(wchar_t)));
            if (!Heap)
                units = 249; // compare what fits rather than nothing
            else
                out = Heap;
        }
        const char* p = data;
        const char* end = data + size;
        size_t n = 0;
        while (n < units && p < end)
        {
            uint32_t ch = DecodeChar(&p, end);
            if (ch == 0) break;
            if (ch > 0xFFFF) ch = 0xFFFD;
            out[n++] = fold ? wchar_t(std::towlower(wint_t(ch))) : wchar_t(ch);
        }
        out[n] = 0;
        Text = out;
    }
    ~WideText() { Memory::Free(Heap); }
    WideText(const WideText&) = delete;
    WideText& operator=(const WideText&) = delete;

    const wchar_t* Text;

private:
    wchar_t Local[256];
    wchar_t* Heap = nullptr;
};

} // namespace

int ASString::LocaleCompare(const char* other, intptr_t otherSize, bool caseSensitive) const
{
    if (!other) other = EmptyText, otherSize = 0;
    size_t size = otherSize < 0 ? std::strlen(other) : size_t(otherSize);
    WideText self(pNode->pText, pNode->ByteSize, pNode->GetLength(), !caseSensitive);
    // The byte count serves as the limit here, since a character takes at least one byte; this
    // saves a separate counting pass.
    WideText that(other, size, size, !caseSensitive);
    return std::wcscoll(self.Text, that.Text);
}

bool ASString::IsLess(const ASString& other) const
{
    if (pNode == other.pNode) return false;
    uint32_t a = pNode->ByteSize;
    uint32_t b = other.pNode->ByteSize;
    // memcmp compares bytes as unsigned, so "Z" (0x5A) sorts before "a" (0x61). If the shared part
    // is equal the shorter text is less: "ab" comes before "abc".
    int c = std::memcmp(pNode->pText, other.pNode->pText, a < b ? a : b);
    if (c) return c < 0;
    return a < b;
}

} // namespace Lodestone::Fx
