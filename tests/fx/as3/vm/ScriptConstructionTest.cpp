// The small construction routines the interpreter and the class library share: array-index names,
// serializable slots, the dynamic-table walk, new plain objects and prototypes, the bare traits of
// Class, instance layout through the nearest native ancestor, and the reference-count step.
#include "fx/as3/vm/AbcFile.h"
#include "fx/as3/vm/Class.h"
#include "fx/as3/vm/Conversions.h"
#include "fx/as3/vm/Object.h"
#include "fx/as3/vm/VM.h"
#include "fx/as3/vm/VMArray.h"

#include "fx/as3/vm/AppDomain.h"
#include "fx/as3/vm/TypeInfo.h"
#include "fx/as3/vm/VMAbcFile.h"
#include "fx/as3/vm/WordCode.h"

#include "tests/fx/as3/support/AbcAssembler.h"
#include "tests/fx/as3/support/BoundAbc.h"
#include "tests/fx/as3/support/Machine.h"
#include "tests/fx/as3/support/StubClasses.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using namespace Lodestone;
using namespace Lodestone::Fx::AS3;

namespace
{

using ScriptConstruction = LsTest::MachineFixture;

// These makers fix the kind of the value as well as its number, since the index rules are tried on
// signed, unsigned and floating-point values separately.
Value Int(int32_t i)
{
    Value v;
    v.SetInt(i);
    return v;
}
Value UInt(uint32_t u)
{
    Value v;
    v.SetUInt32(u);
    return v;
}
Value Bool(bool b)
{
    Value v;
    v.SetBool(b);
    return v;
}
Value Num(double d)
{
    Value v;
    v.SetNumber(d);
    return v;
}

// Runs each name through GetArrayIndex under both rule sets, then through GetIndexName as an
// attribute and as a plain name.
TEST_F(ScriptConstruction, IndexNamesUnderTheVectorAndArrayRules)
{
    // Vector indexes reach 2^32 - 1 and take padded digit strings; Array indexes stop below it and
    // take canonical digits only.
    struct Case
    {
        Value Name;
        bool VectorIndex;
        bool ArrayIndex;
        // Compared only where the name is accepted; the 0 in refused rows is filler.
        uint32_t Index;
    };
    // 4294967295 is 2^32 - 1, which a Vector takes and an Array refuses; 4294967296 no longer fits
    // 32 bits and fails under both. A fraction is tolerated in a Vector string only if it is empty
    // or all zeros: "1." gives 1 and "42.000" gives 42, but "42.5" fails. Signs, spaces, exponents
    // and a missing leading digit are refused, so this is narrower than the usual conversion of
    // strings to numbers. Negative zero counts as 0.
    const Case cases[] = {
        {Int(-1), false, false, 0},
        {Int(7), true, true, 7},
        {UInt(4294967294u), true, true, 4294967294u},
        {UInt(4294967295u), true, false, 4294967295u},
        {Num(3.0), true, true, 3},
        {Num(3.5), false, false, 0},
        {Num(std::nan("")), false, false, 0},
        {Num(-0.0), true, true, 0},
        {Num(4294967294.0), true, true, 4294967294u},
        {Num(4294967295.0), true, false, 4294967295u},
        {Num(4294967296.0), false, false, 0},
        {Num(std::numeric_limits<double>::infinity()), false, false, 0},
        {M->StrValue("42"), true, true, 42},
        {M->StrValue("0"), true, true, 0},
        {M->StrValue("042"), true, false, 42},
        {M->StrValue("42.000"), true, false, 42},
        {M->StrValue("1."), true, false, 1},
        {M->StrValue("00000000000000000009"), true, false, 9},
        {M->StrValue("4294967294"), true, true, 4294967294u},
        {M->StrValue("4294967295"), true, false, 4294967295u},
        {M->StrValue("42.5"), false, false, 0},
        {M->StrValue("-1"), false, false, 0},
        {M->StrValue(" 1"), false, false, 0},
        {M->StrValue("1e2"), false, false, 0},
        {M->StrValue(".0"), false, false, 0},
        {M->StrValue(""), false, false, 0},
        {M->StrValue("4294967296"), false, false, 0},
        {M->StrValue("99999999999999999999"), false, false, 0},
        {Value::GetUndefined(), false, false, 0},
        {Bool(true), false, false, 0},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        // A number that no case expects, so an untouched index can be told from a written one.
        uint32_t index = 12345;
        // Without a third argument the Vector rules apply.
        EXPECT_EQ(GetArrayIndex(cases[i].Name, index), cases[i].VectorIndex);
        if (cases[i].VectorIndex) EXPECT_EQ(index, cases[i].Index);
        // Reset, because an accepted Vector index has just overwritten it. For "042" the first
        // call writes 42 and the second must leave 12345.
        index = 12345;
        EXPECT_EQ(GetArrayIndex(cases[i].Name, index, IndexNames::Array), cases[i].ArrayIndex);
        if (cases[i].ArrayIndex) EXPECT_EQ(index, cases[i].Index);
        // A refused name leaves the index alone.
        if (!cases[i].ArrayIndex) EXPECT_EQ(index, 12345u);
        // As an attribute name nothing is an index.
        Multiname attribute(&Vm().GetPublicNamespace(), cases[i].Name);
        // The flag is added to the kind the constructor chose, so this name differs from the plain
        // one below in the attribute bit only.
        attribute.SetKind(attribute.GetKind() | Multiname::Flag_Attribute);
        EXPECT_FALSE(GetIndexName(attribute, index, IndexNames::Vector));
        EXPECT_FALSE(GetIndexName(attribute, index, IndexNames::Array));
        const Multiname plain(&Vm().GetPublicNamespace(), cases[i].Name);
        // The same name without the flag gets the answer of GetArrayIndex, which shows that the
        // refusals above come from the flag alone.
        EXPECT_EQ(GetIndexName(plain, index, IndexNames::Array), cases[i].ArrayIndex);
    }
    Value nullString = M->StrValue("0");
    // The value is still a string, but the valid "0" is replaced by the null string, which must be
    // refused just as the empty string is.
    nullString.SetString(Vm().GetStringManager().CreateNullString());
    uint32_t index = 0;
    EXPECT_FALSE(GetArrayIndex(nullString, index));
    Value object;
    object.SetObject(Vm().MakeObject().GetPtr()); // an object is never an index: no script runs
    EXPECT_FALSE(GetArrayIndex(object, index));
    EXPECT_FALSE(GetArrayIndex(object, index, IndexNames::Array));
}

TEST_F(ScriptConstruction, SerializableSlotsAreWritableDataOrAccessorPairsButNoConstTraits)
{
    AbcTraitInfo constTrait;
    constTrait.KindByte = 0x46; // Const with an upper attribute nibble
    AbcTraitInfo slotTrait;
    // Shares the upper nibble with the Const trait and differs in the lower one: 0x46 & 0x0F is 6,
    // while 0x40 & 0x0F is 0. A test of the whole byte would miss the Const.
    slotTrait.KindByte = 0x40;
    struct Case
    {
        SlotInfo::BindingKind Kind;
        uint32_t Attributes;
        // Null for a slot with no trait record, which is then judged by its binding kind and
        // attributes alone.
        const AbcTraitInfo* Trait;
        bool Serializable;
    };
    // An accessor needs both halves: BT_GetSet passes, while BT_Get or BT_Set alone fails. Either
    // read-only bit is enough to refuse a slot. The last row is writable by kind and attributes
    // and fails only through its Const trait.
    const Case cases[] = {
        {SlotInfo::BT_Unknown, 0, nullptr, true},
        {SlotInfo::BT_Int, 0, nullptr, true},
        {SlotInfo::BT_String, 0, &slotTrait, true},
        {SlotInfo::BT_GetSet, 0, nullptr, true},
        {SlotInfo::BT_ConstChar, 0, nullptr, false},
        {SlotInfo::BT_Code, 0, nullptr, false},
        {SlotInfo::BT_Get, 0, nullptr, false},
        {SlotInfo::BT_Set, 0, nullptr, false},
        {SlotInfo::BT_Value, SlotInfo::Attr_ReadOnly, nullptr, false},
        {SlotInfo::BT_Value, SlotInfo::Attr_ReadOnly2, nullptr, false},
        {SlotInfo::BT_Value, SlotInfo::Attr_Made | SlotInfo::Attr_NotLaidOut, nullptr, true}, // other bits
        {SlotInfo::BT_Value, 0, &constTrait, false},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
    {
        SCOPED_TRACE(i);
        SlotInfo slot(nullptr, nullptr, cases[i].Attributes);
        slot.SetBindingType(cases[i].Kind);
        slot.SetAbcSource(nullptr, cases[i].Trait);
        EXPECT_EQ(slot.IsSerializable(), cases[i].Serializable);
    }
}

TEST_F(ScriptConstruction, TheDynamicTableWalkVisitsExactlyTheOccupiedEntries)
{
    // A walk over the shared empty table must be at its end before the first step.
    DynAttrHash::Iterator empty(*DynAttrHash::GetEmpty());
    EXPECT_TRUE(empty.IsEnd());

    // Starts at the shared empty table. SetWithGrow takes this pointer by reference, as growth can
    // replace the table, so no copy of the pointer should be kept across an insertion.
    DynAttrHash* table = DynAttrHash::GetEmpty();
    // Keeps the strings alive for the whole test; the same nodes that serve as keys are needed
    // again for the removals.
    std::vector<Fx::ASString> names;
    for (int i = 0; i < 200; ++i)
    {
        names.push_back(M->Str(("p" + std::to_string(i)).c_str()));
        ASSERT_TRUE(DynAttrHash::SetWithGrow(table, names.back().GetNode(), 0, Int(i), Vm().GetHeap()));
    }
    // Holes at word edges (63, 64, 127, 128) and a whole empty word (bits 64-127).
    for (int i = 0; i < 200; ++i)
        if (i == 0 || i == 63 || (i >= 64 && i < 128) || i == 128 || i == 199)
            ASSERT_TRUE(DynAttrHash::Remove(table, names[size_t(i)].GetNode()));
    // The expected list comes from asking IsUsed about every entry in turn, so the iterator is
    // held to the order of a plain scan as well as to its content.
    std::vector<uint64_t> expected;
    for (uint64_t e = 0; e < table->GetEntryCapacity(); ++e)
        if (table->IsUsed(e)) expected.push_back(e);
    std::vector<uint64_t> walked;
    for (DynAttrHash::Iterator it(*table); !it.IsEnd(); it.Advance())
        walked.push_back(it.GetEntry());
    EXPECT_EQ(walked, expected);
    // The removals are 0, 63, the 64 names from 64 to 127, 128 and 199, which makes 68 and leaves
    // 132.
    EXPECT_EQ(walked.size(), 200u - 68u);
    DynAttrHash::Destroy(table);
    // Destroy also resets the pointer to the shared empty table, so the variable does not dangle.
    EXPECT_TRUE(table->IsEmptyShared());
}

TEST_F(ScriptConstruction, NewPlainObjectsAndPrototypes)
{
    // A plain object has the instance traits of Object, a single reference held by the caller, and
    // the shared empty table in place of one of its own.
    SPtr<Object> o = Vm().MakeObject();
    ASSERT_TRUE(o);
    EXPECT_EQ(&o->GetTraits(), &Vm().GetClassTraitsObject().GetInstanceTraits());
    EXPECT_EQ(o->GetRefCount(), 1u);
    EXPECT_TRUE(o->GetDynamicTable().IsEmptyShared());

    Class* point = M->Make(LsTest::Stub::Point)->GetClass();
    ASSERT_NE(point, nullptr);
    Value proto;
    // The prototype made for Point is a plain Object, not a Point, as its traits show.
    point->MakePrototype(proto);
    ASSERT_TRUE(proto.IsObject());
    EXPECT_EQ(&static_cast<Object*>(proto.GetObject())->GetTraits(),
              &Vm().GetClassTraitsObject().GetInstanceTraits());

    ValueArray values(uint64_t(2));
    // Set before the push, so that an element lost while the array grows would show in the last
    // check.
    values[1] = Int(5);
    Value* pushed = values.PushDefault();
    ASSERT_NE(pushed, nullptr);
    EXPECT_EQ(values.GetSize(), 3u);
    // The pointer returned is the new last element inside the array, not a copy, so writing
    // through it changes the array.
    EXPECT_EQ(pushed, &values[2]);
    EXPECT_TRUE(pushed->IsUndefined());
    EXPECT_EQ(values[1].AsInt(), 5);
}

TEST_F(ScriptConstruction, TheBareClassTraitsOfClassHaveExactlyTheClassTraitsFlag)
{
    SPtr<ClassTraits> bare;
    // A new object already counts one reference. SetNoAddRef takes that one over; a further AddRef
    // here would keep the traits from ever being freed.
    bare.SetNoAddRef(new (Vm().GetHeap()) ClassTraits(Vm()));
    EXPECT_EQ(bare->GetFlags(), Traits::Flag_ClassTraits);
    // The count and the flags share one word, so this single comparison proves one reference, the
    // FreeLast flag and no other bit set.
    EXPECT_EQ(bare->GetCountWord(), 1u | GcObject::Flag_FreeLast);
    EXPECT_EQ(bare->GetParent(), nullptr);
    EXPECT_EQ(bare->GetBuiltinKind(), 0);
    EXPECT_EQ(bare->GetSlotCount(), 0u);
    EXPECT_FALSE(bare->HasInstanceTraits());
    // Descriptor and parent forms are always dynamic, never final.
    ClassTraits* sealed = M->Make(LsTest::Stub::SealedThing);
    ASSERT_NE(sealed, nullptr);
    // Flag_Final is in the mask but not in the expected value, which checks that it is clear.
    // Flags outside the mask are not looked at.
    EXPECT_EQ(sealed->GetFlags() & (Traits::Flag_ClassTraits | Traits::Flag_Dynamic | Traits::Flag_Final),
              Traits::Flag_ClassTraits | Traits::Flag_Dynamic);
}

TEST_F(ScriptConstruction, NamedInstanceTraitsLayOutTheirNearestNativeAncestorsInstance)
{
    ClassTraits* bindings = M->Make<ClassTraits, LsTest::BindingsTraits>(LsTest::Stub::Bindings);
    ASSERT_NE(bindings, nullptr);
    // The native class at the root of this chain, whose objects are of the C++ type
    // BindingsInstance.
    InstanceTraits& native = bindings->GetInstanceTraits();
    SPtr<InstanceTraits> child;
    child.SetNoAddRef(new (Vm().GetHeap()) InstanceTraits(
        Vm(), M->Str("Child"), Vm().MakeNamespace(0, "pkg").Detach(), &native, true, false));
    SPtr<InstanceTraits> grandchild;
    // The direct parent here is itself not native, so the layout has to be found two steps up.
    grandchild.SetNoAddRef(new (Vm().GetHeap()) InstanceTraits(
        Vm(), M->Str("Grandchild"), Vm().MakeNamespace(0, "pkg").Detach(), child.GetPtr(), true, false));
    for (InstanceTraits* t : {child.GetPtr(), grandchild.GetPtr()})
    {
        Value made;
        t->MakeObject(made);
        ASSERT_TRUE(made.IsObject());
        auto* object = static_cast<Object*>(made.GetObject());
        // The object takes its C++ type from the native ancestor but its traits from the class it
        // was asked of.
        EXPECT_EQ(&object->GetTraits(), t);
        // The traits would not tell which C++ object was really built; the dynamic_cast does.
        EXPECT_NE(dynamic_cast<LsTest::BindingsInstance*>(object), nullptr);
    }
    // Without a parent: Object's plain instance, with the named traits.
    SPtr<InstanceTraits> activation;
    // With a null parent there is no native ancestor to follow, so the object must not turn out to
    // be a BindingsInstance.
    activation.SetNoAddRef(new (Vm().GetHeap()) InstanceTraits(
        Vm(), M->Str("activation@"), Vm().MakeNamespace(0, "").Detach(), nullptr, true, true));
    Value made;
    activation->MakeObject(made);
    ASSERT_TRUE(made.IsObject());
    EXPECT_EQ(&static_cast<Object*>(made.GetObject())->GetTraits(), activation.GetPtr());
    EXPECT_EQ(dynamic_cast<LsTest::BindingsInstance*>(static_cast<Object*>(made.GetObject())), nullptr);
}

const TypeInfo DomainBaseType = {TypeInfo::Flag_Native, 0,       0,      0, 0, 0, 0, "DomainBase",
                                 "test.domains",        nullptr, nullptr};
// Refers to its base by descriptor. Which class that becomes depends on the domain searched while
// the traits are constructed.
const TypeInfo DomainLeafType = {TypeInfo::Flag_Native, 0,      0, 0, 0, 0, 0, "DomainLeaf", "test.domains",
                                 &DomainBaseType,       nullptr};
const ClassInfo DomainBaseInfo = {&DomainBaseType, nullptr, nullptr, nullptr, nullptr, nullptr};
const ClassInfo DomainLeafInfo = {&DomainLeafType, nullptr, nullptr, nullptr, nullptr, nullptr};

// A native class's parent is looked up in the domain of the code running (the top frame's file),
// else in the user domain.
TEST_F(ScriptConstruction, ADescriptorsParentResolvesInTheRunningCodesDomain)
{
    // The base is registered in this child domain only, so a lookup that starts in the user domain
    // does not find it.
    SPtr<VMAppDomain> domain = VMAppDomain::MakeChildDomain(*Vm().GetUserAppDomain());
    SPtr<ClassTraits> base;
    base.SetNoAddRef(BuildNativeClass(Vm(), DomainBaseInfo));
    ASSERT_TRUE(base);
    ASSERT_TRUE(domain->AddClassTraits(M->Str("DomainBase"), *Vm().MakeNamespace(0, "test.domains"), *base));

    // One method with a minimal body is enough, as the file is needed only to tie a frame to the
    // child domain.
    LsTest::AbcAssembler a;
    LsTest::AbcBodyLayout layout;
    layout.Method = a.Method({});
    a.Body(layout);
    LsTest::BoundAbc file(Vm(), *domain, a.Build());
    ASSERT_TRUE(file.IsRead());
    MethodBodyInfo& body = file.File().GetMethodBodyInfo(0);
    // The body gets its word code directly, a single returnvoid, and is marked as not needing
    // tracing.
    ASSERT_TRUE(body.Code.PushBack(MakeOpcodeWord(Op_returnvoid)));
    body.NeedsTracing = 0;
    // The frame is pushed but its code is not run. It only has to be the top frame while the
    // leaf's traits look for their parent.
    ASSERT_TRUE(Vm().AddFrame(Value(), file.File(), 0, nullptr, Vm().GetGlobalObject(), nullptr, 0, nullptr,
                              Value(), 0, nullptr, true));
    SPtr<ClassTraits> running;
    running.SetNoAddRef(new (Vm().GetHeap()) ClassTraits(Vm(), DomainLeafInfo));
    EXPECT_EQ(running->GetParent(), base.GetPtr());
    // From here on no frame names the child domain, so the same construction falls back to the
    // user domain.
    Vm().PopFrame();

    SPtr<ClassTraits> idle;
    idle.SetNoAddRef(new (Vm().GetHeap()) ClassTraits(Vm(), DomainLeafInfo));
    // Satisfied by any parent other than this base, or by none at all.
    EXPECT_NE(idle->GetParent(), base.GetPtr());
    // A parent that is not found can leave an error pending; clearing it keeps it out of the
    // teardown.
    Vm().ClearException();
}

TEST_F(ScriptConstruction, PoolAccessorsInternFromTheFilesRecords)
{
    LsTest::AbcAssembler a;
    // The namespaces differ in kind as well as in name, so the check on the joined kind can tell
    // which of the two it came from.
    const uint32_t nsA = a.Namespace(0x16, "pkg.a"), nsB = a.Namespace(0x18, "pkg.b");
    // Listed as B, A, against the order in which they were made, so that Get(0) and Get(1) prove
    // that the file's order is kept.
    const uint32_t set = a.NamespaceSet({nsB, nsA});
    const uint32_t inB = a.QName(nsB, a.String("x")), inDefault = a.QName(0, a.String("y"));
    // The last letter takes two bytes in UTF-8, which makes five bytes for four characters; the
    // text must come through whole.
    const uint32_t text = a.String("caf\xc3\xa9");
    LsTest::BoundAbc file(Vm(), *Vm().GetUserAppDomain(), a.Build());
    ASSERT_TRUE(file.IsRead());
    VMAbcFile& f = file.File();

    EXPECT_STREQ(f.MakeString(text).ToCStr(), "caf\xc3\xa9");
    SPtr<Namespace> b = f.MakeNamespace(nsB);
    EXPECT_EQ(b.GetPtr(), Vm().MakeNamespace(b->GetKind(), "pkg.b").GetPtr()); // the machine's interned one
    struct Case
    {
        int32_t Multiname;
        const char* Uri;
    };
    // A multiname of -1 leaves the first URI as it is. Otherwise "$" and the URI of the
    // multiname's namespace are appended: "pkg.a" and "pkg.b" give "pkg.a$pkg.b". The name in
    // namespace 0 adds nothing after the sign, which leaves "pkg.a$".
    const Case joins[] = {{-1, "pkg.a"}, {int32_t(inB), "pkg.a$pkg.b"}, {int32_t(inDefault), "pkg.a$"}};
    for (const Case& c : joins)
    {
        SCOPED_TRACE(c.Uri);
        SPtr<Namespace> joined = f.MakeJoinedNamespace(nsA, c.Multiname);
        EXPECT_STREQ(joined->GetUri().ToCStr(), c.Uri);
        // The joined namespace keeps the kind of the first one, whatever the multiname brings in.
        EXPECT_EQ(joined->GetKind(), f.MakeNamespace(nsA)->GetKind());
    }
    SPtr<NamespaceSet> made = f.MakeNamespaceSet(set);
    // A count of one means that the caller is the only owner, although the namespaces in the set
    // are the file's interned ones.
    EXPECT_EQ(made->GetRefCount(), 1u);
    ASSERT_EQ(made->GetSize(), 2u);
    EXPECT_EQ(made->Get(0), &f.GetInternedNamespace(nsB));
    EXPECT_EQ(made->Get(1), &f.GetInternedNamespace(nsA));
    EXPECT_NE(made.GetPtr(), f.MakeNamespaceSet(set).GetPtr()); // not cached
}

// The run-time name taken off the operand stack: a QName qualifies a multiname with a namespace set;
// a String with a leading at sign names an attribute.
TEST_F(ScriptConstruction, RunTimeNamesFromTheStack)
{
    SPtr<Namespace> ns = Vm().MakeNamespace(0, "urn:q");
    SPtr<NamespaceSet> set;
    set.SetNoAddRef(new (Vm().GetHeap()) NamespaceSet(Vm().GetCollector()));
    ASSERT_TRUE(set->Add(&Vm().GetPublicNamespace()));
    struct Case
    {
        Value Top;
        const char* Name;
        bool Attribute;
        bool Qualified;
    };
    // Just the leading sign is removed from a string, so "@" alone becomes an attribute with an
    // empty name. Only the QName brings a namespace of its own.
    const Case cases[] = {
        {LsTest::MakeQName(Vm(), ns.GetPtr(), "local"), "local", false, true},
        {M->StrValue("@word"), "word", true, false},
        {M->StrValue("@"), "", true, false},
        {M->StrValue("plain"), "plain", false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        Multiname mn(nullptr, Value());
        mn.SetNamespaceSet(set.GetPtr());
        // Replaces the whole kind, so the name starts with exactly these two flags: it has a
        // namespace set, and its name is still to come from the stack.
        mn.SetKind(Multiname::Flag_NamespaceSet | Multiname::Flag_RTName);
        // The lower cell shows that exactly one value is popped: top must end up on it.
        Value cells[2] = {M->StrValue("below"), c.Top};
        Value* top = &cells[1];
        mn.PopRuntimeName(top);
        // Built in place, because assigning would first release contents that are already gone,
        // and the array's own destructor will destroy this cell once more.
        new (&cells[1]) Value(); // the popped cell was destroyed
        EXPECT_EQ(top, &cells[0]);
        EXPECT_STREQ(Vm().ValueToString(mn.GetName()).ToCStr(), c.Name);
        EXPECT_EQ((mn.GetKind() & Multiname::Flag_Attribute) != 0, c.Attribute);
        if (c.Qualified)
        {
            // The namespace of the QName replaces the set, so both flags must go; with the set
            // flag left on, the name would still be taken as one with a set.
            EXPECT_EQ(mn.GetKind() & (Multiname::Flag_NamespaceSet | Multiname::Flag_RTName), 0u);
            EXPECT_EQ(mn.GetNamespace(), ns.GetPtr());
        }
    }
}

// A node the collector never sees: counts only.
class CountedNode final : public GcObject
{
public:
    // The null collector leaves only the counting to be tested. The flags let the test start from
    // any combination of bits.
    explicit CountedNode(uint32_t flags) : GcObject(nullptr, flags) {}
    void ForEachChild_GC(RefCountCollector*, GcVisitor) override {}
};

TEST_F(ScriptConstruction, AddingAReferenceCountsThenMasksWith8FBFFFFF)
{
    // Sets a color and three flags at once, so that one AddRef shows both what is dropped and what
    // stays.
    const uint32_t flags = (uint32_t(GcObject::Color_Purple) << GcObject::ColorShift) |
                           GcObject::Flag_FinalizePending | GcObject::Flag_FreeLast |
                           GcObject::Flag_HasWeakProxy;
    CountedNode node(flags);
    // Read back from the node rather than worked out, because the constructor has put the first
    // reference into the same word.
    const uint32_t before = node.GetCountWord();
    node.AddRef();
    // The mask has bits 22, 28, 29 and 30 clear, so a new reference drops those and leaves all the
    // others, FreeLast among them, as they were.
    EXPECT_EQ(node.GetCountWord(), (before + 1) & 0x8FBFFFFFu);
    EXPECT_EQ(node.GetRefCount(), 2u);
    EXPECT_TRUE(node.GetCountWord() & GcObject::Flag_FreeLast);
}

} // namespace
