#pragma once
// Interned script strings.
//
// Every string a script engine handles is an ASString: one pointer to a counted ASStringNode owned by
// an ASStringManager. Equal byte sequences share one node, so equality is pointer equality and a copy
// is a count increment. The manager hashes texts case-insensitively (a text and its other-case forms
// share a chain, which keeps lower-case look-ups short) but compares them byte for byte. Nodes and
// texts of up to 15 bytes come from pages the manager keeps for its whole life; longer texts come from
// its heap.
//
// Threading: a manager and all its strings belong to one thread; counts are plain integers.
// Ownership: node-level operations return a node without a reference; every ASString holds one.
// Strings must not outlive their manager: those still alive when it dies are reported as leaks.
// Long texts: the manager's table finds them by a hash of their size and sampled bytes, and a long
// node's own hash is computed on first GetHash, so building a long string costs no full hash per
// step; appending to a string whose node nothing else references grows its text in place.
// Errors: exhausted memory while interning yields the empty string, never a null node.
#include "kernel/Hash.h"
#include "kernel/Log.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone
{
class MemoryHeap;
}

namespace Lodestone::Fx
{

class ASStringManager;
class ASString;

struct ASStringNode
{
    enum : uint32_t
    {
        HashMask = 0x00FFFFFF,
        Flag_BuiltinTable = 0x80000000,
        Flag_ExternalText = 0x40000000,
        Flag_SingleByteText = 0x08000000,
        // Set by the regular-expression matcher once it has checked the text as UTF-8.
        Flag_UTF8Checked = 0x04000000,
        Flag_ValidUTF8 = 0x02000000,
        // The hash bits are not computed yet (long texts only).
        Flag_HashPending = 0x01000000,
    };
    enum : uint8_t
    {
        // The name has been searched for path characters; it holds none of ':', '/', '.'.
        ScriptFlag_PathExamined = 0x1,
        ScriptFlag_PlainName = 0x2,
        // "arguments", "super" or "this": names a function frame answers before the target does.
        ScriptFlag_FrameName = 0x4,
    };

    const char* pText; // NUL-terminated; null while the node is free
    ASStringManager* pOwner;
    ASStringNode* pLowerNode; // lower-case form (may be this node); free-list link while free
    uint32_t Refs;
    uint32_t HashAndFlags;
    uint32_t ByteSize;
    uint8_t WideOrigin;
    // Flags the older script engine caches on a name; zero when the node is made.
    uint8_t ScriptFlags;
    int32_t CachedLength;    // characters, -1 until counted
    int32_t CachedCharIndex; // character at CachedCharPos, -1 when nothing is cached
    const char* CachedCharPos;
    const char* CachedCharNextPos; // position after character CachedCharIndex

    uint32_t GetHash() const
    {
        if (HashAndFlags & Flag_HashPending) ResolveHash();
        return HashAndFlags & HashMask;
    }
    void AddRef() { ++Refs; }
    void Release()
    {
        if (--Refs == 0) ReleaseNode();
    }

    unsigned GetLength();
    uint32_t GetCharAt(unsigned index);
    void ResolveLowercase();
    ASStringNode* GetLowercaseNode();

private:
    friend class ASStringManager;
    void ReleaseNode();
    // Computing the hash does not change the text: it is a cache, as the length is.
    void ResolveHash() const;
    void ResetCache()
    {
        CachedLength = -1;
        CachedCharIndex = -1;
        CachedCharPos = nullptr;
        CachedCharNextPos = nullptr;
    }
};

class ASString
{
public:
    explicit ASString(ASStringNode* node) : pNode(node) { node->AddRef(); }
    ASString(const ASString& other) : pNode(other.pNode) { pNode->AddRef(); }
    // Null only after ReleaseStrings.
    ~ASString()
    {
        if (pNode) pNode->Release();
    }

    ASString& operator=(const ASString& other)
    {
        AssignNode(other.pNode);
        return *this;
    }
    ASString& operator=(const char* text);
    // References the node before the old one goes, so assigning a string to itself is safe.
    void AssignNode(ASStringNode* node)
    {
        node->AddRef();
        ASStringNode* old = pNode;
        pNode = node;
        old->Release();
    }
    void Clear();

    ASString operator+(const ASString& other) const;
    ASString operator+(const char* text) const;
    ASString& operator+=(const ASString& other);
    // Extends the text in place when this string is its node's only holder.
    void Append(const char* data, size_t size);
    ASString AppendChar(uint32_t codePoint) const;

    bool operator==(const ASString& other) const { return pNode == other.pNode; }
    bool operator!=(const ASString& other) const { return pNode != other.pNode; }

    ASStringNode* GetNode() const { return pNode; }
    ASStringManager* GetManager() const { return pNode->pOwner; }
    const char* ToCStr() const { return pNode->pText; }
    unsigned GetSize() const { return pNode->ByteSize; }
    uint32_t GetHash() const { return pNode->GetHash(); }

    unsigned GetLength() const { return pNode->GetLength(); }
    // index must be below GetLength(); a larger one is a programmer error (0 in release builds).
    uint32_t GetCharAt(unsigned index) const { return pNode->GetCharAt(index); }
    // Decodes from the start; *nextPos is the position after the character (the text's end when
    // the text is shorter, and then the last character decoded is returned).
    uint32_t GetCharAtAndPos(unsigned index, const char** nextPos) const;
    // At the end of the text returns 0 and leaves *pos on the terminator.
    uint32_t GetNextChar(const char** pos) const;
    // Characters start up to end (excluded); an end past the text stops at its end.
    ASString Substring(int start, int end) const;

    ASString ToUpper() const;
    // The lower-case form, made on first need and kept in the node (a lower-case string answers its
    // own node); the empty string when no form could be made.
    ASString ToLower() const { return ASString(pNode->GetLowercaseNode()); }
    ASStringNode* GetLowercaseNode() const { return pNode->GetLowercaseNode(); }
    void ResolveLowercase() const { pNode->ResolveLowercase(); }
    ASString TrimWhitespace() const;

    // Collation in the process locale (LC_COLLATE stays "C"); otherSize -1: up to the NUL.
    int LocaleCompare(const char* other, intptr_t otherSize, bool caseSensitive) const;
    // Byte order, for the script's less-than.
    bool IsLess(const ASString& other) const;

private:
    friend class ASStringManager;
    ASStringNode* pNode;
};

class ASStringManager : public RefCountImpl
{
public:
    explicit ASStringManager(MemoryHeap* heap);
    ~ASStringManager() override;

    // Interned node of the bytes (copied). Null data or size 0 give the empty node.
    ASStringNode* CreateStringNode(const char* data, size_t size);
    ASStringNode* CreateStringNode(const char* text);
    ASStringNode* CreateStringNode(const char* a, size_t aSize, const char* b, size_t bSize);
    // The caller's text is kept, never copied; it must outlive the node. When the text is already
    // interned, the existing node gets the flags.
    ASStringNode* CreateConstStringNode(const char* text, size_t size, uint32_t flags);
    ASStringNode* CreateStringNode(const char16_t* text, size_t length);

    // Fills out[0..count) (raw storage: nothing there is released) with constant nodes of the
    // table, lower-case forms resolved.
    void CreateBuiltinStrings(ASString* out, const char* const* table, unsigned count);
    // Releases the strings and leaves their pointers null.
    void ReleaseStrings(ASString* array, unsigned count);

    ASStringNode* GetEmptyStringNode() { return &EmptyNode; }
    ASString GetEmptyString() { return ASString(&EmptyNode); }
    // A second node with the empty text, distinct from the empty string: the String-typed null.
    ASStringNode* GetNullStringNode() { return &SecondEmptyNode; }
    ASString GetNullString() { return ASString(&SecondEmptyNode); }
    ASString CreateString(const char* text) { return ASString(CreateStringNode(text)); }
    ASString CreateStringN(const char* data, size_t size) { return ASString(CreateStringNode(data, size)); }
    ASString CreateString(const String& text)
    {
        return ASString(CreateStringNode(text.ToCStr(), text.GetSize()));
    }
    ASString CreateConstString(const char* text);
    // The code point alone, or appended to text, in UTF-8 (a code point past U+10FFFF adds nothing).
    ASString CreateCharString(uint32_t codePoint);
    ASString CreateCharString(const ASString& text, uint32_t codePoint);
    ASString CreateString(const char16_t* text, size_t length)
    {
        return ASString(CreateStringNode(text, length));
    }

    // The node of node's text followed by the bytes, without a reference. A long node whose one
    // reference is the caller's and whose text the manager owns is extended in place, its capacity
    // doubling, so a string built by appends costs time linear in its size.
    ASStringNode* AppendToNode(ASStringNode* node, const char* data, size_t size);

    // Where the leak report goes, and the movie it names.
    void SetLeakLog(Log* log) { pLeakLog.SetPtr(log); }
    void SetFileName(const char* name) { MovieFileName = name; }

    // Live nodes, the empty node included.
    uint64_t GetStringCount() const { return InternTable.GetSize(); }
    MemoryHeap* GetHeap() const { return pAllocHeap; }

private:
    friend struct ASStringNode;

    struct NodeKey
    {
        ASStringNode* pNode;
        // Nodes in the table have distinct texts, so text equality is identity for them.
        bool operator==(const NodeKey& other) const;
    };
    struct NodeKeyHash
    {
        // Short texts by their node hash; long ones by size and sampled bytes.
        uint64_t operator()(const NodeKey& key) const;
    };
    struct TableHeap
    {
        static void* Alloc(const void* owner, size_t bytes);
    };
    using TableBase = HashSet<NodeKey, NodeKeyHash, TableHeap>;
    // The table allocates in the manager's heap.
    class Table : public TableBase
    {
    public:
        MemoryHeap* pHeap = nullptr;
    };

    struct NodePage;
    struct TextPage;
    enum : size_t
    {
        NodesPerPage = 127,
        TextBlocksPerPage = 126,
        TextBlockSize = 16,
        // From this size on, texts are hashed lazily and may grow in place.
        LongTextSize = 256,
    };

    // The hash word a new node of the text starts with.
    static uint32_t InitialHash(const char* data, size_t size);

    ASStringNode* FindNode(const char* data, size_t size, uint32_t hash) const;
    ASStringNode* AllocNode();
    void FreeNodeToList(ASStringNode* node);
    // A block for size bytes plus the NUL: a 16-byte block up to 15 bytes, a heap block above.
    char* AllocText(size_t size);
    void FreeText(const char* text, size_t size);
    // Sets a free node up with its text and puts it in the table; the empty node when the table
    // cannot grow (the node goes back, the text stays the caller's to free).
    ASStringNode* LinkNode(ASStringNode* node, const char* text, size_t size, uint32_t hashAndFlags);
    void RemoveNode(ASStringNode* node);

    MemoryHeap* pAllocHeap;
    Table InternTable;
    ASStringNode* pFreeNodeList;
    NodePage* pNodePageList;
    void* pFreeTextBlockList;
    TextPage* pTextPageList;
    ASStringNode EmptyNode;
    ASStringNode SecondEmptyNode;
    Ptr<Log> pLeakLog;
    StringLH MovieFileName;
};

} // namespace Lodestone::Fx
