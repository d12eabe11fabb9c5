// The ABC reader: primitives, the checked one-pass read, the record readers and the dump, on blocks
// made by the test assembler.
#include "fx/as3/vm/AbcFile.h"
#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/AbcSamples.h"
#include "tests/kernel/CountingHeap.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;
using namespace LsTest;

namespace
{

using AbcFileTest = KernelFixture;

// Reads a copy of the bytes in a block of exactly their size, so ASan sees any read past the end.
struct ReadResult
{
    bool Ok = false;
    Ptr<AbcFile> File;
    // Kept beside the file because the tests go on making readers over the block after ReadBlock
    // has returned.
    std::unique_ptr<uint8_t[]> Bytes;
};

// Hands back the file after a failed read too, so that the caller can ask it for the reason and
// offset. Only Ok tells the two outcomes apart.
ReadResult ReadBlock(const std::vector<uint8_t>& bytes)
{
    ReadResult r;
    r.Bytes.reset(new uint8_t[bytes.size() ? bytes.size() : 1]);
    std::copy(bytes.begin(), bytes.end(), r.Bytes.get());
    r.File.Adopt(new AbcFile());
    r.Ok = r.File->Read(r.Bytes.get(), bytes.size());
    return r;
}

// Covers three things in turn: u30 decoding at a reader's cursor, the static readers that work on
// a code array and an index, and a mixed sequence that must use up its bytes exactly.
TEST(AbcFileReader, PrimitivesAndTheEnd)
{
    struct Case
    {
        const char* name;
        std::vector<uint8_t> bytes;
        uint32_t u30;
        // Where the cursor must stop, which shows how many bytes the number took even when its
        // value alone would not.
        uint32_t position;
        bool error;
    };
    // Each byte adds seven bits, lowest first: 0x80 0x01 is 0 + (1 << 7) = 128. The fifth byte has
    // room for four bits only, so 0x81 0x80 0x80 0x80 0xFF gives 1 + (0xF << 28) = 0xF0000001, and
    // the 0x07 after it stays unread. Despite the name, values are not cut to 30 bits, as the
    // 0xFFFFFFFF case shows.
    const Case cases[] = {
        {"one byte", {0x05}, 5, 1, false},
        {"two bytes", {0x80, 0x01}, 128, 2, false},
        {"largest u30", {0xFF, 0xFF, 0xFF, 0xFF, 0x03}, 0x3FFFFFFF, 5, false},
        {"s32 -1", {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0xFFFFFFFF, 5, false},
        // The fifth byte ends the number whatever its bit 0x80; its bits above bit 3 fall off.
        {"fifth byte with 0x80", {0x81, 0x80, 0x80, 0x80, 0xFF, 0x07}, 0xF0000001, 5, false},
        {"past the end", {0x80}, 0, 1, true},
        {"empty", {}, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // One byte larger than the data, so the empty case has a buffer too. The reader is given
        // the true size.
        std::unique_ptr<uint8_t[]> data(new uint8_t[c.bytes.size() + 1]);
        std::copy(c.bytes.begin(), c.bytes.end(), data.get());
        AbcFileReader r(data.get(), c.bytes.size());
        EXPECT_EQ(r.ReadU30(), c.u30);
        EXPECT_EQ(r.GetPosition(), c.position);
        EXPECT_EQ(r.HasError(), c.error);
        if (c.error)
        {
            // The error sticks: later reads of other widths give zero and leave it set, so a
            // caller may read several fields and check once.
            EXPECT_EQ(r.ReadU16(), 0);
            EXPECT_EQ(r.ReadD64(), 0.0);
            EXPECT_TRUE(r.HasError());
        }
    }

    // Two little-endian 24-bit numbers and a cut-off u30. 0xFFFFFE has its top bit set and extends
    // to -2, and 0x000010 is 16, which leaves the index at 6.
    const uint8_t code[] = {0xFE, 0xFF, 0xFF, 0x10, 0x00, 0x00, 0x85};
    size_t i = 0;
    EXPECT_EQ(AbcFileReader::ReadS24(code, sizeof code, &i), -2);
    EXPECT_EQ(AbcFileReader::ReadS24(code, sizeof code, &i), 16);
    EXPECT_EQ(i, 6u);
    // A u30 running off the code reads zeros there.
    EXPECT_EQ(AbcFileReader::ReadU30At(code, sizeof code, &i), 5u);
    // The byte 0x85 gives 5 and asks for another, which is taken as zero at index 7. The index
    // therefore ends one past the seven bytes of code.
    EXPECT_EQ(i, 8u);

    AbcBytes d;
    // The tail 3, 1, 2, 3 is a list: a count of three and its members. Skipping the list must use
    // up all four bytes, so that one more skipped byte is an error.
    d.D64(-1.25).U16(0xBEEF).U8(3).U8(1).U8(2).U8(3);
    AbcFileReader r(d.Bytes.data(), d.Bytes.size());
    EXPECT_EQ(r.ReadD64(), -1.25);
    EXPECT_EQ(r.ReadU16(), 0xBEEF);
    r.SkipU30List();
    EXPECT_EQ(r.GetBytesLeft(), 0u);
    EXPECT_FALSE(r.HasError());
    r.Skip(1);
    EXPECT_TRUE(r.HasError());
}

// Walks the sample block again through the record readers, starting from the positions that the
// checked read stored. Where a record has a short and a full reader, both run from the same place
// and must agree.
TEST_F(AbcFileTest, SampleReadsAndRecordsParseAgain)
{
    AbcAssembler a = MakeSampleAbc();
    const std::vector<uint8_t> bytes = a.Build();
    ReadResult r = ReadBlock(bytes);
    ASSERT_TRUE(r.Ok) << r.File->GetErrorReason() << " at " << r.File->GetErrorOffset();
    const AbcFile& f = *r.File;
    EXPECT_EQ(f.GetEndPosition(), bytes.size());
    EXPECT_EQ(f.InstanceInfos.GetSize(), 2u);
    EXPECT_EQ(f.ClassInfos.GetSize(), 2u);
    // The table has a slot for every method, including those without a body.
    EXPECT_EQ(f.MethodToBody.GetSize(), f.MethodInfos.GetSize());
    const AbcConstPool& p = f.ConstPool;
    EXPECT_DOUBLE_EQ(p.GetDouble(1), 2.5);
    EXPECT_EQ(p.GetDouble(0), 0.0);
    // The pool stores signed integers as unsigned words, so the cast brings back the sign.
    EXPECT_EQ(int32_t(p.Ints[1]), -7);

    // The Base class's instance initializer: three parameters, two optional, with names.
    AbcFileReader ir = f.GetReader(f.InstanceInfos[1]);
    AbcInstanceInfo ii;
    // The order of the next reads follows the record: the head ends before the interface list,
    // which must be skipped to reach the initializer's method index, and the traits come right
    // after that.
    ASSERT_TRUE(ir.ReadInstanceInfoHead(&ii));
    EXPECT_EQ(ii.Flags, 0x09);
    EXPECT_EQ(p.Namespaces[ii.ProtectedNs].Kind, 1u);
    ir.SkipU30List();
    const uint32_t init = ir.ReadU30();
    EXPECT_EQ(f.GetMethodParamCount(init), 3u);
    AbcFileReader mr = f.GetReader(f.MethodInfos[init]);
    AbcMethodInfo mi;
    ASSERT_TRUE(mr.ReadMethodInfo(&mi));
    EXPECT_EQ(mi.ParamCount, 3u);
    EXPECT_EQ(mi.OptionalCount, 2u);
    EXPECT_EQ(mi.Flags, 0x02 | 0x08 | 0x80);
    AbcMethodInfo head;
    AbcFileReader hr = f.GetReader(f.MethodInfos[init]);
    ASSERT_TRUE(hr.ReadMethodInfoHead(&head));
    EXPECT_EQ(head.ParamCount, mi.ParamCount);
    EXPECT_EQ(head.ReturnType, mi.ReturnType);
    EXPECT_EQ(head.ParamTypesPos, mi.ParamTypesPos);
    EXPECT_EQ(head.Flags, mi.Flags);
    // The option count 2 takes a single byte, so the first option lies one byte beyond the place
    // where the head reader stops.
    EXPECT_EQ(hr.GetPosition(), mi.OptionsPos - 1) << "stops after the flags, before the option count";
    AbcFileReader opt = f.GetReader(mi.OptionsPos);
    AbcOptionDetail d;
    // Each option read moves the cursor to the next one, so the two calls see the defaults in
    // parameter order.
    ASSERT_TRUE(opt.ReadOptionDetail(&d));
    EXPECT_EQ(d.Kind, AbcConst_Int);
    ASSERT_TRUE(opt.ReadOptionDetail(&d));
    EXPECT_EQ(d.Kind, AbcConst_Double);
    EXPECT_DOUBLE_EQ(p.GetDouble(d.Index), 2.5);
    // The length is given because strings in the block have no terminator.
    EXPECT_EQ(
        std::string(f.GetReader(0).ReadString(p.Strings[f.GetReader(mi.ParamNamesPos).ReadU30()]).Bytes, 5),
        "label");

    // Instance traits: slot with an int value, getter with metadata.
    uint32_t traitCount = 0, traitPos = 0;
    // Copied before the traits are read, so both forms start from the same byte.
    AbcFileReader startReader = ir;
    ASSERT_TRUE(ir.ReadTraits(&traitCount, &traitPos));
    EXPECT_EQ(traitCount, 8u);
    // The start-only form: the same count and position, the cursor left on the first record.
    uint32_t startCount = 0, startPos = 0;
    ASSERT_TRUE(startReader.ReadTraitsStart(&startCount, &startPos));
    EXPECT_EQ(startCount, traitCount);
    EXPECT_EQ(startPos, traitPos);
    EXPECT_EQ(startReader.GetPosition(), traitPos);
    // The full form has walked past all eight records, while the start form stays in front of
    // them.
    EXPECT_LT(startReader.GetPosition(), ir.GetPosition());
    AbcFileReader tr = f.GetReader(traitPos);
    AbcTraitInfo t;
    ASSERT_TRUE(tr.ReadTraitInfo(&t));
    EXPECT_EQ(t.GetKind(), AbcTrait_Slot);
    EXPECT_EQ(t.ValueKind, AbcConst_Int);
    EXPECT_EQ(p.Ints[t.ValueIndex], 42u);
    // One trait has been read already, so three more end on the fourth, the getter.
    for (int k = 0; k < 3; ++k)
    {
        // Cleared each time, so that a value left from the previous record cannot pass for one
        // read from this record.
        t = AbcTraitInfo();
        ASSERT_TRUE(tr.ReadTraitInfo(&t));
    }
    EXPECT_EQ(t.GetKind(), AbcTrait_Getter);
    EXPECT_EQ(t.MetadataCount, 2u);

    // The class side and a body with exceptions.
    AbcFileReader cr = f.GetReader(f.ClassInfos[1]);
    AbcClassInfo ci;
    ASSERT_TRUE(cr.ReadClassInfo(&ci));
    EXPECT_EQ(ci.TraitCount, 3u);
    // A second reader on the same record, because the first one has already moved past its traits.
    AbcFileReader cs = f.GetReader(f.ClassInfos[1]);
    AbcClassInfo start;
    ASSERT_TRUE(cs.ReadClassInfoStart(&start));
    EXPECT_EQ(start.StaticInit, ci.StaticInit);
    EXPECT_EQ(start.TraitCount, ci.TraitCount);
    EXPECT_EQ(start.TraitsPos, ci.TraitsPos);
    EXPECT_EQ(cs.GetPosition(), ci.TraitsPos);
    bool sawExceptions = false;
    for (uint32_t b = 0; b < f.MethodBodies.GetSize(); ++b)
    {
        // The first number of a body record is its method, so the table from method to body must
        // lead back to the same body.
        const uint32_t method = f.GetMethodBodyU30(b);
        EXPECT_EQ(f.MethodToBody[method], b);
        AbcFileReader br = f.GetReader(f.MethodBodies[b]);
        // Steps over the five numbers before the code: method, stack, locals and the two scope
        // depths. The code length comes next and says how much to skip to reach the exception
        // count.
        for (int k = 0; k < 5; ++k)
            br.ReadU30();
        br.Skip(br.ReadU30());
        const uint32_t exceptions = br.ReadU30();
        for (uint32_t k = 0; k < exceptions; ++k)
        {
            AbcExceptionInfo e;
            ASSERT_TRUE(br.ReadExceptionInfo(&e));
            if (k == 0)
            {
                EXPECT_EQ(e.Target, 8u);
            }
            // Without this flag the test would pass unnoticed if the sample lost its handlers,
            // since the inner loop would not run.
            sawExceptions = true;
        }
    }
    EXPECT_TRUE(sawExceptions);
}

// The edge cases of the format, one assembled block each.
TEST_F(AbcFileTest, FormatEdges)
{
    struct Case
    {
        const char* name;
        std::function<void(AbcAssembler&)> build;
        bool ok;
        // Runs only after a successful read; null means that the outcome alone is tested.
        std::function<void(const AbcFile&)> check;
    };
    const Case cases[] = {
        {"46.16", [](AbcAssembler&) {}, true, nullptr},
        {"46.17", [](AbcAssembler& a) { a.Minor = 17; }, false, nullptr},
        {"47.16", [](AbcAssembler& a) { a.Major = 47; }, false, nullptr},
        {"major before minor",
         [](AbcAssembler& a)
         {
             // The two version numbers are swapped, so the block must be refused even though both
             // values are familiar ones.
             a.Minor = 46;
             a.Major = 16;
         },
         false, nullptr},
        {"pool counts 1", [](AbcAssembler& a) { a.SetEmptyPoolCount(1); }, true,
         [](const AbcFile& f)
         {
             // A count of 1 announces only the implied entry 0. The arrays have the same size as
             // for a count of 0 in the next case.
             EXPECT_EQ(f.ConstPool.Ints.GetSize(), 1u);
             EXPECT_EQ(f.ConstPool.Strings.GetSize(), 1u);
             EXPECT_EQ(f.ConstPool.Multinames.GetSize(), 1u);
             EXPECT_EQ(f.ConstPool.GetDoubleCount(), 1u);
         }},
        {"pool counts 0 and entry 0", [](AbcAssembler&) {}, true,
         [](const AbcFile& f)
         {
             const AbcConstPool& p = f.ConstPool;
             EXPECT_EQ(p.Ints.GetSize(), 1u);
             EXPECT_EQ(p.Ints[0], 0u);
             EXPECT_EQ(p.UInts[0], 0u);
             EXPECT_EQ(p.GetDouble(0), 0.0);
             EXPECT_EQ(p.GetString(f.GetReader(0), 0).Size, 0u);
             EXPECT_EQ(p.Namespaces[0].Kind, 0u);
             EXPECT_EQ(p.Namespaces[0].Name.Size, 0u);
             EXPECT_EQ(p.Multinames[0].Index, 0);
             // -1 means no type parameter; 0 could not mean that, since it is a valid multiname
             // index.
             EXPECT_EQ(p.Multinames[0].TypeParam, -1);
             EXPECT_EQ(p.Multinames[0].Name, 0);
             EXPECT_EQ(p.Multinames[0].Kind, 0u);
         }},
        {"forward type name equals its base with the parameter",
         [](AbcAssembler& a)
         {
             // Index 1 is reserved with an empty entry first, so that its bytes can later name
             // entries with higher numbers. The parameter becomes 2, the base 3 and the ordinary
             // type name 4.
             const uint32_t forward = a.RawMultiname({});
             const uint32_t param = a.PublicName("int");
             const uint32_t base = a.Multiname(a.String("Vector"), a.NamespaceSet({a.Namespace(0x16, "x")}));
             const uint32_t backward = a.TypeName(base, param);
             // The bytes are the type name kind, base 3, a parameter count of 1 and parameter 2,
             // so entry 1 depends on an entry read after it.
             a.SetRawMultiname(forward, AbcBytes().U8(0x1D).U30(base).U30(1).U30(param).Bytes);
             (void)backward;
         },
         true,
         [](const AbcFile& f)
         {
             const AbcMultiname& fwd = f.ConstPool.Multinames[1];
             const AbcMultiname& base = f.ConstPool.Multinames[3];
             // Ends the check here if the pool is shorter, before index 4 is used.
             ASSERT_EQ(f.ConstPool.Multinames.GetSize(), 5u);
             const AbcMultiname& back = f.ConstPool.Multinames[4];
             EXPECT_EQ(fwd.Kind, base.Kind);
             EXPECT_EQ(fwd.Index, base.Index);
             EXPECT_EQ(fwd.Name, base.Name);
             // A resolved type name is a copy of its base that differs in the parameter alone,
             // whether the base came before or after it.
             EXPECT_EQ(fwd.TypeParam, 2);
             EXPECT_EQ(base.TypeParam, -1);
             EXPECT_EQ(back.Kind, fwd.Kind);
             EXPECT_EQ(back.TypeParam, 2);
         }},
        {"a type name on a forward type name waits for it",
         [](AbcAssembler& a)
         {
             // Entries 1 and 2 are placeholders and the base is 3. Entry 2 builds on 1, which in
             // turn waits for 3, so one look at the base is not enough.
             const uint32_t forward = a.RawMultiname({});
             const uint32_t onForward = a.RawMultiname({});
             const uint32_t base = a.PublicName("Vector");
             a.SetRawMultiname(forward, AbcBytes().U8(0x1D).U30(base).U30(1).U30(0).Bytes);
             a.SetRawMultiname(onForward, AbcBytes().U8(0x1D).U30(forward).U30(1).U30(base).Bytes);
         },
         true,
         [](const AbcFile& f)
         {
             const AbcMultiname& onForward = f.ConstPool.Multinames[2];
             EXPECT_EQ(onForward.Kind, 0u);
             EXPECT_EQ(onForward.Index, f.ConstPool.Multinames[3].Index);
             // The parameter comes from the entry itself, 3, and not from the type name it is
             // built on, whose parameter is 0.
             EXPECT_EQ(onForward.TypeParam, 3);
         }},
        {"set listing namespace 0",
         [](AbcAssembler& a) {
             // The first member is valid, so the refusal must come from the 0 after it.
             a.NamespaceSet({a.Namespace(0x16, "p"), 0});
         },
         false, nullptr},
        {"slot value index 0 has no kind byte",
         [](AbcAssembler& a)
         { a.Script(a.Method({}), {AbcTraitLayout::Slot(a.PublicName("x"), 1, 0, 0, 0x02)}); },
         true, nullptr},
        {"slot value kind 0x02",
         [](AbcAssembler& a)
         { a.Script(a.Method({}), {AbcTraitLayout::Slot(a.PublicName("x"), 1, 0, 1, 0x02)}); },
         false, nullptr},
        {"method without body keeps all bits set",
         [](AbcAssembler& a)
         {
             a.Method({});
             const uint32_t second = a.Method({});
             // The body belongs to the second method, so method 0 has none and method 1 maps to
             // body 0.
             a.Body({second});
         },
         true,
         [](const AbcFile& f)
         {
             EXPECT_EQ(f.MethodToBody[0], AbcNoIndex);
             EXPECT_EQ(f.MethodToBody[1], 0u);
         }},
        {"a later body replaces the earlier one",
         [](AbcAssembler& a)
         {
             const uint32_t m = a.Method({});
             a.Body({m});
             a.Body({m});
         },
         true, [](const AbcFile& f) { EXPECT_EQ(f.MethodToBody[0], 1u); }},
        {"bytes after the last body are accepted",
         [](AbcAssembler& a) {
             a.Tail = {1, 2, 3};
         },
         true, [](const AbcFile& f) { EXPECT_EQ(f.GetEndPosition() + 3, f.GetSize()); }},
        {"five-byte u30 with bit 0x80 ends after five bytes",
         [](AbcAssembler& a)
         {
             // An int entry written as 0x81 0x80 0x80 0x80 0x8F; the next int must still be read.
             a.SetCount(AbcAssembler::Ints, 3);
         },
         true, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        AbcAssembler a;
        c.build(a);
        std::vector<uint8_t> bytes = a.Build();
        // Recognised by the start of its name, so renaming the case would silently leave out this
        // step. The assembler writes only the count 3, meaning two stored ints besides entry 0,
        // and the six inserted bytes supply them: five for the first and one for the second.
        if (std::string(c.name).rfind("five-byte", 0) == 0)
        {
            // Hand-place the two ints after the count written by the assembler (header 4 bytes, count 1).
            bytes.insert(bytes.begin() + 5, {0x81, 0x80, 0x80, 0x80, 0x8F, 0x09});
        }
        ReadResult r = ReadBlock(bytes);
        EXPECT_EQ(r.Ok, c.ok) << r.File->GetErrorReason();
        if (r.Ok && c.check) c.check(*r.File);
        if (r.Ok && std::string(c.name).rfind("five-byte", 0) == 0)
        {
            // 0x81 gives 1 and the low four bits of 0x8F give 0xF0000000. If bit 0x80 of the fifth
            // byte asked for more, the 0x09 would be swallowed and the second int lost.
            EXPECT_EQ(r.File->ConstPool.Ints[1], 0xF0000001u);
            EXPECT_EQ(r.File->ConstPool.Ints[2], 9u);
        }
    }
}

TEST_F(AbcFileTest, TraitKindAboveSixIsRefused)
{
    AbcAssembler a;
    AbcTraitLayout t = AbcTraitLayout::Method(a.PublicName("x"), 0, a.Method({}));
    // Starts from a valid method trait and changes just the kind, so nothing else in the record
    // can cause the refusal.
    t.KindByte = 7;
    a.Script(0, {t});
    ReadResult r = ReadBlock(a.Build());
    EXPECT_FALSE(r.Ok);
    EXPECT_STREQ(r.File->GetErrorReason(), "bad trait kind");
}

// Each index kind out of range (and each structural refusal) fails with its reason.
TEST_F(AbcFileTest, BadIndicesFail)
{
    struct Case
    {
        // Both the label of the case and the exact text expected from the reader. Entries with the
        // same reason reach it through different fields or value kinds.
        const char* reason;
        std::function<void(AbcAssembler&)> build;
    };
    // Larger than any table in these small blocks.
    const uint32_t big = 1000;
    // The reason is compared word for word, so each block must reach its bad field without
    // tripping an earlier check. That is why the other fields are 0 or name real entries.
    const Case cases[] = {
        {"namespace name out of range", [&](AbcAssembler& a) { a.RawNamespace(0x16, big); }},
        {"bad namespace kind", [&](AbcAssembler& a) { a.RawNamespace(0x42, 0); }},
        {"namespace set member out of range", [&](AbcAssembler& a) { a.NamespaceSet({big}); }},
        {"namespace set lists namespace 0", [&](AbcAssembler& a) { a.NamespaceSet({0}); }},
        {"multiname namespace out of range", [&](AbcAssembler& a) { a.QName(big, 0); }},
        {"multiname name out of range", [&](AbcAssembler& a) { a.QName(0, big); }},
        {"multiname name out of range", [&](AbcAssembler& a) { a.RTQName(big, true); }},
        {"multiname namespace set out of range", [&](AbcAssembler& a) { a.Multiname(0, big); }},
        {"multiname names namespace set 0", [&](AbcAssembler& a) { a.MultinameL(0); }},
        {"type name base out of range", [&](AbcAssembler& a) { a.TypeName(big, 0); }},
        {"type name parameter out of range", [&](AbcAssembler& a) { a.TypeName(0, big); }},
        {"type name parameter count is not 1", [&](AbcAssembler& a) { a.TypeName(0, 0, 2); }},
        {"type name base is an unresolved type name",
         [&](AbcAssembler& a)
         {
             // Its own base.
             const uint32_t self = a.RawMultiname({});
             // The entry waits for itself, so no order of resolving could ever complete it.
             a.SetRawMultiname(self, AbcBytes().U8(0x1D).U30(self).U30(1).U30(0).Bytes);
         }},
        {"type name names itself",
         [&](AbcAssembler& a)
         {
             // Its own parameter, after a base read before it.
             const uint32_t base = a.PublicName("Vector", "__AS3__.vec");
             const uint32_t self = a.RawMultiname({});
             // The base is complete by the time this entry is read, which leaves the parameter as
             // the only thing wrong.
             a.SetRawMultiname(self, AbcBytes().U8(0x1D).U30(base).U30(1).U30(self).Bytes);
         }},
        {"bad multiname kind", [&](AbcAssembler& a) { a.RawMultiname({0x42}); }},
        {"return type out of range",
         [&](AbcAssembler& a) {
             a.Method({{}, big});
         }},
        {"parameter type out of range", [&](AbcAssembler& a) { a.Method({{big}}); }},
        {"method name out of range",
         [&](AbcAssembler& a) {
             a.Method({{}, 0, big});
         }},
        {"parameter name out of range",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {}, {big}});
         }},
        {"more optional parameters than parameters",
         [&](AbcAssembler& a) {
             // Two default values for a single parameter; each would be acceptable alone.
             a.Method({{0}, 0, 0, 0, {{0, 0x0C}, {0, 0x0C}}});
         }},
        {"bad value kind",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {{1, 0x02}}});
         }},
        {"value index out of range",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {{big, 0x03}}});
         }},
        {"value index out of range",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {{big, 0x04}}});
         }},
        {"value index out of range",
         [&](AbcAssembler& a) {
             // Index 1 is enough here, because the block adds nothing to the pool this kind refers
             // to and it holds just entry 0.
             a.Method({{0}, 0, 0, 0, {{1, 0x06}}});
         }},
        {"value index out of range",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {{big, 0x01}}});
         }},
        {"value index out of range",
         [&](AbcAssembler& a) {
             a.Method({{0}, 0, 0, 0, {{big, 0x18}}});
         }},
        {"metadata name out of range", [&](AbcAssembler& a) { a.Metadata({big}); }},
        {"metadata item out of range",
         [&](AbcAssembler& a) {
             a.Metadata({0, {{big, 0}}});
         }},
        {"metadata item out of range",
         [&](AbcAssembler& a) {
             // The same record as in the case before, with the other half of the pair out of
             // range, so both halves are shown to be checked.
             a.Metadata({0, {{0, big}}});
         }},
        {"instance name out of range",
         [&](AbcAssembler& a) {
             a.Class({big, 0, 0, {}, {}, a.Method({})});
         }},
        {"super name out of range",
         [&](AbcAssembler& a) {
             a.Class({0, big, 0, {}, {}, a.Method({})});
         }},
        {"protected namespace out of range",
         [&](AbcAssembler& a) {
             a.Class({0, 0, 0, big, {}, a.Method({})});
         }},
        {"interface out of range",
         [&](AbcAssembler& a) {
             a.Class({0, 0, 0, {}, {big}, a.Method({})});
         }},
        {"instance initializer out of range",
         [&](AbcAssembler& a) {
             a.Class({0, 0, 0, {}, {}, big});
         }},
        {"static initializer out of range",
         [&](AbcAssembler& a) {
             // The instance initializer is a real method here, so the check gets as far as the
             // static one.
             a.Class({0, 0, 0, {}, {}, a.Method({}), {}, big});
         }},
        {"script initializer out of range", [&](AbcAssembler& a) { a.Script(big, {}); }},
        {"trait name out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Slot(big, 0, 0)}); }},
        {"slot type out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Const(0, 0, big)}); }},
        {"value index out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Slot(0, 0, 0, big, 0x03)}); }},
        {"method index out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Getter(0, 0, big)}); }},
        {"method index out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Function(0, 0, big)}); }},
        {"class index out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Class(0, 0, 0)}); }},
        {"metadata index out of range",
         [&](AbcAssembler& a)
         {
             AbcTraitLayout t = AbcTraitLayout::Method(0, 0, a.Method({}));
             // Metadata has no implied first entry as the pools do, so with no records even index
             // 0 is out of range.
             t.Metadata = {0};
             a.Script(0, {t});
         }},
        {"trait id out of range",
         [&](AbcAssembler& a) { a.Script(a.Method({}), {AbcTraitLayout::Method(0, 0x80000000u, 0)}); }},
        {"body method out of range", [&](AbcAssembler& a) { a.Body({big}); }},
        {"exception type out of range",
         [&](AbcAssembler& a)
         {
             AbcBodyLayout b{a.Method({})};
             // Range and target are plausible and the type alone is bad; the next case does the
             // same for the variable.
             b.Exceptions = {{0, 1, 1, big, 0}};
             a.Body(b);
         }},
        {"exception variable out of range",
         [&](AbcAssembler& a)
         {
             AbcBodyLayout b{a.Method({})};
             b.Exceptions = {{0, 1, 1, 0, big}};
             a.Body(b);
         }},
        {"count larger than the bytes left",
         [&](AbcAssembler& a)
         {
             AbcBodyLayout b{a.Method({})};
             b.Code.assign(1, 0x47);
             a.Body(b);
             // Announces two bodies although one was written.
             a.SetCount(AbcAssembler::Bodies, 2);
         }},
        {"count out of range", [&](AbcAssembler& a) { a.SetCount(AbcAssembler::Strings, 0x80000000u); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.reason);
        AbcAssembler a;
        c.build(a);
        ReadResult r = ReadBlock(a.Build());
        EXPECT_FALSE(r.Ok);
        EXPECT_STREQ(r.File->GetErrorReason(), c.reason);
        // The reported offset must lie inside the block, so that it can be looked up in the bytes.
        EXPECT_LT(r.File->GetErrorOffset(), a.Build().size());
    }
}

// Cuts the sample at every length from 0 to one byte short. No shorter prefix may pass, because
// the sample ends with its last body and has no spare bytes after it. The error offset may equal
// the prefix length, since running out of bytes is noticed at the end.
TEST_F(AbcFileTest, EveryTruncationFails)
{
    const std::vector<uint8_t> bytes = MakeSampleAbc().Build();
    for (size_t n = 0; n < bytes.size(); ++n)
    {
        ReadResult r = ReadBlock(std::vector<uint8_t>(bytes.begin(), bytes.begin() + n));
        EXPECT_FALSE(r.Ok) << "prefix of " << n << " bytes";
        EXPECT_LE(r.File->GetErrorOffset(), n);
    }
}

// Installs itself as the global heap and records the largest block asked of it.
class LargestBlockHeap final : public MemoryHeap
{
public:
    // The previous heap is saved before this one takes its place. Every allocation is passed on to
    // it, so a block obtained here can still be freed after this object is gone.
    LargestBlockHeap() : Inner(Memory::pGlobalHeap) { Memory::pGlobalHeap = this; }
    // Puts back the heap found at construction, so nested instances must end in reverse order.
    ~LargestBlockHeap() { Memory::pGlobalHeap = Inner; }

    size_t Largest = 0;

    // The new heap comes straight from the inner one, so allocations made on it directly are not
    // recorded.
    MemoryHeap* CreateHeap(const char* name, const HeapDesc& desc) override
    {
        return Inner->CreateHeap(name, desc);
    }
    void SetLimitHandler(HeapLimitHandler* handler) override { Inner->SetLimitHandler(handler); }
    void SetLimit(size_t limit) override { Inner->SetLimit(limit); }
    void AddRef() override { Inner->AddRef(); }
    void Release() override { Inner->Release(); }
    void* Alloc(size_t size, size_t align, const AllocInfo* info) override
    {
        return Inner->Alloc(Note(size), align, info);
    }
    void* Alloc(size_t size, const AllocInfo* info) override { return Inner->Alloc(Note(size), info); }
    // The whole new size is noted, not the growth, so a table enlarged in steps is seen at its
    // full size.
    void* Realloc(void* p, size_t newSize) override { return Inner->Realloc(p, Note(newSize)); }
    void Free(void* p) override { Inner->Free(p); }
    void* AllocAutoHeap(const void* owner, size_t size, size_t align, const AllocInfo* info) override
    {
        return Inner->AllocAutoHeap(owner, Note(size), align, info);
    }
    void* AllocAutoHeap(const void* owner, size_t size, const AllocInfo* info) override
    {
        return Inner->AllocAutoHeap(owner, Note(size), info);
    }
    // Blocks belong to the inner heap, but the answer names this one, so that code allocating from
    // the heap of an existing block still passes through the recorder.
    MemoryHeap* GetAllocHeap(const void* p) override
    {
        MemoryHeap* heap = Inner->GetAllocHeap(p);
        return heap == Inner ? this : heap;
    }
    size_t GetUsableSize(const void* p) override { return Inner->GetUsableSize(p); }
    void* AllocSysDirect(size_t size) override { return Inner->AllocSysDirect(Note(size)); }
    void FreeSysDirect(void* p, size_t size) override { Inner->FreeSysDirect(p, size); }
    bool GetStats(StatBag* bag) override { return Inner->GetStats(bag); }
    size_t GetFootprint() override { return Inner->GetFootprint(); }
    size_t GetTotalFootprint() override { return Inner->GetTotalFootprint(); }
    size_t GetUsedSpace() override { return Inner->GetUsedSpace(); }
    size_t GetTotalUsedSpace() override { return Inner->GetTotalUsedSpace(); }
    void GetRootStats(HeapRootStats* stats) override { Inner->GetRootStats(stats); }
    // Does nothing, because the object is a local variable of the test and ends with its scope.
    void DestroyItself() override {}
    bool ReportLeaks() override { return false; }
    void GetDebugHeapStats(HeapRootStats* stats) override { Inner->GetDebugHeapStats(stats); }

private:
    // Keeps the maximum and returns the size unchanged, so it can wrap the argument of a forwarded
    // call. It sees sizes as requested, before the heap rounds them.
    size_t Note(size_t size)
    {
        Largest = std::max(Largest, size);
        return size;
    }
    MemoryHeap* Inner;
};

// A count is checked against the bytes left before memory is reserved for it. Otherwise a block of
// a few bytes could ask for room for 268,435,455 records.
TEST_F(AbcFileTest, HugeCountsAllocateNothingLarge)
{
    // Every count position, lying 0x0FFFFFFF with a few bytes left.
    for (int s = 0; s < AbcAssembler::SectionCount; ++s)
    {
        SCOPED_TRACE(s);
        AbcAssembler a;
        a.SetCount(AbcAssembler::Section(s), 0x0FFFFFFF);
        const std::vector<uint8_t> bytes = a.Build();
        std::unique_ptr<uint8_t[]> data(new uint8_t[bytes.size()]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        Ptr<AbcFile> file;
        file.Adopt(new AbcFile());
        // Installed after the buffer and the file object exist, so it records the read alone.
        // Being declared last, it also ends first, and the file is then released with the usual
        // heap back in place.
        LargestBlockHeap heap;
        EXPECT_FALSE(file->Read(data.get(), bytes.size()));
        EXPECT_STREQ(file->GetErrorReason(), "count larger than the bytes left");
        // Entry 0 of a pool may outweigh so small a block; nothing may be sized by the count.
        EXPECT_LE(heap.Largest, std::max(bytes.size(), sizeof(AbcNamespace)));
    }
}

// Reads the sample built with 1 and with 60 and expects the same number of heap calls, which holds
// only if tables are sized once from their counts instead of growing record by record.
TEST_F(AbcFileTest, AllocationsDoNotGrowWithRecordCount)
{
    int allocs[2] = {};
    for (int k = 0; k < 2; ++k)
    {
        const std::vector<uint8_t> bytes = MakeSampleAbc(k == 0 ? 1 : 60).Build();
        Ptr<AbcFile> file;
        file.Adopt(new AbcFile());
        // Counting starts after the block is built and the file created, so neither adds to the
        // figure.
        GlobalHeapCounter counter;
        ASSERT_TRUE(file->Read(bytes.data(), bytes.size()));
        // Reallocations count too; otherwise a table that grows in place of being sized once would
        // go unnoticed.
        allocs[k] = counter.Heap.Allocs + counter.Heap.Reallocs;
    }
    EXPECT_EQ(allocs[0], allocs[1]);
    EXPECT_LE(allocs[0], 13);
}

TEST_F(AbcFileTest, FailedReadKeepsNothingHalfDone)
{
    // A failed read leaves an object the owner can drop: no leak, no crash (checked by the fixture).
    AbcAssembler a = MakeSampleAbc();
    // Bodies are the last section, so this read fails only after the earlier tables have been
    // filled, which leaves the most to clean up.
    a.Body({1000});
    ReadResult r = ReadBlock(a.Build());
    EXPECT_FALSE(r.Ok);
    EXPECT_STREQ(r.File->GetErrorReason(), "body method out of range");
    EXPECT_FALSE(r.File->IsRead());
    // Dump must also work on a refused file, where it gives the refusal instead of the records.
    const String dump = r.File->Dump();
    EXPECT_EQ(std::string(dump.ToCStr()).rfind("abc refused at offset ", 0), 0u) << dump.ToCStr();
}

TEST_F(AbcFileTest, DumpNamesEveryRecord)
{
    const std::vector<uint8_t> bytes = MakeSampleAbc().Build();
    ReadResult r = ReadBlock(bytes);
    ASSERT_TRUE(r.Ok);
    const String dump = r.File->Dump();
    const std::string text(dump.ToCStr(), dump.GetSize());
    // One fragment for each kind of record or value, matched as exact text, so a change to the
    // dump's spacing or wording has to be made here as well. A miss prints the whole dump.
    for (const char* needle :
         {"abc 46.16\n", "namespace 2 = public \"\"", "nsset 1 = {", "method 0 name=s0:\"\" flags=0x00",
          "options=(int -7, double 2.5)", "instance 1 mn", "protected=ns", "trait getter", "metadata=(0,1)",
          "trait const", "value=string \"base\"", "value=namespace 0x08", "catch 0..6 -> 8 type=mn",
          "trait class", "trait function", "nobody", "metadata 0 \"Event\" \"name\"=\"change\" \"flag\"",
          "final override"})
        EXPECT_NE(text.find(needle), std::string::npos) << needle << "\n" << text;
    // Deterministic: a second read of a copy dumps the same text.
    ReadResult again = ReadBlock(bytes);
    ASSERT_TRUE(again.Ok);
    EXPECT_EQ(std::string(again.File->Dump().ToCStr()), text);
}

TEST_F(AbcFileTest, MovieAbcFileReleasesItsReferences)
{
    // Reports its own destruction through a flag outside the object, which can still be read after
    // the block is gone.
    struct Block : RefCountImpl
    {
        explicit Block(bool* gone) : Gone(gone) {}
        ~Block() override { *Gone = true; }
        bool* Gone;
    };
    bool gone = false;
    Block* block = new Block(&gone);
    {
        Ptr<MovieAbcFile> file;
        file.Adopt(new MovieAbcFile(nullptr, block));
        // Gives up the test's own reference. The block survives this only if the file has taken
        // one of its own, which the next check confirms.
        block->Release();
        EXPECT_FALSE(gone);
        EXPECT_EQ(file->GetBlock(), block);
    }
    // The file went out of scope above and held the last reference, so its end must have destroyed
    // the block.
    EXPECT_TRUE(gone);
}

} // namespace
