/*
 * Decodes ABC blocks and checks them in one forward pass. AbcFileReader is a cursor that turns
 * bytes into numbers and records; the Checker drives one such cursor through the block in file
 * order, testing counts and indexes and filling the pool and the tables. Most tables keep
 * positions instead of decoded records, so later users open a new reader at a position and decode
 * on demand, relying on the earlier check. Strings, doubles and positions all refer to the
 * reader's bytes, which therefore have to outlive the AbcFile. The first failure ends the pass and
 * leaves an offset and a reason.
 */
#include "fx/as3/vm/AbcFile.h"

#include <cstring>

namespace Lodestone::Fx::AS3
{

// Decides which kind bytes may accompany a default value. Adding one here also calls for a case in
// CheckValue, whose default branch accepts any index, and in the dump, whose default branch reads
// a namespace.
bool IsValidConstKind(uint8_t kind)
{
    switch (kind)
    {
    case AbcConst_Undefined:
    case AbcConst_Utf8:
    case AbcConst_Int:
    case AbcConst_UInt:
    case AbcConst_PrivateNs:
    case AbcConst_Double:
    case AbcConst_Namespace:
    case AbcConst_False:
    case AbcConst_True:
    case AbcConst_Null:
    case AbcConst_PackageNs:
    case AbcConst_PackageInternalNs:
    case AbcConst_ProtectedNs:
    case AbcConst_ExplicitNs:
    case AbcConst_StaticProtectedNs:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------------
// Cursor

uint16_t AbcFileReader::ReadU16()
{
    // Low byte first: the bytes 10 00 give 16. Two statements keep the order of the reads fixed.
    const uint32_t lo = ReadU8();
    const uint32_t hi = ReadU8();
    return uint16_t(lo | (hi << 8));
}

// Takes seven bits from each byte, lowest group first, until a byte has its top bit clear: AC 02
// gives 0x2C + (2 << 7) = 300. The result may use all 32 bits, which is why callers test bit 31
// where a real u30 is needed.
uint32_t AbcFileReader::ReadU30()
{
    uint32_t result = 0;
    // Five bytes at most, so the shift ends at 28 even if the fifth byte asks for another; a shift
    // of 32 or more would be undefined.
    for (int shift = 0; shift < 35; shift += 7)
    {
        const uint32_t byte = ReadU8();
        result |= (byte & 0x7F) << shift; // the fifth byte's bits above bit 3 fall off the top
        if (!(byte & 0x80)) break;
    }
    return result;
}

// Builds the bits from single bytes, low byte first, so the result depends neither on the host's
// byte order nor on the alignment of the data.
double AbcFileReader::ReadD64()
{
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(ReadU8()) << (8 * i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void AbcFileReader::Skip(uint32_t n)
{
    // Comparing with the bytes left avoids Position + n, which could wrap round. A skip that is
    // too long parks the cursor at the end and sets Error, so a later HasError test reports it.
    if (n > GetBytesLeft())
    {
        Position = Size;
        Error = true;
        return;
    }
    Position += n;
}

void AbcFileReader::SkipU30List()
{
    const uint32_t count = ReadU30();
    // The Error test stops the loop at the end of the data; otherwise a damaged count could keep
    // it running for billions of rounds.
    for (uint32_t i = 0; i < count && !Error; ++i)
        ReadU30();
}

// Works on a bare code array and has no error flag. Past the end it takes 0 bytes, which finish
// the number, yet the index still moves: with size 3 and index 3 the result is 0 and the index
// becomes 4, so a caller can notice the overrun.
uint32_t AbcFileReader::ReadU30At(const uint8_t* code, size_t size, size_t* index)
{
    uint32_t result = 0;
    for (int shift = 0; shift < 35; shift += 7)
    {
        const uint32_t byte = *index < size ? code[*index] : 0;
        ++*index;
        result |= (byte & 0x7F) << shift;
        if (!(byte & 0x80)) break;
    }
    return result;
}

int32_t AbcFileReader::ReadS24(const uint8_t* code, size_t size, size_t* index)
{
    uint32_t v = 0;
    for (int i = 0; i < 3; ++i)
    {
        v |= uint32_t(*index < size ? code[*index] : 0) << (8 * i);
        ++*index;
    }
    // Copies the sign bit of the 24-bit value into the top byte: FE FF FF is read as 0xFFFFFE and
    // returned as -2.
    if (v & 0x800000) v |= 0xFF000000u;
    return int32_t(v);
}

// Position 0 stands for the empty text, as pool entry 0 holds it and no real string can start
// there, where the version is. The result points into the block and has no terminator, so the
// length must go with it.
AbcText AbcFileReader::ReadString(uint32_t position) const
{
    if (position == 0) return AbcText();
    AbcFileReader r(pData, Size, position);
    const uint32_t length = r.ReadU30();
    // Rejects a length that runs past the block, so a returned text lies wholly inside it.
    if (r.Error || length > r.GetBytesLeft()) return AbcText();
    return AbcText{reinterpret_cast<const char*>(pData + r.Position), length};
}

AbcText AbcFileReader::ReadStringAndU30(const AbcConstPool& pool, uint32_t* count)
{
    // Both numbers are read before the lookup, so the cursor ends behind them even if the name is
    // out of range and comes back empty.
    const uint32_t name = ReadU30();
    *count = ReadU30();
    return name < pool.Strings.GetSize() ? pool.GetString(*this, name) : AbcText();
}

// Remembers where the parameter types start and walks over them, since their encoded lengths vary.
// The return value does not report truncation; the reader's error flag does.
bool AbcFileReader::ReadMethodInfoHead(AbcMethodInfo* info)
{
    info->ParamCount = ReadU30();
    info->ReturnType = ReadU30();
    info->ParamTypesPos = Position;
    for (uint32_t i = 0; i < info->ParamCount && !Error; ++i)
        ReadU30();
    ReadU30(); // name
    info->Flags = ReadU8();
    return true;
}

// Options come before parameter names in the record. Their counts and positions are written only
// when the matching flag is set, so callers must test the flag before using them.
bool AbcFileReader::ReadMethodInfo(AbcMethodInfo* info)
{
    ReadMethodInfoHead(info);
    if (info->Flags & AbcMethod_HasOptional)
    {
        info->OptionalCount = ReadU30();
        info->OptionsPos = Position;
        for (uint32_t i = 0; i < info->OptionalCount && !Error; ++i)
        {
            ReadU30();
            ReadU8();
        }
    }
    if (info->Flags & AbcMethod_HasParamNames)
    {
        info->ParamNamesPos = Position;
        for (uint32_t i = 0; i < info->ParamCount && !Error; ++i)
            ReadU30();
    }
    return true;
}

bool AbcFileReader::ReadTraitHead(AbcTraitInfo* info)
{
    info->Name = ReadU30();
    info->KindByte = ReadU8();
    info->Id = ReadU30();
    info->Index = ReadU30();
    // Combining the three values lets one test find bit 31 in any of them. Truncation is left to
    // the callers' own Error test.
    return ((info->Name | info->Id | info->Index) & 0x80000000u) == 0;
}

bool AbcFileReader::ReadMetadataList(AbcTraitInfo* info)
{
    info->MetadataCount = ReadU30();
    info->MetadataPos = Position;
    for (uint32_t i = 0; i < info->MetadataCount && !Error; ++i)
        ReadU30();
    return !Error;
}

// Must consume the same bytes as Checker::ReadTraitList, which checks this layout. Only slots and
// consts have a value field, and a value index of 0 has no kind byte behind it. ValueIndex,
// ValueKind and the metadata fields stay untouched when absent, so the caller should pass a fresh
// object.
bool AbcFileReader::ReadTraitInfo(AbcTraitInfo* info)
{
    if (!ReadTraitHead(info)) return false;
    const uint8_t kind = info->GetKind();
    if (kind == AbcTrait_Slot || kind == AbcTrait_Const)
    {
        const uint32_t valueIndex = ReadU30();
        if (valueIndex != 0)
        {
            info->ValueIndex = valueIndex;
            info->ValueKind = ReadU8();
            if (!IsValidConstKind(info->ValueKind)) return false;
        }
    }
    if (info->KindByte & AbcTraitAttr_Metadata) return ReadMetadataList(info);
    return !Error;
}

bool AbcFileReader::ReadTraitsStart(uint32_t* count, uint32_t* position)
{
    *count = ReadU30();
    *position = Position;
    return !Error;
}

// Stops at the first trait, so the caller can decode the traits itself; ReadClassInfo runs on past
// the last one.
bool AbcFileReader::ReadClassInfoStart(AbcClassInfo* info)
{
    info->StaticInit = ReadU30();
    if (!ReadTraitsStart(&info->TraitCount, &info->TraitsPos)) return false;
    return (info->StaticInit & 0x80000000u) == 0;
}

// Traits differ in length, so the only way past the list is to decode each one and drop the
// result. The position handed back is that of the first trait.
bool AbcFileReader::ReadTraits(uint32_t* count, uint32_t* position)
{
    if (!ReadTraitsStart(count, position)) return false;
    for (uint32_t i = 0; i < *count && !Error; ++i)
    {
        AbcTraitInfo trait;
        if (!ReadTraitInfo(&trait)) return false;
    }
    return !Error;
}

bool AbcFileReader::ReadClassInfo(AbcClassInfo* info)
{
    info->StaticInit = ReadU30();
    if (!ReadTraits(&info->TraitCount, &info->TraitsPos)) return false;
    return (info->StaticInit & 0x80000000u) == 0;
}

// Ends before the interface count, which the caller reads next. ProtectedNs is present in the
// record, and written here, only under its flag.
bool AbcFileReader::ReadInstanceInfoHead(AbcInstanceInfo* info)
{
    info->Name = ReadU30();
    info->SuperName = ReadU30();
    info->Flags = ReadU8();
    if ((info->Name | info->SuperName) & 0x80000000u) return false;
    if (info->Flags & AbcInstance_ProtectedNs) info->ProtectedNs = ReadU30();
    return !Error;
}

bool AbcFileReader::ReadOptionDetail(AbcOptionDetail* info)
{
    info->Index = ReadU30();
    info->Kind = ReadU8();
    return (info->Index & 0x80000000u) == 0;
}

// Reports nothing through its return value; a cut record shows only in the reader's error flag.
bool AbcFileReader::ReadExceptionInfo(AbcExceptionInfo* info)
{
    info->From = ReadU30();
    info->To = ReadU30();
    info->Target = ReadU30();
    info->ExceptionType = ReadU30();
    info->VarName = ReadU30();
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Tables and pool

template <class T>
bool AbcTable<T>::Reserve(uint32_t count, uint32_t statId)
{
    // Reserving discards what the table held. A count of 0 succeeds without memory, and a failed
    // allocation returns false before Capacity is set. Callers reserve the full number of entries
    // first and then push.
    Clear();
    if (count == 0) return true;
    AllocInfo info(statId);
    pData = static_cast<T*>(Memory::Alloc(size_t(count) * sizeof(T), &info));
    if (!pData) return false;
    Capacity = count;
    return true;
}

// The body of Reserve is visible only in this file, so a table with another entry type needs its
// own line here to link.
template class AbcTable<uint32_t>;
template class AbcTable<AbcNamespace>;
template class AbcTable<AbcMultiname>;

// Doubles stay in the block instead of being copied. Entry 0 is not stored, so entry 1 lies at
// offset 0 and entry 3 at offset 16. Index 0 and indexes past the end give 0.0.
double AbcConstPool::GetDouble(uint32_t index) const
{
    if (index == 0 || index >= GetDoubleCount() || !pDoubles) return 0.0;
    const uint8_t* p = pDoubles + 8 * size_t(index - 1);
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i)
        bits |= uint64_t(p[i]) << (8 * i);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

void AbcConstPool::Clear()
{
    Multinames.Clear();
    NamespaceSets.Clear();
    Namespaces.Clear();
    Strings.Clear();
    UInts.Clear();
    Ints.Clear();
    DoubleCount = 0;
    DoublesPos = 0;
    // Points into the block and is not owned, so it is only reset.
    pDoubles = nullptr;
}

AbcFile::~AbcFile()
{
    ConstPool.Clear();
    MethodToBody.Clear();
    MethodBodies.Clear();
    InstanceInfos.Clear();
    ClassInfos.Clear();
    Metadata.Clear();
    MethodInfos.Clear();
}

// Returns the first number of a body record, which is the index of the method it belongs to, or
// AbcNoIndex for a body that does not exist.
uint32_t AbcFile::GetMethodBodyU30(uint32_t bodyIndex) const
{
    if (bodyIndex >= MethodBodies.GetSize()) return AbcNoIndex;
    AbcFileReader r = GetReader(MethodBodies[bodyIndex]);
    return r.ReadU30();
}

uint32_t AbcFile::GetMethodParamCount(uint32_t methodIndex) const
{
    if (methodIndex >= MethodInfos.GetSize()) return 0;
    AbcFileReader r = GetReader(MethodInfos[methodIndex]);
    // The parameter count is the first field of a method record, so nothing else has to be
    // decoded.
    return r.ReadU30();
}

// ---------------------------------------------------------------------------------------------------
// The one-pass check

namespace
{

// ReadU30 can return 32 bits, so a value with this bit set is too large for a count or an id.
constexpr uint32_t Bit31 = 0x80000000u;

// Turns the file's kind bytes into dense numbers from 0 to 5. The dump uses them as an array
// index, so a new number needs a name there too. An unknown byte leaves the output unwritten.
bool MapNamespaceKind(uint8_t kindByte, uint32_t* kind)
{
    switch (kindByte)
    {
    case 0x08:
    case 0x16:
        *kind = 0;
        return true;
    case 0x18:
        *kind = 1;
        return true;
    case 0x1A:
        *kind = 2;
        return true;
    case 0x05:
        *kind = 3;
        return true;
    case 0x19:
        *kind = 4;
        return true;
    case 0x17:
        *kind = 5;
        return true;
    default:
        return false;
    }
}

// A type name whose base was not usable when it was met, kept so that ReadPool can read it again
// after the last multiname.
struct DeferredTypeName
{
    uint32_t Index;
    uint32_t Position; // of the kind byte
};

} // namespace

// Walks the block once for AbcFile::Read and fills the file's tables on the way. It borrows the
// file and the reader and owns only the deferred list. The decoders above test little themselves,
// so a rule loosened here reaches everything that later opens a reader at a stored position.
class AbcFile::Checker
{
public:
    Checker(AbcFile& file, AbcFileReader& reader) : F(file), R(reader), P(file.ConstPool) {}
    ~Checker()
    {
        // Covers the early returns as well, since the list may exist when a later check fails.
        if (pDeferred) Memory::Free(pDeferred);
    }

    bool Run();

private:
    // Returns false so that a check can end with a return of this call. Only the pointer to the
    // reason is kept, so it has to be a string literal or live as long as the file.
    bool Fail(uint32_t offset, const char* reason)
    {
        F.ErrorOffset = offset;
        F.pErrorReason = reason;
        return false;
    }
    // A u30 that must name an entry of a table of the given size.
    bool ReadIndex(uint32_t size, const char* reason, uint32_t* out = nullptr)
    {
        // Taken before the read, so the reported offset is the first byte of the faulty number.
        const uint32_t at = R.GetPosition();
        const uint32_t v = R.ReadU30();
        if (out) *out = v;
        // Tested before the range, because a number cut off by the end of the data says nothing
        // about its index.
        if (R.HasError()) return Fail(at, "truncated");
        return v < size ? true : Fail(at, reason);
    }
    // A count whose entries take at least minBytes each must fit in the bytes left; pool counts
    // include the implicit entry 0.
    bool ReadCount(uint32_t minBytes, bool poolCount, uint32_t* entries, uint32_t* raw = nullptr)
    {
        const uint32_t at = R.GetPosition();
        const uint32_t count = R.ReadU30();
        if (raw) *raw = count;
        if (R.HasError()) return Fail(at, "truncated");
        if (count & Bit31) return Fail(at, "count out of range");
        *entries = poolCount ? (count ? count - 1 : 0) : count;
        // Dividing avoids the overflow a product could have: with 20 bytes left and 8 per entry, 2
        // pass and 3 fail. The limit also keeps a small block from reserving huge tables and keeps
        // n + 1 from wrapping.
        if (*entries > R.GetBytesLeft() / minBytes) return Fail(at, "count larger than the bytes left");
        return true;
    }
    bool Reserve(AbcTable<uint32_t>& t, uint32_t n, uint32_t statId)
    {
        return t.Reserve(n, statId) ? true : Fail(R.GetPosition(), "out of memory");
    }
    // Catches truncation in fields read directly with ReadU8 or ReadU30, which make no test of
    // their own.
    bool EndRecord(uint32_t start) { return R.HasError() ? Fail(start, "truncated") : true; }

    bool ReadPool();
    // self: the entry's own index; known: entries below it are read.
    bool ReadMultiname(AbcMultiname* m, uint32_t self, uint32_t known, bool secondPass);
    bool CheckValue(uint8_t kind, uint32_t index, uint32_t at);
    bool ReadTraitList();
    bool ReadMethods();
    bool ReadMetadata();
    bool ReadClasses();
    bool ReadScripts();
    bool ReadBodies();

    AbcFile& F;
    AbcFileReader& R;
    AbcConstPool& P;
    // Set before any trait list is read, because a class trait may name a class whose record comes
    // later.
    uint32_t ClassCount = 0;
    DeferredTypeName* pDeferred = nullptr;
    uint32_t DeferredCount = 0;
};

// The order is the file's own and also one of dependence: methods need the pool, traits need
// methods, metadata and the class count, and bodies need the method table. The chain stops at the
// first false, so the first error is the one kept.
bool AbcFile::Checker::Run()
{
    F.MinorVersion = R.ReadU16();
    F.MajorVersion = R.ReadU16();
    if (R.HasError()) return Fail(0, "truncated");
    // The minor version is stored first, so an accepted block starts with the bytes 10 00 2E 00.
    if (F.MajorVersion != 46 || F.MinorVersion != 16) return Fail(0, "unsupported version");
    return ReadPool() && ReadMethods() && ReadMetadata() && ReadClasses() && ReadScripts() && ReadBodies();
}

// Reads the pool sections in file order, each able to refer to those before it. Entry 0 is pushed
// by hand, since the block leaves it out. Ints, uints, namespaces and multinames are stored
// decoded; strings and namespace sets are stored as positions.
bool AbcFile::Checker::ReadPool()
{
    uint32_t n = 0;
    // ints and uints
    for (AbcTable<uint32_t>* t : {&P.Ints, &P.UInts})
    {
        if (!ReadCount(1, true, &n)) return false;
        if (!t->Reserve(n + 1, Stat_VM_AbcConstPool)) return Fail(R.GetPosition(), "out of memory");
        t->Push(0);
        for (uint32_t i = 0; i < n; ++i)
            t->Push(R.ReadU30());
        if (R.HasError()) return Fail(R.GetPosition(), "truncated");
    }

    uint32_t raw = 0;
    if (!ReadCount(8, true, &n, &raw)) return false;
    // Keeps the count as written, which includes entry 0: a raw count of 3 means two doubles, or
    // 16 bytes to skip.
    P.DoubleCount = int32_t(raw);
    P.DoublesPos = R.GetPosition();
    P.pDoubles = R.GetData() + R.GetPosition();
    // The product cannot wrap, because ReadCount has limited n to the bytes left divided by 8.
    R.Skip(8 * n);

    if (!ReadCount(1, true, &n)) return false;
    if (!P.Strings.Reserve(n + 1, Stat_VM_AbcConstPool)) return Fail(R.GetPosition(), "out of memory");
    // Position 0 is what ReadString turns into the empty text.
    P.Strings.Push(0);
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        P.Strings.Push(at);
        R.SkipString();
        if (R.HasError()) return Fail(at, "truncated string");
    }

    if (!ReadCount(2, true, &n)) return false;
    if (!P.Namespaces.Reserve(n + 1, Stat_VM_AbcConstPool)) return Fail(R.GetPosition(), "out of memory");
    P.Namespaces.Push(AbcNamespace());
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        AbcNamespace ns;
        if (!MapNamespaceKind(R.ReadU8(), &ns.Kind)) return Fail(at, "bad namespace kind");
        uint32_t name = 0;
        if (!ReadIndex(P.Strings.GetSize(), "namespace name out of range", &name)) return false;
        // The name refers to the block's bytes, and looking it up needs the string table, which is
        // complete by now.
        ns.Name = P.GetString(R, name);
        P.Namespaces.Push(ns);
    }

    if (!ReadCount(1, true, &n)) return false;
    if (!P.NamespaceSets.Reserve(n + 1, Stat_VM_AbcConstPool)) return Fail(R.GetPosition(), "out of memory");
    P.NamespaceSets.Push(0);
    for (uint32_t i = 0; i < n; ++i)
    {
        // Stored before the count is read, so a reader opened here starts with the member count.
        P.NamespaceSets.Push(R.GetPosition());
        uint32_t members = 0;
        if (!ReadCount(1, false, &members)) return false;
        for (uint32_t k = 0; k < members; ++k)
        {
            const uint32_t at = R.GetPosition();
            uint32_t ns = 0;
            if (!ReadIndex(P.Namespaces.GetSize(), "namespace set member out of range", &ns)) return false;
            if (ns == 0) return Fail(at, "namespace set lists namespace 0");
        }
    }

    if (!ReadCount(1, true, &n)) return false;
    if (!P.Multinames.Reserve(n + 1, Stat_VM_AbcConstPool)) return Fail(R.GetPosition(), "out of memory");
    AbcMultiname zero;
    zero.Index = 0;
    P.Multinames.Push(zero);
    for (uint32_t i = 0; i < n; ++i)
    {
        AbcMultiname m;
        // While entry i + 1 is read, entries 0 to i are in place, so the same number serves as the
        // entry's own index and as the limit of known ones.
        if (!ReadMultiname(&m, i + 1, i + 1, false)) return false;
        P.Multinames.Push(m);
    }
    if (DeferredCount)
    {
        // The second pass moves the cursor back to each deferred entry, with the whole table
        // known. The end position has to be restored afterwards, or ReadMethods would start in the
        // middle of the pool.
        const uint32_t end = R.GetPosition();
        for (uint32_t i = 0; i < DeferredCount; ++i)
        {
            R.SetPosition(pDeferred[i].Position);
            AbcMultiname m;
            if (!ReadMultiname(&m, pDeferred[i].Index, P.Multinames.GetSize(), true)) return false;
            // Entries are resolved in pool order, so a later one can build on an earlier one. If 3
            // has base 6 and 4 has base 3, entry 3 is finished before 4 copies it.
            P.Multinames[pDeferred[i].Index] = m;
        }
        R.SetPosition(end);
    }
    return true;
}

// Decodes one multiname by its kind byte into flags plus the fields that kind has. Fields missing
// from the record keep their defaults, so the flags tell users which of them count.
bool AbcFile::Checker::ReadMultiname(AbcMultiname* m, uint32_t self, uint32_t known, bool secondPass)
{
    const uint32_t at = R.GetPosition();
    const uint8_t kindByte = R.ReadU8();
    const uint32_t strings = P.Strings.GetSize();
    const uint32_t namespaces = P.Namespaces.GetSize();
    const uint32_t sets = P.NamespaceSets.GetSize();
    uint32_t v = 0;
    switch (kindByte)
    {
    case 0x07:
    case 0x0D:
        m->Kind = kindByte == 0x0D ? uint32_t(AbcMn_Attribute) : 0u;
        if (!ReadIndex(namespaces, "multiname namespace out of range", &v)) return false;
        m->Index = int32_t(v);
        if (!ReadIndex(strings, "multiname name out of range", &v)) return false;
        m->Name = int32_t(v);
        break;
    case 0x0F:
    case 0x10:
        m->Kind = kindByte == 0x10 ? (AbcMn_RTNamespace | AbcMn_Attribute) : AbcMn_RTNamespace;
        if (!ReadIndex(strings, "multiname name out of range", &v)) return false;
        m->Name = int32_t(v);
        break;
    case 0x11:
        m->Kind = AbcMn_RTNamespace | AbcMn_RTName;
        break;
    case 0x12:
        m->Kind = AbcMn_RTNamespace | AbcMn_RTName | AbcMn_Attribute;
        break;
    case 0x09:
    case 0x0E:
        m->Kind = kindByte == 0x0E ? (AbcMn_NamespaceSet | AbcMn_Attribute) : AbcMn_NamespaceSet;
        // Here the name comes before the namespace set, whereas the kinds 0x07 and 0x0D put the
        // namespace first.
        if (!ReadIndex(strings, "multiname name out of range", &v)) return false;
        m->Name = int32_t(v);
        // Set 0 has no record to read later.
        if (!ReadIndex(sets, "multiname namespace set out of range", &v)) return false;
        if (v == 0) return Fail(at, "multiname names namespace set 0");
        m->Index = int32_t(v);
        break;
    case 0x1B:
    case 0x1C:
        m->Kind = AbcMn_NamespaceSet | AbcMn_RTName | (kindByte == 0x1C ? uint32_t(AbcMn_Attribute) : 0u);
        if (!ReadIndex(sets, "multiname namespace set out of range", &v)) return false;
        if (v == 0) return Fail(at, "multiname names namespace set 0");
        m->Index = int32_t(v);
        break;
    case 0x1D:
    {
        uint32_t base = 0, count = 0, param = 0;
        // The capacity is the final number of entries, so base and parameter may name multinames
        // that have not been read yet.
        const uint32_t total = P.Multinames.GetCapacity();
        if (!ReadIndex(total, "type name base out of range", &base)) return false;
        count = R.ReadU30();
        if (count != 1)
        {
            m->Kind = AbcMn_Invalid;
            return Fail(at, "type name parameter count is not 1");
        }
        if (!ReadIndex(total, "type name parameter out of range", &param)) return false;
        // Resolving such a name would apply the type to itself without end.
        if (param == self) return Fail(at, "type name names itself");
        // A base that is itself a type name still waiting for its own base would hand on a placeholder.
        const bool pending = base < known && P.Multinames[base].Kind == AbcMn_TypeName;
        // A finished base is copied whole and then given its parameter: with base 4 and parameter
        // 7 the entry becomes entry 4 with TypeParam 7, and users need not look at the base again.
        if (base < known && !pending)
        {
            *m = P.Multinames[base];
            m->TypeParam = int32_t(param);
        }
        else if (secondPass)
            return Fail(at, "type name base is an unresolved type name");
        else
        {
            if (!pDeferred)
            {
                // The list comes from the heap that holds the block, or the global one if none is
                // found. It is allocated only when a first entry is deferred. One slot per
                // multiname is enough, as an entry is deferred at most once.
                MemoryHeap* heap = Memory::GetAllocHeap(R.GetData());
                if (!heap) heap = Memory::GetGlobalHeap();
                AllocInfo info(Stat_VM_AbcConstPool);
                pDeferred =
                    static_cast<DeferredTypeName*>(heap->Alloc(size_t(total) * sizeof *pDeferred, &info));
                if (!pDeferred) return Fail(at, "out of memory");
            }
            // Storing known as the entry's index is right only because deferring happens in the
            // first pass, where ReadPool passes the same number for both. The position is that of
            // the kind byte, so the second pass decodes the entry from its start.
            pDeferred[DeferredCount++] = DeferredTypeName{known, at};
            // Marks a placeholder. The pending test above looks for this kind, so that no other
            // type name copies the entry too early.
            m->Kind = AbcMn_TypeName;
            m->TypeParam = int32_t(param);
        }
        break;
    }
    default:
        m->Kind = AbcMn_Invalid;
        return Fail(at, "bad multiname kind");
    }
    return true;
}

// Picks the table that the kind refers to and tests the index against its size. Callers check the
// kind with IsValidConstKind first, so the default branch is left with the kinds that need no
// table.
bool AbcFile::Checker::CheckValue(uint8_t kind, uint32_t index, uint32_t at)
{
    uint32_t size = 0;
    switch (kind)
    {
    case AbcConst_Int:
        size = P.Ints.GetSize();
        break;
    case AbcConst_UInt:
        size = P.UInts.GetSize();
        break;
    case AbcConst_Double:
        size = P.GetDoubleCount();
        break;
    case AbcConst_Utf8:
        size = P.Strings.GetSize();
        break;
    case AbcConst_Namespace:
    case AbcConst_PrivateNs:
    case AbcConst_PackageNs:
    case AbcConst_PackageInternalNs:
    case AbcConst_ProtectedNs:
    case AbcConst_ExplicitNs:
    case AbcConst_StaticProtectedNs:
        size = P.Namespaces.GetSize();
        break;
    default:
        return true; // undefined, null, true, false: the index carries nothing
    }
    return index < size ? true : Fail(at, "value index out of range");
}

// Checks the layout that ReadTraitInfo decodes, so the two must change together. A trait takes
// four bytes at least: name, kind, id and index.
bool AbcFile::Checker::ReadTraitList()
{
    uint32_t n = 0;
    if (!ReadCount(4, false, &n)) return false;
    const uint32_t multinames = P.Multinames.GetSize();
    const uint32_t methods = F.MethodInfos.GetSize();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        if (!ReadIndex(multinames, "trait name out of range")) return false;
        const uint8_t kindByte = R.ReadU8();
        // The low four bits are the kind and the high four are attributes, so 0x41 is kind 1 with
        // attribute bit 0x40.
        const uint8_t kind = kindByte & 0x0F;
        if (kind > AbcTrait_Const) return Fail(at, "bad trait kind");
        const uint32_t idAt = R.GetPosition();
        // The id is no index into a table of this file, so only its range is tested.
        if (R.ReadU30() & Bit31) return Fail(idAt, "trait id out of range");
        switch (kind)
        {
        case AbcTrait_Slot:
        case AbcTrait_Const:
        {
            if (!ReadIndex(multinames, "slot type out of range")) return false;
            const uint32_t valueAt = R.GetPosition();
            const uint32_t value = R.ReadU30();
            if (value != 0)
            {
                const uint8_t valueKind = R.ReadU8();
                if (!IsValidConstKind(valueKind)) return Fail(valueAt, "bad value kind");
                if (!CheckValue(valueKind, value, valueAt)) return false;
            }
            break;
        }
        case AbcTrait_Class:
            // Uses the announced count, because ClassInfos is still empty while instance traits
            // are checked.
            if (!ReadIndex(ClassCount, "class index out of range")) return false;
            break;
        default:
            if (!ReadIndex(methods, "method index out of range")) return false;
            break;
        }
        if (kindByte & AbcTraitAttr_Metadata)
        {
            uint32_t count = 0;
            if (!ReadCount(1, false, &count)) return false;
            for (uint32_t k = 0; k < count; ++k)
                if (!ReadIndex(F.Metadata.GetSize(), "metadata index out of range")) return false;
        }
        // The kind byte, the id and the value are read without their own error test, so a cut in
        // them is reported here, at the start of the trait.
        if (!EndRecord(at)) return false;
    }
    return true;
}

bool AbcFile::Checker::ReadMethods()
{
    uint32_t n = 0;
    if (!ReadCount(4, false, &n)) return false;
    if (!Reserve(F.MethodInfos, n, Stat_VM_AbcFile) || !Reserve(F.MethodToBody, n, Stat_VM_AbcFile))
        return false;
    // Methods start out without a body; ReadBodies fills in those it finds, in whatever order the
    // bodies come.
    for (uint32_t i = 0; i < n; ++i)
        F.MethodToBody.Push(AbcNoIndex);
    const uint32_t multinames = P.Multinames.GetSize();
    const uint32_t strings = P.Strings.GetSize();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        // Readers reopen the record at this position, where the parameter count is the first
        // field.
        F.MethodInfos.Push(at);
        uint32_t params = 0;
        if (!ReadCount(1, false, &params)) return false;
        if (!ReadIndex(multinames, "return type out of range")) return false;
        for (uint32_t k = 0; k < params; ++k)
            if (!ReadIndex(multinames, "parameter type out of range")) return false;
        if (!ReadIndex(strings, "method name out of range")) return false;
        const uint8_t flags = R.ReadU8();
        if (flags & AbcMethod_HasOptional)
        {
            const uint32_t countAt = R.GetPosition();
            uint32_t options = 0;
            if (!ReadCount(2, false, &options)) return false;
            // Binding fills optional parameters from the last one back.
            if (options > params) return Fail(countAt, "more optional parameters than parameters");
            for (uint32_t k = 0; k < options; ++k)
            {
                const uint32_t optionAt = R.GetPosition();
                const uint32_t value = R.ReadU30();
                // An option has its kind byte even when its value is 0, unlike a slot, so both are
                // read before any test.
                const uint8_t kind = R.ReadU8();
                if (R.HasError()) return Fail(optionAt, "truncated");
                if (!IsValidConstKind(kind)) return Fail(optionAt, "bad value kind");
                if (!CheckValue(kind, value, optionAt)) return false;
            }
        }
        if (flags & AbcMethod_HasParamNames)
            for (uint32_t k = 0; k < params; ++k)
                if (!ReadIndex(strings, "parameter name out of range")) return false;
        if (!EndRecord(at)) return false;
    }
    return true;
}

bool AbcFile::Checker::ReadMetadata()
{
    uint32_t n = 0;
    if (!ReadCount(2, false, &n)) return false;
    if (!Reserve(F.Metadata, n, Stat_VM_AbcFile)) return false;
    const uint32_t strings = P.Strings.GetSize();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        F.Metadata.Push(at);
        if (!ReadIndex(strings, "metadata name out of range")) return false;
        uint32_t items = 0;
        if (!ReadCount(2, false, &items)) return false;
        // Each item is a key and a value, both string indexes, so one loop covers the two lists.
        // Doubling cannot wrap, because ReadCount limited items to half of the bytes left.
        for (uint32_t k = 0; k < 2 * items; ++k)
            if (!ReadIndex(strings, "metadata item out of range")) return false;
        if (!EndRecord(at)) return false;
    }
    return true;
}

// All instance records come first and then all class records, so the two tables share one index:
// entry i of both describes the same class.
bool AbcFile::Checker::ReadClasses()
{
    uint32_t n = 0;
    // An instance info takes six bytes at least and its class info two.
    if (!ReadCount(8, false, &n)) return false;
    ClassCount = n;
    if (!Reserve(F.InstanceInfos, n, Stat_VM_AbcFile) || !Reserve(F.ClassInfos, n, Stat_VM_AbcFile))
        return false;
    const uint32_t multinames = P.Multinames.GetSize();
    const uint32_t methods = F.MethodInfos.GetSize();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        F.InstanceInfos.Push(at);
        if (!ReadIndex(multinames, "instance name out of range")) return false;
        if (!ReadIndex(multinames, "super name out of range")) return false;
        const uint8_t flags = R.ReadU8();
        // The namespace is in the record only under this flag; reading it otherwise would shift
        // every later field.
        if ((flags & AbcInstance_ProtectedNs) &&
            !ReadIndex(P.Namespaces.GetSize(), "protected namespace out of range"))
            return false;
        uint32_t interfaces = 0;
        if (!ReadCount(1, false, &interfaces)) return false;
        for (uint32_t k = 0; k < interfaces; ++k)
            if (!ReadIndex(multinames, "interface out of range")) return false;
        if (!ReadIndex(methods, "instance initializer out of range")) return false;
        if (!ReadTraitList() || !EndRecord(at)) return false;
    }
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        F.ClassInfos.Push(at);
        if (!ReadIndex(methods, "static initializer out of range")) return false;
        if (!ReadTraitList() || !EndRecord(at)) return false;
    }
    return true;
}

bool AbcFile::Checker::ReadScripts()
{
    // Taken before the count, so that a reader opened here can walk the whole list. No table of
    // single scripts is built.
    F.ScriptsPos = R.GetPosition();
    uint32_t n = 0;
    if (!ReadCount(2, false, &n)) return false;
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        if (!ReadIndex(F.MethodInfos.GetSize(), "script initializer out of range")) return false;
        if (!ReadTraitList() || !EndRecord(at)) return false;
    }
    return true;
}

bool AbcFile::Checker::ReadBodies()
{
    uint32_t n = 0;
    // Eight bytes at least: the method, four limits, the code length, the exception count and the
    // trait count.
    if (!ReadCount(8, false, &n)) return false;
    if (!Reserve(F.MethodBodies, n, Stat_VM_AbcFile)) return false;
    const uint32_t multinames = P.Multinames.GetSize();
    for (uint32_t i = 0; i < n; ++i)
    {
        const uint32_t at = R.GetPosition();
        F.MethodBodies.Push(at);
        uint32_t method = 0;
        if (!ReadIndex(F.MethodInfos.GetSize(), "body method out of range", &method)) return false;
        // Stack, locals and the two scope depths are only walked over; if the data ends within
        // them, the ReadCount below reports it.
        for (int k = 0; k < 4; ++k)
            R.ReadU30();
        uint32_t codeLength = 0;
        if (!ReadCount(1, false, &codeLength)) return false;
        // Instructions are not decoded in this pass. ReadCount has shown that the code fits in the
        // bytes left, so the skip cannot fail.
        R.Skip(codeLength);
        uint32_t exceptions = 0;
        if (!ReadCount(5, false, &exceptions)) return false;
        for (uint32_t k = 0; k < exceptions; ++k)
        {
            for (int j = 0; j < 3; ++j)
                R.ReadU30();
            if (!ReadIndex(multinames, "exception type out of range")) return false;
            if (!ReadIndex(multinames, "exception variable out of range")) return false;
        }
        if (!ReadTraitList() || !EndRecord(at)) return false;
        // Done once the whole record has passed, and the method index was checked above. When two
        // bodies name the same method, the later one stays.
        F.MethodToBody[method] = i;
    }
    return true;
}

// Keeps the reader's data pointer without copying the bytes. On failure EndPosition stays 0 and
// the tables may be partly filled, so the result must be tested before they are used.
bool AbcFile::Read(AbcFileReader& reader)
{
    pData = reader.GetData();
    Size = reader.GetSize();
    ErrorOffset = 0;
    pErrorReason = "";
    EndPosition = 0;
    Checker checker(*this, reader);
    if (!checker.Run()) return false;
    // The end of the last body; bytes behind it belong to the caller and are not looked at.
    EndPosition = reader.GetPosition();
    return true;
}

} // namespace Lodestone::Fx::AS3
