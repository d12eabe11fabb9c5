// Script values handed to the host through a real movie's root: every kind and conversion request,
// managed records released before they are rewritten, wide strings, display objects, the counts
// the host interface keeps, and the external callback table.
#include "fx/as2/HostValues.h"
#include "tests/fx/as2/support/MovieRig.h"
#include "tests/kernel/KernelFixture.h"

#include <gtest/gtest.h>

#include <cmath>

namespace LsTest::AS2
{
namespace
{

// A sprite's script object: type 2, standing for its display object.
class SpriteObject final : public Object
{
public:
    SpriteObject(RefCountCollector* gc, DisplayObject* character) : Object(gc), pCharacter(character) {}
    int GetObjectType() const override { return ObjectType_Sprite; }
    DisplayObject* GetDisplayObject() override { return pCharacter; }
    DisplayObject* pCharacter;
};

// Characters answer with their sprite objects.
class SpriteEnvironment final : public RootEnvironment
{
public:
    using RootEnvironment::RootEnvironment;
    // Answers for one character only, the one the current sprite was built with. With pSprite null
    // it answers null for every character, which is how a test gets a character value without a
    // script object.
    MemberInterface* GetCharacterObject(DisplayObject* character) override
    {
        return pSprite && character == pSprite->pCharacter ? pSprite : nullptr;
    }
    SpriteObject* pSprite = nullptr;
};

// SetUp starts a movie and gives it an environment and one sprite object standing for level 0;
// Convert then runs a script value through the root's ToFxValue. The tests check the record that
// comes back and the reference counts around it.
class HostValues : public LsTest::KernelFixture
{
protected:
    void SetUp() override
    {
        LsTest::KernelFixture::SetUp();
        Rig = std::make_unique<MovieRig>();
        ASSERT_TRUE(Rig->Start(RigMovie(7)));
        // The cast gives null if the movie carries another kind of object interface, and the
        // assertion below then stops SetUp before anything depends on it.
        Interface = dynamic_cast<HostValueInterface*>(Rig->Movie->ObjectInterface);
        ASSERT_NE(nullptr, Interface);
        Env = std::make_unique<SpriteEnvironment>(Rig->Root, Rig->Level0(), 7);
        Env->SetMovie(Rig->Movie);
        Sprite = new SpriteObject(&Rig->Gc, Rig->Level0());
        Env->pSprite = Sprite;
    }
    void TearDown() override
    {
        // An assertion that fails in SetUp leaves Sprite null, hence the test. The sprite was made
        // on the rig's collector and Env on the rig's root, so both have to go before the rig
        // does.
        if (Sprite) Sprite->Release();
        Env.reset();
        Rig.reset();
        LsTest::KernelFixture::TearDown();
    }
    // A record converted with the request kind (none: the value's own).
    Fx::Value Convert(const Value& v, int request = -1)
    {
        Fx::Value record;
        // The request travels in the record's own Kind: the flag with the wanted kind number in
        // the low bits. With -1 the record keeps its default Kind and the value picks its own.
        if (request >= 0) record.Kind = Fx::Value::Flag_ConvertRequest | uint32_t(request);
        Rig->Root->ToFxValue(Env.get(), v, &record);
        return record;
    }

    std::unique_ptr<MovieRig> Rig;
    // Borrowed from the movie, so it is valid only while Rig is up.
    HostValueInterface* Interface = nullptr;
    std::unique_ptr<SpriteEnvironment> Env;
    // Holds the reference from creation, given back in TearDown; the pointer in Env is a plain
    // copy that owns nothing.
    SpriteObject* Sprite = nullptr;
};

TEST_F(HostValues, PlainKindsAndRequests)
{
    struct Case
    {
        Value Given;
        int Request;
        uint32_t Kind;
        uint64_t Bits; // the data compared: the number's bits, the int or uint, the boolean byte
    };
    // Comparing the bits of a double is stricter than ==, and copying them with memcpy avoids
    // reading the double through another type.
    const auto bits = [](double d)
    {
        uint64_t b;
        std::memcpy(&b, &d, sizeof b);
        return b;
    };
    // A uint request wraps modulo 2^32: -1 gives 4294967295, and 4294967298, which is 2^32 + 2,
    // gives 2. NaN gives 0 there, and so does -1e300, itself a multiple of 2^32. An int request
    // turns both NaN and 1e300 into 0x80000000. Request 0 drops the number and leaves undefined.
    const Case cases[] = {
        {Value(7), -1, Fx::Value::Kind_Number, bits(7.0)},
        {Value(7), 3, Fx::Value::Kind_Int, 7},
        {Value(-1), 4, Fx::Value::Kind_UInt, 4294967295u},
        {Value(std::nan("")), 3, Fx::Value::Kind_Int, 0x80000000u},
        {Value(1e300), 3, Fx::Value::Kind_Int, 0x80000000u},
        {Value(std::nan("")), 4, Fx::Value::Kind_UInt, 0},
        {Value(-1e300), 4, Fx::Value::Kind_UInt, 0},
        {Value(4294967298.0), 4, Fx::Value::Kind_UInt, 2},
        {Value(true), -1, Fx::Value::Kind_Boolean, 1},
        {Value(0), 2, Fx::Value::Kind_Boolean, 0},
        {Value(), -1, Fx::Value::Kind_Undefined, 0},
        {Value::MakeNull(), -1, Fx::Value::Kind_Null, 0},
        {Value(2.5), 0, Fx::Value::Kind_Undefined, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(int(c.Given.GetKind())) + " request " + std::to_string(c.Request));
        const Fx::Value r = Convert(c.Given, c.Request);
        EXPECT_EQ(c.Kind, r.Kind);
        // Plain kinds own nothing, so no interface is recorded; the managed kinds in the next test
        // do carry one.
        EXPECT_EQ(nullptr, r.Interface);
        switch (c.Kind)
        {
        case Fx::Value::Kind_Number:
            EXPECT_EQ(c.Bits, r.Data.Bits);
            break;
        case Fx::Value::Kind_Int:
        case Fx::Value::Kind_UInt:
            // Int and uint are read through the same 32 bits, which lets the table write the int
            // minimum as 0x80000000u.
            EXPECT_EQ(uint32_t(c.Bits), r.Data.UIValue);
            break;
        case Fx::Value::Kind_Boolean:
            EXPECT_EQ(c.Bits, r.Data.BValue);
            break;
        default:
            break;
        }
    }
    // Requests for an array, a closure or no kind write nothing.
    for (int request : {9, 11, 15})
    {
        Fx::Value r;
        r.Kind = Fx::Value::Flag_ConvertRequest | uint32_t(request);
        // A marker value: if the call cleared or overwrote the data, the comparison below would
        // show it. Convert can't be used here because it starts from a fresh record.
        r.Data.Bits = 0x1234;
        Rig->Root->ToFxValue(Env.get(), Value(1), &r);
        EXPECT_EQ(Fx::Value::Flag_ConvertRequest | uint32_t(request), r.Kind);
        EXPECT_EQ(0x1234u, r.Data.Bits);
    }
}

TEST_F(HostValues, ManagedKindsHoldOneReferenceEachAndGiveItBack)
{
    const ASString text = Rig->Str("h\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80");
    ASStringNode* node = text.GetNode();
    // Counts are compared with baselines taken before any conversion, so references held elsewhere
    // don't matter.
    const uint32_t nodeRefs = node->Refs;
    ArrayObject* array = Env->CreateArray();
    Object* plain = new Object(&Rig->Gc);
    const uint32_t arrayRefs = array->GetRefCount();
    const uint32_t plainRefs = plain->GetRefCount();
    CharacterHandle* handle = Rig->Level0()->GetCharacterHandle();
    {
        // The script values and records live in this inner scope, so their destructors have run
        // before the final counts are checked.
        Value arrayValue;
        arrayValue.SetObject(array);
        Value plainValue;
        plainValue.SetObject(plain);
        Value clip;
        clip.SetCharacterHandle(handle);
        // Read after clip has been set, so the one extra reference expected below is the record's
        // alone. The array and object baselines were read earlier and therefore expect two.
        const int32_t handleRefs = handle->GetRefCount();

        // The temporary Value is gone when the statement ends, which leaves one extra reference,
        // the record's.
        Fx::Value s = Convert(Value(text));
        EXPECT_EQ(0x46u, s.Kind);
        EXPECT_EQ(Interface, s.Interface);
        EXPECT_EQ(node, s.Data.pStringNode);
        EXPECT_EQ(nodeRefs + 1, node->Refs);

        Fx::Value w = Convert(Value(text), 7);
        EXPECT_EQ(0x47u, w.Kind);
        // The last character takes four UTF-8 bytes and comes out as a single U+FFFD, not as a
        // surrogate pair.
        EXPECT_EQ(std::u16string(u"h\u00E9\u4E2D\uFFFD"), std::u16string(w.GetStringW()));
        EXPECT_EQ(nodeRefs + 2, node->Refs); // the holder keeps the string

        const Fx::Value a = Convert(arrayValue);
        EXPECT_EQ(0x49u, a.Kind);
        // pData is untyped, so the array has to be converted to the interface pointer first; the
        // address of a base need not equal that of the whole object.
        EXPECT_EQ(static_cast<MemberInterface*>(array), a.Data.pData);
        const Fx::Value o = Convert(plainValue);
        EXPECT_EQ(0x48u, o.Kind);
        // The script value's count and the record's.
        EXPECT_EQ(arrayRefs + 2, array->GetRefCount());
        EXPECT_EQ(plainRefs + 2, plain->GetRefCount());

        const Fx::Value c = Convert(clip);
        EXPECT_EQ(0x4Au, c.Kind);
        EXPECT_EQ(handle, c.Data.pData);
        EXPECT_EQ(handleRefs + 1, handle->GetRefCount());
        // A character value with no script object gives undefined.
        Env->pSprite = nullptr;
        const Fx::Value none = Convert(clip);
        Env->pSprite = Sprite;
        EXPECT_EQ(0u, none.Kind);

        // A managed record is released before it is written again.
        Rig->Root->ToFxValue(Env.get(), Value(3), &s);
        // The record s held the string and now holds a number: its interface is cleared and the
        // count falls from two extra to one, the one kept for w.
        EXPECT_EQ(uint32_t(Fx::Value::Kind_Number), s.Kind);
        EXPECT_EQ(nullptr, s.Interface);
        EXPECT_EQ(nodeRefs + 1, node->Refs);
        Rig->Root->ToFxValue(Env.get(), Value(), &w);
        EXPECT_EQ(nodeRefs, node->Refs);
        // Both string records are plain by now, but the array, object and character records are
        // still alive and still counted.
        EXPECT_TRUE(Interface->HasLinkedValues());
    }
    // Every record gone: the host holds nothing.
    EXPECT_FALSE(Interface->HasLinkedValues());
    EXPECT_EQ(nodeRefs, node->Refs);
    EXPECT_EQ(arrayRefs, array->GetRefCount());
    EXPECT_EQ(plainRefs, plain->GetRefCount());
    // Gives back the creation references while the rig's collector still exists.
    array->Release();
    plain->Release();
}

TEST_F(HostValues, CallbacksAreKeptByNameAndReplaced)
{
    // There is no table until the first callback is added.
    EXPECT_EQ(nullptr, Rig->Root->GetExternalCallbacks());
    Object* target = new Object(&Rig->Gc);
    const uint32_t refs = target->GetRefCount();
    Rig->Root->AddExternalCallback(Rig->Str("cb"), nullptr, target, FunctionBinding());
    Rig->Root->AddExternalCallback(Rig->Str("cb"), nullptr, target, FunctionBinding());
    Rig->Root->AddExternalCallback(Rig->Str("other"), Rig->Level0()->GetCharacterHandle(), nullptr,
                                   FunctionBinding());
    ASSERT_NE(nullptr, Rig->Root->GetExternalCallbacks());
    // Three additions under two names make two entries. The second "cb" replaces the first and
    // lets go of its target, so the target gains one reference and not two.
    EXPECT_EQ(2u, Rig->Root->GetExternalCallbacks()->GetSize());
    EXPECT_EQ(refs + 1, target->GetRefCount());
    // The return value takes hold of the target before the test drops its own reference. After
    // that only the root's table and return value keep it, until the rig is torn down.
    Rig->Root->GetExternalReturnValue().SetObject(target);
    target->Release();
}

} // namespace
} // namespace LsTest::AS2
