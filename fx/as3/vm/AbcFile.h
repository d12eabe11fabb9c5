#pragma once
// ABC blocks (script bytecode, version 46.16): the byte cursor, the parsed block and its constant pool.
//
// `AbcFile::Read` walks a block once, checks every record against the block's end and every index
// against the table it names, decodes the constant pool into tables and keeps only the positions
// (offsets from the block's first byte) of the other records. Later stages parse those records again
// with the record readers below and may trust them: a block that passed `Read` never makes a record
// reader leave the block or name an entry past its table.
//
// Ownership: the block's bytes are not copied; they must outlive the `AbcFile` (a `MovieAbcFile`
// keeps a reference on the tag object that owns them).
// Errors: `Read` answers false, logs nothing and keeps the failing offset and a short reason. The
// cursor never reads past its end: it yields zeros and sets a sticky error flag instead.
// Threading: the reference count is thread-safe; a read file is immutable.
#include "fx/Movie.h"
#include "kernel/RefCount.h"
#include "kernel/String.h"

#include <cstddef>
#include <cstdint>

namespace Lodestone::Fx::AS3
{

constexpr uint32_t AbcNoIndex = 0xFFFFFFFFu;

// Multiname kind bits.
enum : uint32_t
{
    AbcMn_RTNamespace = 0x01,
    AbcMn_NamespaceSet = 0x02,
    AbcMn_RTName = 0x04,
    AbcMn_Attribute = 0x08,
    AbcMn_TypeName = 0x10,
    AbcMn_Invalid = 0x20,
};

// Trait kinds (low four bits of the kind byte) and attributes (high four bits).
enum : uint8_t
{
    AbcTrait_Slot = 0,
    AbcTrait_Method = 1,
    AbcTrait_Getter = 2,
    AbcTrait_Setter = 3,
    AbcTrait_Class = 4,
    AbcTrait_Function = 5,
    AbcTrait_Const = 6,
    AbcTraitAttr_Final = 0x10,
    AbcTraitAttr_Override = 0x20,
    AbcTraitAttr_Metadata = 0x40,
};

// Method flags.
enum : uint8_t
{
    AbcMethod_NeedArguments = 0x01,
    AbcMethod_NeedActivation = 0x02,
    AbcMethod_NeedRest = 0x04,
    AbcMethod_HasOptional = 0x08,
    AbcMethod_IgnoreRest = 0x10,
    AbcMethod_SetDxns = 0x40,
    AbcMethod_HasParamNames = 0x80,
};

// Instance flags.
enum : uint8_t
{
    AbcInstance_Sealed = 0x01,
    AbcInstance_Final = 0x02,
    AbcInstance_Interface = 0x04,
    AbcInstance_ProtectedNs = 0x08,
};

// Value kinds of slot values and optional parameters.
enum : uint8_t
{
    AbcConst_Undefined = 0x00,
    AbcConst_Utf8 = 0x01,
    AbcConst_Int = 0x03,
    AbcConst_UInt = 0x04,
    AbcConst_PrivateNs = 0x05,
    AbcConst_Double = 0x06,
    AbcConst_Namespace = 0x08,
    AbcConst_False = 0x0A,
    AbcConst_True = 0x0B,
    AbcConst_Null = 0x0C,
    AbcConst_PackageNs = 0x16,
    AbcConst_PackageInternalNs = 0x17,
    AbcConst_ProtectedNs = 0x18,
    AbcConst_ExplicitNs = 0x19,
    AbcConst_StaticProtectedNs = 0x1A,
};

bool IsValidConstKind(uint8_t kind);

// A text inside the block (or a static empty text).
struct AbcText
{
    const char* Bytes = "";
    uint32_t Size = 0;
};

struct AbcNamespace
{
    uint32_t Kind = 0; // 0 public, 1 protected, 2 static protected, 3 private, 4 explicit, 5 package internal
    AbcText Name;
};

struct AbcMultiname
{
    int32_t Index = -1;     // namespace, or namespace set with AbcMn_NamespaceSet
    int32_t TypeParam = -1; // multiname of the type parameter of a type name
    int32_t Name = 0;       // string
    uint32_t Kind = 0;      // AbcMn_ bits
};

struct AbcMethodInfo
{
    uint32_t ParamCount = 0;
    uint32_t ReturnType = 0;
    uint8_t Flags = 0;
    uint32_t OptionalCount = 0;
    uint32_t ParamTypesPos = 0;
    uint32_t OptionsPos = 0;
    uint32_t ParamNamesPos = 0;
};

struct AbcTraitInfo
{
    uint8_t KindByte = 0;
    uint32_t Name = 0;
    uint32_t Id = 0;    // slot id or disp id
    uint32_t Index = 0; // type name, method, class or function index
    uint8_t ValueKind = 0;
    uint32_t ValueIndex = 0;
    uint32_t MetadataCount = 0;
    uint32_t MetadataPos = 0;

    uint8_t GetKind() const { return KindByte & 0x0F; }
};

struct AbcClassInfo
{
    uint32_t TraitCount = 0;
    uint32_t TraitsPos = 0;
    uint32_t StaticInit = 0;
};

struct AbcInstanceInfo
{
    uint8_t Flags = 0;
    uint32_t Name = 0;
    uint32_t SuperName = 0;
    uint32_t ProtectedNs = 0;
};

struct AbcOptionDetail
{
    uint8_t Kind = 0;
    uint32_t Index = 0;
};

struct AbcExceptionInfo
{
    uint32_t From = 0;
    uint32_t To = 0;
    uint32_t Target = 0;
    uint32_t ExceptionType = 0;
    uint32_t VarName = 0;
};

// Byte cursor over (pointer, end). Past the end every read yields zeros and sets the sticky error.
class AbcFileReader
{
public:
    AbcFileReader(const uint8_t* data, size_t size, uint32_t position = 0)
        : pData(data), Size(size < 0xFFFFFFFFu ? uint32_t(size) : 0xFFFFFFFFu), Position(position)
    {
    }

    uint32_t GetPosition() const { return Position; }
    void SetPosition(uint32_t position) { Position = position; }
    uint32_t GetSize() const { return Size; }
    uint32_t GetBytesLeft() const { return Position < Size ? Size - Position : 0; }
    const uint8_t* GetData() const { return pData; }
    bool HasError() const { return Error; }
    void SetError() { Error = true; }

    uint8_t ReadU8()
    {
        if (Position < Size) return pData[Position++];
        Error = true;
        return 0;
    }
    uint16_t ReadU16();
    // u30, u32 and s32: at most five bytes; the fifth ends the number whatever its bit 0x80.
    uint32_t ReadU30();
    double ReadD64();
    // Moves by n bytes; past the end the cursor stops there and the error is set.
    void Skip(uint32_t n);
    // A count, then that many u30 values.
    void SkipU30List();
    void SkipString() { Skip(ReadU30()); }
    void ReadU30Pair(uint32_t* a, uint32_t* b)
    {
        *a = ReadU30();
        *b = ReadU30();
    }

    // On method code: read at *index and advance it; bytes past size read as zeros.
    static uint32_t ReadU30At(const uint8_t* code, size_t size, size_t* index);
    static int32_t ReadS24(const uint8_t* code, size_t size, size_t* index);

    // The text of the string whose length field lies at position; position 0 gives "".
    AbcText ReadString(uint32_t position) const;
    // A metadata_info head: the name's text (through the pool) and the item count.
    AbcText ReadStringAndU30(const class AbcConstPool& pool, uint32_t* count);

    // Record readers at the cursor (for records of a block that passed AbcFile::Read).
    bool ReadMethodInfo(AbcMethodInfo* info);
    // A method_info up to its flags: the options and parameter names are left unread.
    bool ReadMethodInfoHead(AbcMethodInfo* info);
    bool ReadTraitHead(AbcTraitInfo* info);
    bool ReadTraitInfo(AbcTraitInfo* info);
    bool ReadMetadataList(AbcTraitInfo* info);
    bool ReadTraits(uint32_t* count, uint32_t* position);
    bool ReadClassInfo(AbcClassInfo* info);
    // As ReadTraits and ReadClassInfo, but the cursor stops on the list's first record: for callers
    // that want only the count and the position.
    bool ReadTraitsStart(uint32_t* count, uint32_t* position);
    bool ReadClassInfoStart(AbcClassInfo* info);
    bool ReadInstanceInfoHead(AbcInstanceInfo* info);
    bool ReadOptionDetail(AbcOptionDetail* info);
    bool ReadExceptionInfo(AbcExceptionInfo* info);

private:
    const uint8_t* pData;
    uint32_t Size;
    uint32_t Position;
    bool Error = false;
};

// Fixed-size table: reserved once to its final count, under a memory-statistics label.
template <class T>
class AbcTable
{
public:
    AbcTable() = default;
    AbcTable(const AbcTable&) = delete;
    AbcTable& operator=(const AbcTable&) = delete;
    ~AbcTable() { Memory::Free(pData); }

    uint32_t GetSize() const { return Size; }
    uint32_t GetCapacity() const { return Capacity; }
    const T& operator[](uint32_t i) const { return pData[i]; }
    T& operator[](uint32_t i) { return pData[i]; }
    const T* begin() const { return pData; }
    const T* end() const { return pData + Size; }

    // Places for count entries (none are constructed); false when the heap refuses.
    bool Reserve(uint32_t count, uint32_t statId);
    void Push(const T& value) { pData[Size++] = value; }
    void Clear()
    {
        Memory::Free(pData);
        pData = nullptr;
        Size = Capacity = 0;
    }

private:
    T* pData = nullptr;
    uint32_t Size = 0;
    uint32_t Capacity = 0;
};

class AbcConstPool
{
public:
    int32_t DoubleCount = 0;
    uint32_t DoublesPos = 0;
    const uint8_t* pDoubles = nullptr;
    AbcTable<uint32_t> Ints;
    AbcTable<uint32_t> UInts;
    AbcTable<uint32_t> Strings; // position of each string's length field; 0 for ""
    AbcTable<AbcNamespace> Namespaces;
    AbcTable<uint32_t> NamespaceSets; // position of each set's count; 0 for entry 0
    AbcTable<AbcMultiname> Multinames;

    double GetDouble(uint32_t index) const;
    uint32_t GetDoubleCount() const { return DoubleCount > 0 ? uint32_t(DoubleCount) : 1; }
    AbcText GetString(const AbcFileReader& reader, uint32_t index) const
    {
        return reader.ReadString(Strings[index]);
    }
    // Frees the arrays last-to-first.
    void Clear();
    ~AbcConstPool() { Clear(); }
};

class AbcFile : public RefCountBase<AbcFile, Stat_VM_AbcFile>
{
public:
    AbcFile() = default;
    ~AbcFile() override;

    void SetName(const String& name) { Name = name; }
    const String& GetName() const { return Name; }
    void SetDataLength(uint64_t length) { DataLength = length; }
    uint64_t GetDataLength() const { return DataLength; }

    // Reads the block at the reader's position up to its end; see the file comment.
    [[nodiscard]] bool Read(AbcFileReader& reader);
    [[nodiscard]] bool Read(const uint8_t* data, size_t size)
    {
        AbcFileReader reader(data, size);
        return Read(reader);
    }

    // After a failed Read: the offset of the failing record or value, and why.
    uint32_t GetErrorOffset() const { return ErrorOffset; }
    const char* GetErrorReason() const { return pErrorReason; }
    // After a successful Read: where the last method body ended.
    uint32_t GetEndPosition() const { return EndPosition; }

    const uint8_t* GetData() const { return pData; }
    uint32_t GetSize() const { return Size; }
    AbcFileReader GetReader(uint32_t position) const { return AbcFileReader(pData, Size, position); }

    uint32_t GetMethodBodyU30(uint32_t bodyIndex) const;
    uint32_t GetMethodParamCount(uint32_t methodIndex) const;

    // Deterministic text of the pools and every record, for golden files (after a failed read only the
    // failure: the half-filled tables are not to be trusted).
    String Dump() const;
    bool IsRead() const { return EndPosition != 0; }

    uint16_t MinorVersion = 0;
    uint16_t MajorVersion = 0;
    uint32_t ScriptsPos = 0;
    AbcTable<uint32_t> MethodInfos;
    AbcTable<uint32_t> Metadata;
    AbcTable<uint32_t> ClassInfos;
    AbcTable<uint32_t> InstanceInfos;
    AbcTable<uint32_t> MethodBodies;
    AbcTable<uint32_t> MethodToBody;
    AbcConstPool ConstPool;

private:
    class Checker;

    uint64_t DataLength = 0;
    String Name;
    const uint8_t* pData = nullptr;
    uint32_t Size = 0;
    uint32_t ErrorOffset = 0;
    const char* pErrorReason = "";
    uint32_t EndPosition = 0;
};

// A block from a DoABC tag: keeps the movie definition and the tag object that owns the bytes.
class MovieAbcFile : public AbcFile
{
public:
    MovieAbcFile(MovieDefBase* movieDef, RefCountImpl* block) : pMovieDef(movieDef), pBlock(block) {}
    ~MovieAbcFile() override
    {
        pBlock.Clear();
        pMovieDef.Clear();
    }

    MovieDefBase* GetMovieDef() const { return pMovieDef.GetPtr(); }
    RefCountImpl* GetBlock() const { return pBlock.GetPtr(); }

private:
    Ptr<MovieDefBase> pMovieDef;
    Ptr<RefCountImpl> pBlock;
};

} // namespace Lodestone::Fx::AS3
