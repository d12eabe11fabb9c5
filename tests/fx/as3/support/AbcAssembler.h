#pragma once
// Builds ABC blocks for tests: primitive writers, constant pools with automatic indices, method,
// metadata, instance, class and script infos, every trait kind, method bodies with raw code and
// exception tables. It writes whatever it is given, so tests also make lying counts, bad indices,
// forward type names and raw bytes on purpose.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace LsTest
{

// Little-endian ABC primitives appended to a byte vector.
class AbcBytes
{
public:
    std::vector<uint8_t> Bytes;

    AbcBytes& U8(uint32_t v);
    AbcBytes& U16(uint32_t v);
    AbcBytes& U30(uint32_t v); // also u32 and s32 (cast)
    AbcBytes& S24(int32_t v);
    AbcBytes& D64(double v);
    AbcBytes& Str(const std::string& s);
    AbcBytes& Raw(const std::vector<uint8_t>& b);
};

struct AbcTraitLayout
{
    uint32_t Name = 0;
    uint8_t KindByte = 0;
    uint32_t Id = 0;
    uint32_t Index = 0;
    uint32_t ValueIndex = 0;
    uint8_t ValueKind = 0; // written only when ValueIndex is not 0
    std::vector<uint32_t> Metadata{};

    static AbcTraitLayout Slot(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex = 0,
                             uint8_t valueKind = 0);
    static AbcTraitLayout Const(uint32_t name, uint32_t slotId, uint32_t type, uint32_t valueIndex = 0,
                              uint8_t valueKind = 0);
    static AbcTraitLayout Method(uint32_t name, uint32_t dispId, uint32_t method);
    static AbcTraitLayout Getter(uint32_t name, uint32_t dispId, uint32_t method);
    static AbcTraitLayout Setter(uint32_t name, uint32_t dispId, uint32_t method);
    static AbcTraitLayout Class(uint32_t name, uint32_t slotId, uint32_t classIndex);
    static AbcTraitLayout Function(uint32_t name, uint32_t slotId, uint32_t method);
};
using AbcTraits = std::vector<AbcTraitLayout>;

struct AbcOptionLayout
{
    uint32_t Index = 0;
    uint8_t Kind = 0;
};

struct AbcMethodLayout
{
    std::vector<uint32_t> ParamTypes{};
    uint32_t ReturnType = 0;
    uint32_t Name = 0;
    uint8_t Flags = 0; // 0x08 and 0x80 are added when Options or ParamNames are given
    std::vector<AbcOptionLayout> Options{};
    std::vector<uint32_t> ParamNames{};
};

struct AbcMetadataLayout
{
    uint32_t Name = 0;
    std::vector<std::pair<uint32_t, uint32_t>> Items{}; // key (0: none), value
};

struct AbcInstanceLayout
{
    uint32_t Name = 0;
    uint32_t SuperName = 0;
    uint8_t Flags = 0;
    std::optional<uint32_t> ProtectedNs{}; // sets flag 0x08
    std::vector<uint32_t> Interfaces{};
    uint32_t Init = 0;
    AbcTraits Traits{};
    // The class side.
    uint32_t StaticInit = 0;
    AbcTraits StaticTraits{};
};

struct AbcExceptionLayout
{
    uint32_t From = 0, To = 0, Target = 0, Type = 0, VarName = 0;
};

struct AbcBodyLayout
{
    uint32_t Method = 0;
    uint32_t MaxStack = 1, Locals = 1, InitScope = 0, MaxScope = 1;
    std::vector<uint8_t> Code{0x47}; // returnvoid
    std::vector<AbcExceptionLayout> Exceptions{};
    AbcTraits Traits{};
};

class AbcAssembler
{
public:
    enum Section
    {
        Ints,
        UInts,
        Doubles,
        Strings,
        Namespaces,
        NamespaceSets,
        Multinames,
        Methods,
        MetadataInfos,
        Classes,
        Scripts,
        Bodies,
        SectionCount
    };

    // Pool entries; equal entries share an index. Index 0 is the implicit entry of each pool.
    uint32_t Int(int32_t v);
    uint32_t UInt(uint32_t v);
    uint32_t Double(double v);
    uint32_t String(const std::string& s);
    uint32_t Namespace(uint8_t kind, const std::string& name);
    uint32_t NamespaceSet(const std::vector<uint32_t>& members);
    // Multinames by their operands (indices as written).
    uint32_t QName(uint32_t ns, uint32_t name, bool attribute = false);
    uint32_t RTQName(uint32_t name, bool attribute = false);
    uint32_t RTQNameL(bool attribute = false);
    uint32_t Multiname(uint32_t name, uint32_t nsSet, bool attribute = false);
    uint32_t MultinameL(uint32_t nsSet, bool attribute = false);
    uint32_t TypeName(uint32_t base, uint32_t param, uint32_t paramCount = 1);
    // A public qualified name in the package named, for short tests.
    uint32_t PublicName(const std::string& name, const std::string& package = "");
    // Raw bytes of a multiname entry (from its kind byte); also a place to fill later for forward names.
    uint32_t RawMultiname(const std::vector<uint8_t>& bytes);
    // Raw namespace entry (kind byte, name index) and raw namespace set (count, members).
    uint32_t RawNamespace(uint8_t kind, uint32_t nameIndex);
    uint32_t RawNamespaceSet(const std::vector<uint8_t>& bytes);
    void SetRawMultiname(uint32_t index, const std::vector<uint8_t>& bytes);

    uint32_t Method(const AbcMethodLayout& layout);
    uint32_t Metadata(const AbcMetadataLayout& layout);
    uint32_t Class(const AbcInstanceLayout& layout);
    uint32_t Script(uint32_t init, const AbcTraits& traits);
    uint32_t Body(const AbcBodyLayout& layout);
    // A body of method with these limits that only returns; word code is written into it later.
    uint32_t Body(uint32_t method, uint32_t maxStack, uint32_t locals, uint32_t maxScope = 1);

    // Lying: the count written for a section (pool counts include entry 0), and the versions.
    void SetCount(Section section, uint32_t count) { CountOverride[section] = count; }
    // Empty pools write count 0 (default) or 1.
    void SetEmptyPoolCount(uint32_t count) { EmptyPoolCount = count; }
    uint16_t Minor = 16;
    uint16_t Major = 46;
    std::vector<uint8_t> Tail; // appended after the last body

    std::vector<uint8_t> Build() const;

private:
    static void WriteTraits(AbcBytes& out, const AbcTraits& traits);
    uint32_t PoolCount(Section section, size_t entries) const;
    uint32_t RecordCount(Section section, size_t entries) const;

    std::vector<int32_t> IntPool;
    std::vector<uint32_t> UIntPool;
    std::vector<double> DoublePool;
    std::vector<std::string> StringPool;
    std::vector<std::vector<uint8_t>> NamespacePool;
    std::vector<std::vector<uint8_t>> NamespaceSetPool;
    std::vector<std::vector<uint8_t>> MultinamePool;
    std::vector<std::vector<uint8_t>> MethodRecords;
    std::vector<std::vector<uint8_t>> MetadataRecords;
    std::vector<std::vector<uint8_t>> InstanceRecords;
    std::vector<std::vector<uint8_t>> ClassRecords;
    std::vector<std::vector<uint8_t>> ScriptRecords;
    std::vector<std::vector<uint8_t>> BodyRecords;
    std::optional<uint32_t> CountOverride[SectionCount];
    uint32_t EmptyPoolCount = 0;
};

} // namespace LsTest
