/*
 * Encodes ABC blocks in two stages. Pool and record calls store entries, composite ones already
 * flattened to bytes, and return the index by which later calls refer to them; Build then joins
 * the lists in a fixed order behind the version. Pool indices start at 1 because entry 0 is
 * implicit, while method, metadata, class, script and body indices start at 0. Operands are
 * written as given and not checked against the lists, so an index is normally obtained before the
 * record that uses it. SetRawMultiname is the way to change an entry after it was stored.
 */
#include "AbcAssembler.h"

#include <cstring>

namespace LsTest
{

// Keeps only the low 8 bits of v. Like the other writers it returns the object, so calls chain in
// the order the bytes are laid out.
AbcBytes& AbcBytes::U8(uint32_t v)
{
    Bytes.push_back(uint8_t(v));
    return *this;
}

AbcBytes& AbcBytes::U16(uint32_t v)
{
    return U8(v & 0xFF).U8((v >> 8) & 0xFF);
}

// Writes 7 bits per byte, lowest group first, with 0x80 set while more follow: 300 becomes AC 02.
// The loop tests at its end so that 0 still gives one byte. The value is not cut to 30 bits; a
// full 32-bit value takes five bytes.
AbcBytes& AbcBytes::U30(uint32_t v)
{
    do
    {
        const uint8_t low = v & 0x7F;
        v >>= 7;
        U8(v ? (low | 0x80) : low);
    } while (v);
    return *this;
}

// Writes the low three bytes of the two's complement form, so -2 becomes FE FF FF. The top byte is
// dropped, and values outside -8388608 to 8388607 do not survive.
AbcBytes& AbcBytes::S24(int32_t v)
{
    const uint32_t u = uint32_t(v);
    return U8(u & 0xFF).U8((u >> 8) & 0xFF).U8((u >> 16) & 0xFF);
}

// Shifting the copied bits, rather than appending the memory of v, puts the lowest byte first on
// any host.
AbcBytes& AbcBytes::D64(double v)
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        U8(uint32_t(bits >> (8 * i)) & 0xFF);
    return *this;
}

// The length counts bytes, not characters, and there is no terminator, so a string may contain
// zero bytes.
AbcBytes& AbcBytes::Str(const std::string& s)
{
    U30(uint32_t(s.size()));
    Bytes.insert(Bytes.end(), s.begin(), s.end());
    return *this;
}

AbcBytes& AbcBytes::Raw(const std::vector<uint8_t>& b)
{
    Bytes.insert(Bytes.end(), b.begin(), b.end());
    return *this;
}

namespace
{

// Searches linearly and returns a position counted from 1: in a pool of {5, 9}, 9 gives 2, and 12
// is appended and gives 3.
template <class T>
uint32_t Intern(std::vector<T>& pool, const T& v)
{
    for (size_t i = 0; i < pool.size(); ++i)
        if (pool[i] == v) return uint32_t(i + 1);
    pool.push_back(v);
    return uint32_t(pool.size());
}

// Id and Index change meaning with the kind: slot id and type for slots and constants, dispatch id
// and method for methods and accessors, slot id and class or method for the rest.
AbcTraitLayout MakeTrait(uint32_t name, uint8_t kind, uint32_t id, uint32_t index)
{
    AbcTraitLayout t;
    t.Name = name;
    t.KindByte = kind;
    t.Id = id;
    t.Index = index;
    return t;
}

} // namespace

AbcTraitLayout AbcTraitLayout::Slot(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex,
                                uint8_t valueKind)
{
    AbcTraitLayout t = MakeTrait(name, 0, slotId, type);
    t.ValueIndex = valueIndex;
    t.ValueKind = valueKind;
    return t;
}

AbcTraitLayout AbcTraitLayout::Const(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex,
                                 uint8_t valueKind)
{
    AbcTraitLayout t = Slot(name, slotId, type, valueIndex, valueKind);
    t.KindByte = 6;
    return t;
}

AbcTraitLayout AbcTraitLayout::Method(uint32_t name, uint32_t dispId, uint32_t method)
{
    return MakeTrait(name, 1, dispId, method);
}

AbcTraitLayout AbcTraitLayout::Getter(uint32_t name, uint32_t dispId, uint32_t method)
{
    return MakeTrait(name, 2, dispId, method);
}

AbcTraitLayout AbcTraitLayout::Setter(uint32_t name, uint32_t dispId, uint32_t method)
{
    return MakeTrait(name, 3, dispId, method);
}

AbcTraitLayout AbcTraitLayout::Class(uint32_t name, uint32_t slotId, uint32_t classIndex)
{
    return MakeTrait(name, 4, slotId, classIndex);
}

AbcTraitLayout AbcTraitLayout::Function(uint32_t name, uint32_t slotId, uint32_t method)
{
    return MakeTrait(name, 5, slotId, method);
}

uint32_t AbcAssembler::Int(int32_t v)
{
    return Intern(IntPool, v);
}

uint32_t AbcAssembler::UInt(uint32_t v)
{
    return Intern(UIntPool, v);
}

// Compares bits instead of using Intern, because == would never find a NaN again and would merge
// 0.0 with -0.0.
uint32_t AbcAssembler::Double(double v)
{
    for (size_t i = 0; i < DoublePool.size(); ++i)
        if (std::memcmp(&DoublePool[i], &v, sizeof v) == 0) return uint32_t(i + 1);
    DoublePool.push_back(v);
    return uint32_t(DoublePool.size());
}

uint32_t AbcAssembler::String(const std::string& s)
{
    return Intern(StringPool, s);
}

// An empty name is written as index 0; passing it to String would add a real empty entry to the
// string pool.
uint32_t AbcAssembler::Namespace(uint8_t kind, const std::string& name)
{
    const uint32_t nameIndex = name.empty() ? 0 : String(name);
    AbcBytes b;
    b.U8(kind).U30(nameIndex);
    return Intern(NamespacePool, b.Bytes);
}

// The encoded bytes are the key, so member order counts: {1, 2} and {2, 1} become two entries.
uint32_t AbcAssembler::NamespaceSet(const std::vector<uint32_t>& members)
{
    AbcBytes b;
    b.U30(uint32_t(members.size()));
    for (uint32_t m : members)
        b.U30(m);
    return Intern(NamespaceSetPool, b.Bytes);
}

// The namespace comes before the name here, whereas Multiname writes the name before its namespace
// set.
uint32_t AbcAssembler::QName(uint32_t ns, uint32_t name, bool attribute)
{
    AbcBytes b;
    b.U8(attribute ? 0x0D : 0x07).U30(ns).U30(name);
    return Intern(MultinamePool, b.Bytes);
}

uint32_t AbcAssembler::RTQName(uint32_t name, bool attribute)
{
    AbcBytes b;
    b.U8(attribute ? 0x10 : 0x0F).U30(name);
    return Intern(MultinamePool, b.Bytes);
}

uint32_t AbcAssembler::RTQNameL(bool attribute)
{
    AbcBytes b;
    b.U8(attribute ? 0x12 : 0x11);
    return Intern(MultinamePool, b.Bytes);
}

uint32_t AbcAssembler::Multiname(uint32_t name, uint32_t nsSet, bool attribute)
{
    AbcBytes b;
    b.U8(attribute ? 0x0E : 0x09).U30(name).U30(nsSet);
    return Intern(MultinamePool, b.Bytes);
}

uint32_t AbcAssembler::MultinameL(uint32_t nsSet, bool attribute)
{
    AbcBytes b;
    b.U8(attribute ? 0x1C : 0x1B).U30(nsSet);
    return Intern(MultinamePool, b.Bytes);
}

// Exactly one parameter is written whatever paramCount says, so a value other than 1 makes the
// count disagree with the data.
uint32_t AbcAssembler::TypeName(uint32_t base, uint32_t param, uint32_t paramCount)
{
    AbcBytes b;
    b.U8(0x1D).U30(base).U30(paramCount).U30(param);
    return Intern(MultinamePool, b.Bytes);
}

uint32_t AbcAssembler::PublicName(const std::string& name, const std::string& package)
{
    return QName(Namespace(0x16, package), String(name));
}

// Appends without searching, so equal bytes still get a new index and a placeholder is not shared
// with an earlier entry.
uint32_t AbcAssembler::RawMultiname(const std::vector<uint8_t>& bytes)
{
    MultinamePool.push_back(bytes);
    return uint32_t(MultinamePool.size());
}

uint32_t AbcAssembler::RawNamespace(uint8_t kind, uint32_t nameIndex)
{
    AbcBytes b;
    b.U8(kind).U30(nameIndex);
    NamespacePool.push_back(b.Bytes);
    return uint32_t(NamespacePool.size());
}

uint32_t AbcAssembler::RawNamespaceSet(const std::vector<uint8_t>& bytes)
{
    NamespaceSetPool.push_back(bytes);
    return uint32_t(NamespaceSetPool.size());
}

// Index 0 wraps around in the subtraction, so at() throws for it as it does for an index past the
// end. The new bytes may differ in length, since entries are joined only in Build.
void AbcAssembler::SetRawMultiname(uint32_t index, const std::vector<uint8_t>& bytes)
{
    MultinamePool.at(index - 1) = bytes;
}

uint32_t AbcAssembler::Method(const AbcMethodLayout& layout)
{
    AbcBytes b;
    b.U30(uint32_t(layout.ParamTypes.size())).U30(layout.ReturnType);
    for (uint32_t t : layout.ParamTypes)
        b.U30(t);
    uint8_t flags = layout.Flags;
    // The flag bits announce the optional parts to a reader. A bit already set in layout.Flags is
    // kept, so 0x08 with no options writes an option count of 0.
    if (!layout.Options.empty()) flags |= 0x08;
    if (!layout.ParamNames.empty()) flags |= 0x80;
    b.U30(layout.Name).U8(flags);
    if (flags & 0x08)
    {
        b.U30(uint32_t(layout.Options.size()));
        for (const AbcOptionLayout& o : layout.Options)
            b.U30(o.Index).U8(o.Kind);
    }
    // No count precedes the names: a reader takes as many as there are parameters, so a
    // well-formed record needs equal sizes of ParamNames and ParamTypes.
    if (flags & 0x80)
        for (uint32_t n : layout.ParamNames)
            b.U30(n);
    MethodRecords.push_back(b.Bytes);
    return uint32_t(MethodRecords.size() - 1);
}

uint32_t AbcAssembler::Metadata(const AbcMetadataLayout& layout)
{
    AbcBytes b;
    b.U30(layout.Name).U30(uint32_t(layout.Items.size()));
    // All keys come before all values: {k1, v1}, {k2, v2} is written as 2, k1, k2, v1, v2 after
    // the name.
    for (const auto& item : layout.Items)
        b.U30(item.first);
    for (const auto& item : layout.Items)
        b.U30(item.second);
    MetadataRecords.push_back(b.Bytes);
    return uint32_t(MetadataRecords.size() - 1);
}

void AbcAssembler::WriteTraits(AbcBytes& out, const AbcTraits& traits)
{
    out.U30(uint32_t(traits.size()));
    for (const AbcTraitLayout& t : traits)
    {
        uint8_t kind = t.KindByte;
        if (!t.Metadata.empty()) kind |= 0x40;
        out.U30(t.Name).U8(kind).U30(t.Id).U30(t.Index);
        // The kind is the low four bits and attributes sit above it, so 0x46 is still handled as a
        // constant with metadata.
        const uint8_t k = kind & 0x0F;
        if (k == 0 || k == 6)
        {
            out.U30(t.ValueIndex);
            // A reader expects no kind byte after index 0 and would take one as the start of the
            // next field.
            if (t.ValueIndex) out.U8(t.ValueKind);
        }
        if (kind & 0x40)
        {
            out.U30(uint32_t(t.Metadata.size()));
            for (uint32_t m : t.Metadata)
                out.U30(m);
        }
    }
}

// Appends to two lists in step, so one index names both the instance record and its class side.
uint32_t AbcAssembler::Class(const AbcInstanceLayout& layout)
{
    AbcBytes i;
    uint8_t flags = layout.Flags;
    // Tests whether a value is present, not whether it is nonzero, so namespace index 0 can be
    // written too.
    if (layout.ProtectedNs) flags |= 0x08;
    i.U30(layout.Name).U30(layout.SuperName).U8(flags);
    if (layout.ProtectedNs) i.U30(*layout.ProtectedNs);
    i.U30(uint32_t(layout.Interfaces.size()));
    for (uint32_t n : layout.Interfaces)
        i.U30(n);
    i.U30(layout.Init);
    WriteTraits(i, layout.Traits);
    InstanceRecords.push_back(i.Bytes);
    AbcBytes c;
    c.U30(layout.StaticInit);
    WriteTraits(c, layout.StaticTraits);
    ClassRecords.push_back(c.Bytes);
    return uint32_t(InstanceRecords.size() - 1);
}

uint32_t AbcAssembler::Script(uint32_t init, const AbcTraits& traits)
{
    AbcBytes b;
    b.U30(init);
    WriteTraits(b, traits);
    ScriptRecords.push_back(b.Bytes);
    return uint32_t(ScriptRecords.size() - 1);
}

// A body is tied to its method by layout.Method alone, so bodies may be added in any order.
uint32_t AbcAssembler::Body(const AbcBodyLayout& layout)
{
    AbcBytes b;
    b.U30(layout.Method).U30(layout.MaxStack).U30(layout.Locals).U30(layout.InitScope).U30(layout.MaxScope);
    b.U30(uint32_t(layout.Code.size())).Raw(layout.Code);
    b.U30(uint32_t(layout.Exceptions.size()));
    for (const AbcExceptionLayout& e : layout.Exceptions)
        b.U30(e.From).U30(e.To).U30(e.Target).U30(e.Type).U30(e.VarName);
    WriteTraits(b, layout.Traits);
    BodyRecords.push_back(b.Bytes);
    return uint32_t(BodyRecords.size() - 1);
}

uint32_t AbcAssembler::Body(uint32_t method, uint32_t maxStack, uint32_t locals, uint32_t maxScope)
{
    AbcBodyLayout layout;
    layout.Method = method;
    layout.MaxStack = maxStack;
    layout.Locals = locals;
    layout.MaxScope = maxScope;
    return Body(layout);
}

// An override wins even for an empty pool. Otherwise the implicit entry is counted: three entries
// write 4.
uint32_t AbcAssembler::PoolCount(Section section, size_t entries) const
{
    if (CountOverride[section]) return *CountOverride[section];
    return entries ? uint32_t(entries + 1) : EmptyPoolCount;
}

uint32_t AbcAssembler::RecordCount(Section section, size_t entries) const
{
    return CountOverride[section] ? *CountOverride[section] : uint32_t(entries);
}

// Changes nothing in the assembler, so it can be called again after counts or entries are altered.
std::vector<uint8_t> AbcAssembler::Build() const
{
    AbcBytes out;
    out.U16(Minor).U16(Major);
    out.U30(PoolCount(Ints, IntPool.size()));
    // Negative values go out as their 32-bit pattern: -7 takes the five bytes F9 FF FF FF 0F.
    for (int32_t v : IntPool)
        out.U30(uint32_t(v));
    out.U30(PoolCount(UInts, UIntPool.size()));
    for (uint32_t v : UIntPool)
        out.U30(v);
    out.U30(PoolCount(Doubles, DoublePool.size()));
    for (double v : DoublePool)
        out.D64(v);
    out.U30(PoolCount(Strings, StringPool.size()));
    for (const std::string& s : StringPool)
        out.Str(s);
    // An overridden count changes only the number written; the stored entries all follow
    // regardless.
    auto records = [&](Section section, const std::vector<std::vector<uint8_t>>& list, bool pool)
    {
        out.U30(pool ? PoolCount(section, list.size()) : RecordCount(section, list.size()));
        for (const auto& r : list)
            out.Raw(r);
    };
    records(Namespaces, NamespacePool, true);
    records(NamespaceSets, NamespaceSetPool, true);
    records(Multinames, MultinamePool, true);
    records(Methods, MethodRecords, false);
    records(MetadataInfos, MetadataRecords, false);
    records(Classes, InstanceRecords, false);
    // The class sides carry no count, because the instance count just written covers both lists.
    for (const auto& r : ClassRecords)
        out.Raw(r);
    records(Scripts, ScriptRecords, false);
    records(Bodies, BodyRecords, false);
    out.Raw(Tail);
    return out.Bytes;
}

} // namespace LsTest
