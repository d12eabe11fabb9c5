// The text field's object of the older engine on the corpus's edit_text field: made once and held
// by the field with one count, the IME composition styles along type-13 prototypes, and image
// substitutions with the corpus's 256 x 8 BitmapData export and images of chosen sizes.
#include "fx/as2/TextFieldObject.h"
#include "fx/as2/BitmapDataObject.h"
#include "fx/as2/ScriptRoot.h"
#include "fx/load/States.h"
#include "render/image/ImageSource.h"
#include "render/image/RawImage.h"
#include "tests/fx/as2/TextFieldFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace LsTest::AS2
{
namespace
{

using Lodestone::Fx::AS2::TextFieldObject;
using Render::Text::DocumentView;
using Render::Text::ImageDesc;

// Builds script values by hand and passes them to the field's natives and to the substitution
// code. Each helper that makes an object leaves its last count in Held, so the raw pointers it
// returns stay valid until Held is cleared.
class TextFieldObjectTest : public TextFieldFixture
{
protected:
    ASString Str(const char* text) { return Rig->Str(text); }
    // A plain object with the given members; the fixture holds it.
    Object* Make(const std::vector<std::pair<const char*, Value>>& members)
    {
        // A new object starts with one count, which belongs to this function. The Value in Held
        // adds its own, and Release gives up the first, so Held ends up as the sole owner.
        auto* o = new Object(&Rig->Gc);
        // The constructor takes just the collector, so the prototype has to be set here for the
        // object to behave like one made by script.
        o->SetPrototype(Env->GetNameContext(), Rig->Root->GetGlobals()->GetPrototype(Builtin_Object));
        for (const auto& [name, value] : members)
            o->SetMember(Env.get(), Str(name), value, 0);
        Held.emplace_back();
        Held.back().SetObject(o);
        o->Release();
        return o;
    }
    // Wraps an existing object and leaves the caller's count alone; the Value takes one of its
    // own.
    Value ObjectValue(Object* o)
    {
        Value v;
        v.SetObject(o);
        return v;
    }
    // A BitmapData of the fixture's movie holding image.
    Object* Bitmap(Render::Image* image, bool resourceWithoutImage = false)
    {
        // Three states can be made: an image in a resource, no resource at all (null image, flag
        // off), and a resource whose image is null (null image, flag on). The substitution code
        // answers the last two with different messages, so they must not be merged.
        auto* made = new BitmapDataObject(Env.get());
        Ptr<ImageResource> resource;
        // Adopt takes over the count that new gives, where assigning the pointer would add a
        // second one and leak the resource.
        if (image || resourceWithoutImage) resource.Adopt(new ImageResource(image));
        made->SetImage(Env.get(), resource.GetPtr(), Rig->Def.GetPtr());
        Held.emplace_back();
        Held.back().SetObject(made);
        made->Release();
        return made;
    }
    // The size may have a zero side: Raw(4, 0) still gives an image, which the zero-dimension case
    // depends on.
    Ptr<Render::Image> Raw(unsigned w, unsigned h)
    {
        Ptr<Render::Image> image;
        image.Adopt(Render::RawImage::Create(Render::Image_R8G8B8A8, 1, {w, h}, 0, nullptr));
        return image;
    }
    std::string Text(const Value& v) { return v.ToString(Env.get()).ToCStr(); }
    // The index is just the element number that the warnings name. It does not choose a place in
    // the table, which is sorted by key: element 3 below lands at position 1.
    void Substitute(int index, const Value& element)
    {
        ProceedImageSubstitution(Env.get(), Field, index, element);
    }
    DocumentView& View() { return *Field->GetDocumentView(); }
    // The movie log's messages of one type. Tests compare the whole list, so an unexpected warning
    // fails them as surely as a missing one.
    std::vector<std::string> Warnings() const { return Rig->TheLog->Texts(0x24000); }

};

TEST_F(TextFieldObjectTest, MadeOnceAndHeldByTheFieldWithOneCount)
{
    // The pointer comes without a count for the caller, so the test must not release it.
    TextFieldObject* made = TextFieldObject::GetOrCreate(Env.get(), Field);
    ASSERT_TRUE(made);
    // A second call has to find the object the field already holds; a new one would lose whatever
    // was set on the first.
    EXPECT_EQ(TextFieldObject::GetOrCreate(Env.get(), Field), made);
    EXPECT_EQ(Field->GetCountedScriptObject(), made);
    // The one count is the field's own. A higher number here would mean that GetOrCreate leaves a
    // count behind.
    EXPECT_EQ(made->GetRefCount(), 1u);
    EXPECT_EQ(made->GetObjectType(), ObjectType_TextFieldObject);
    EXPECT_EQ(made->GetTextField().GetPtr(), Field);
    // The prototype of the field's script object; "__proto__" is its own, hidden and fixed.
    MemberInterface* fieldObject = Env->GetCharacterObject(Field);
    ASSERT_TRUE(fieldObject);
    EXPECT_EQ(made->GetPrototype(), static_cast<Object*>(fieldObject)->GetPrototype());
    Member proto;
    ASSERT_TRUE(made->FindMember(Env->GetNameContext(), Str("__proto__"), &proto));
    // Both low bits must be set, so the masked value is compared with 3; a test for non-zero would
    // pass with one of them missing.
    EXPECT_EQ(proto.GetMemberFlags() & 3, 3);
}

// Returns a copy of one entry. The own table is dereferenced unchecked, so call it only on an
// object that has already had a style set.
IMECompositionStyle StyleOf(TextFieldObject* o, unsigned segment)
{
    return o->GetOwnStyles()->Styles[segment];
}

TEST_F(TextFieldObjectTest, CompositionStylesCopyWhatIsInheritedAndChangeOneEntry)
{
    TextFieldObject* field = TextFieldObject::GetOrCreate(Env.get(), Field);
    // Has no text field behind it, because it serves purely as a link in the prototype chain.
    auto* base = new TextFieldObject(&Rig->Gc, nullptr);
    Held.emplace_back();
    Held.back().SetObject(base);
    base->Release();
    // The order is that of the Styles entries: compositionSegment is entry 0, clauseSegment 1, up
    // to lowConfSegment at 4. The loops below use one index for both the name and the entry.
    static const char* const segments[5] = {"compositionSegment", "clauseSegment", "convertedSegment",
                                            "phraseLengthAdj", "lowConfSegment"};
    // Every entry gets colours of its own, for example 0x11 and 0x21 for entry 1, so that a copy
    // landing in the wrong entry shows up.
    for (unsigned i = 0; i < 5; ++i)
        CallWith(Env.get(), base, TextFieldSetIMECompositionStringStyle,
                 {Value(Str(segments[i])), ObjectValue(Make({{"textColor", Value(double(0x10 + i))},
                                                             {"backgroundColor", Value(double(0x20 + i))},
                                                             {"underlineStyle", Value(Str("thick"))}}))});
    field->SetPrototype(Env->GetNameContext(), base);
    // The pointers are equal: as long as the field has no styles of its own, the lookup returns
    // the prototype's table itself and makes no copy.
    EXPECT_EQ(field->FindStylesInEffect(), base->GetOwnStyles());

    // The first write gives the field its own table. It starts as a copy of the inherited one, and
    // then the text colour of entry 1 changes.
    CallWith(Env.get(), field, TextFieldSetIMECompositionStringStyle,
             {Value(Str("clauseSegment")), ObjectValue(Make({{"textColor", Value(double(0xFF0000))}}))});
    ASSERT_TRUE(field->GetOwnStyles());
    // One bit for each of the five segments. The field set a single one itself, so the other four
    // bits can only have come with the copy.
    EXPECT_EQ(field->GetOwnStyles()->SetMask, 0x1F);
    for (unsigned i = 0; i < 5; ++i)
    {
        SCOPED_TRACE(i);
        const IMECompositionStyle mine = StyleOf(field, i), inherited = StyleOf(base, i);
        // The colour is given as 0xFF0000 and stored with an opaque alpha byte, hence 0xFFFF0000.
        // The other four entries keep the prototype's colours.
        EXPECT_EQ(mine.TextColor, i == 1 ? 0xFFFF0000u : inherited.TextColor);
        EXPECT_EQ(mine.BackgroundColor, inherited.BackgroundColor);
        EXPECT_EQ(mine.Flags, inherited.Flags);
    }
    // Base keeps its own.
    EXPECT_EQ(StyleOf(base, 1).TextColor, 0xFF000011u);

    // The rows run in order on the same entry, and each builds on the one before: the NaN and
    // infinity rows expect the 0xFF123456 that the 0x123456 row left behind. Reordering them
    // changes what they test.
    struct Case
    {
        Value TextColor;
        uint32_t Color;
        bool Flag;
    };
    const Case cases[] = {
        {Value(Str("none")), 0xFFFF0000u, false},     // cleared, the colour kept
        {Value(double(0x123456)), 0xFF123456u, true}, //
        {Value(std::nan("")), 0xFF123456u, true},     // NaN changes nothing
        {Value(-INFINITY), 0xFF123456u, true},        //
        {Value(Str("0x00FF00")), 0xFF00FF00u, true},  // text through ToNumber
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.TextColor));
        CallWith(Env.get(), field, TextFieldSetIMECompositionStringStyle,
                 {Value(Str("convertedSegment")), ObjectValue(Make({{"textColor", c.TextColor}}))});
        const IMECompositionStyle s = StyleOf(field, 2);
        // The colour counts only while its flag is on, so a cleared entry is checked by the flag
        // alone.
        if (c.Flag) EXPECT_EQ(s.TextColor, c.Color);
        EXPECT_EQ((s.Flags & IMECompositionStyle::Flag_TextColor) != 0, c.Flag);
    }
}

TEST_F(TextFieldObjectTest, CompositionStyleReadBack)
{
    TextFieldObject* field = TextFieldObject::GetOrCreate(Env.get(), Field);
    // Calls the native with the field as this, the way a script method call would reach it.
    auto get = [&](const char* segment)
    { return CallWith(Env.get(), field, TextFieldGetIMECompositionStringStyle, {Value(Str(segment))}); };
    // Nothing set anywhere on the chain.
    EXPECT_TRUE(get("clauseSegment").IsUndefined());

    // textColor is left out on purpose, to show that an unset style gives no member. The underline
    // colour carries a top byte of 0x80, which the read back must drop.
    CallWith(
        Env.get(), field, TextFieldSetIMECompositionStringStyle,
        {Value(Str("lowConfSegment")), ObjectValue(Make({{"underlineColor", Value(double(0x80ABCDEF))},
                                                         {"backgroundColor", Value(double(0x0000FF))},
                                                         {"underlineStyle", Value(Str("ditheredThick"))}}))});
    const Value read = get("lowConfSegment");
    ASSERT_EQ(read.GetKind(), ValueKind::Object);
    // A raw pointer into read, which holds the object for as long as the member lambda is in use.
    Object* o = read.GetObjectPtr();
    auto member = [&](const char* name)
    {
        Value v;
        o->GetMemberDirect(Env->GetNameContext(), Str(name), &v);
        return v;
    };
    EXPECT_EQ(Text(member("underlineStyle")), "ditheredThick");
    EXPECT_EQ(member("underlineColor").GetNumber(), double(0xABCDEF)); // no alpha byte
    EXPECT_EQ(member("backgroundColor").GetNumber(), double(0x0000FF));
    EXPECT_TRUE(member("textColor").IsUndefined());

    // Style 0 and nothing else set: an object without members of its own.
    const Value plain = get("compositionSegment");
    ASSERT_EQ(plain.GetKind(), ValueKind::Object);
    Member m;
    // FindMember tells whether the member exists at all; reading its value would give Undefined
    // for a missing member too.
    EXPECT_FALSE(plain.GetObjectPtr()->FindMember(Env->GetNameContext(), Str("underlineStyle"), &m));

    // Names compare exactly; unknown style names give style 0.
    for (const char* other : {"ClauseSegment", "clausesegment", "", "segment"})
        EXPECT_TRUE(get(other).IsUndefined()) << other;
    CallWith(Env.get(), field, TextFieldSetIMECompositionStringStyle,
             {Value(Str("lowConfSegment")), ObjectValue(Make({{"underlineStyle", Value(Str("Dotted"))}}))});
    // The entry held "ditheredThick" until now, so 0 shows that an unknown name overwrites the
    // style and does not leave the old one in place.
    EXPECT_EQ(StyleOf(field, 4).Flags & IMECompositionStyle::Flag_UnderlineStyleMask, 0);
    // A this of another type does nothing.
    auto* plainThis = Make({});
    EXPECT_TRUE(
        CallWith(Env.get(), plainThis, TextFieldGetIMECompositionStringStyle, {Value(Str("lowConfSegment"))})
            .IsUndefined());
}

TEST_F(TextFieldObjectTest, SubstitutionOfTheCorpusExport)
{
    // A second movie with its own heap, a local of the test: it is destroyed when the body ends,
    // before TearDown runs. Nothing of the field or the fixture may still refer to its image by
    // then.
    MovieRig images;
    ASSERT_TRUE(images.Start(CorpusFile("bitmap_data_colortransform")));
    RootEnvironment imagesEnv(images.Root, images.Level0(), uint8_t(images.Level0()->GetVersion()));
    // Returns a counted object, which is released below once its image has been wrapped.
    BitmapDataObject* exported = BitmapData::LoadBitmap(&imagesEnv, "TestBitmapData");
    ASSERT_TRUE(exported);
    // The image goes into a new resource on a bitmap of the fixture's own movie, so the
    // substitution runs against that movie's definition while the pixels stay with the other one.
    Object* bitmap = Bitmap(exported->GetImageResource()->GetImage());
    exported->Release();

    // No width or height is given, so both come from the image: 256 x 8 pixels at 20 twips make
    // 5120 x 160.
    Substitute(0, ObjectValue(Make({{"subString", Value(Str(":)"))}, {"image", ObjectValue(bitmap)}})));
    EXPECT_EQ(Warnings(), std::vector<std::string>{});
    ASSERT_EQ(View().GetImageSubstitutionCount(), 1u);
    const DocumentView::ImageSubstitution& entry = View().GetImageSubstitution(0);
    EXPECT_EQ(std::u16string(entry.Key), u":)");
    EXPECT_EQ(entry.KeyLength, 2);
    EXPECT_EQ(entry.pImage->ScreenWidth, 5120.0f);
    EXPECT_EQ(entry.pImage->ScreenHeight, 160.0f);
    // 20 twips a pixel; the default base line (8 - 20) * 0.05 moves the image 0.6 down, scaled.
    EXPECT_EQ(entry.pImage->Matrix.M[0][0], 20.0f);
    EXPECT_EQ(entry.pImage->Matrix.M[1][1], 20.0f);
    EXPECT_FLOAT_EQ(entry.pImage->Matrix.M[1][3], 12.0f);
    // A new substitution can change how existing text is laid out, so the view must be marked for
    // a full relayout.
    EXPECT_TRUE(View().StateFlags & DocumentView::State_FullRelayout);
    // The image lives in the other movie's heap, which goes first.
    Field->ClearImageSubstitutionTable();
    // The bitmap object in Held refers to the same image, so clearing the table alone is not
    // enough.
    Held.clear();
}

TEST_F(TextFieldObjectTest, SubstitutionSizesKeysAndDuplicates)
{
    // Kept for the whole test because the descriptors' image pointers are compared with them.
    const Ptr<Render::Image> square = Raw(16, 16), other = Raw(4, 2);
    Object* squareBitmap = Bitmap(square.GetPtr());
    Object* otherBitmap = Bitmap(other.GetPtr());
    // Takes the extra members by value, so the two pushes work on its own copy.
    auto element = [&](const Value& key, Object* image, std::vector<std::pair<const char*, Value>> more = {})
    {
        more.push_back({"subString", key});
        more.push_back({"image", ObjectValue(image)});
        return ObjectValue(Make(more));
    };
    Substitute(0, element(Value(Str("a")), squareBitmap));
    ASSERT_EQ(View().GetImageSubstitutionCount(), 1u);
    {
        const ImageDesc& d = *View().GetImageSubstitution(0).pImage;
        // 16 pixels at 20 twips each.
        EXPECT_EQ(d.ScreenWidth, 320.0f);
        EXPECT_EQ(d.ScreenHeight, 320.0f);
        // Base line (0, -0.2): the translation moves by its negation, then scales by 20.
        EXPECT_EQ(d.Matrix.M[0][3], 0.0f);
        // The default base line is (16 - 20) * 0.05 = -0.2; negated and scaled by 20 it gives 4.
        EXPECT_FLOAT_EQ(d.Matrix.M[1][3], 4.0f);
        EXPECT_EQ(d.pImage.GetPtr(), square.GetPtr());
    }
    // The same text again keeps the first image; a text an existing key begins is refused too.
    Substitute(1, element(Value(Str("a")), otherBitmap));
    Substitute(2, element(Value(Str("ab")), otherBitmap));
    // Both refusals are silent: elements 1 and 2 do not appear in the warnings compared at the end
    // of the test.
    ASSERT_EQ(View().GetImageSubstitutionCount(), 1u);
    EXPECT_EQ(View().GetImageSubstitution(0).pImage->pImage.GetPtr(), square.GetPtr());

    // Non-finite sizes and base lines take their defaults; given ones are pixels.
    Substitute(3, element(Value(Str("n")), otherBitmap,
                          {{"width", Value(std::nan(""))},
                           {"height", Value(INFINITY)},
                           {"baseLineX", Value(-INFINITY)},
                           {"baseLineY", Value(std::nan(""))}}));
    // baseLineY is left out and takes its default, so given and default values mix in one element.
    // The image is 4 x 2, and the sizes become 8 * 20 = 160 and 3 * 20 = 60.
    Substitute(4, element(Value(Str("s")), otherBitmap,
                          {{"width", Value(8.0)}, {"height", Value(3.0)}, {"baseLineX", Value(1.0)}}));
    ASSERT_EQ(View().GetImageSubstitutionCount(), 3u);
    {
        // Positions follow the sorted keys "a", "n", "s", not the element numbers 3 and 4.
        const ImageDesc& n = *View().GetImageSubstitution(1).pImage;
        EXPECT_EQ(n.ScreenWidth, 80.0f);
        EXPECT_EQ(n.ScreenHeight, 40.0f);
        // One NaN or infinity that slipped past the defaults would spread into the scale or the
        // translation, so every cell is checked.
        for (const auto& row : n.Matrix.M)
            for (float f : row)
                EXPECT_TRUE(std::isfinite(f));
        const ImageDesc& s = *View().GetImageSubstitution(2).pImage;
        EXPECT_EQ(s.ScreenWidth, 160.0f);
        EXPECT_EQ(s.ScreenHeight, 60.0f);
        EXPECT_FLOAT_EQ(s.Matrix.M[0][3], -40.0f); // -1 pixel, scaled by 160 / 4
    }

    // Keys count UTF-16 units: 15 fit, 16 do not, nor do 15 astral characters (30 units).
    const std::string fifteen(15, 'k');
    // Each character is four bytes of UTF-8 but two UTF-16 units. Fifteen of them would pass a
    // count of characters, and only a count of units refuses them.
    std::string astral;
    for (int i = 0; i < 15; ++i)
        astral += "\xF0\x9F\x98\x80";
    Substitute(5, element(Value(Str(fifteen.c_str())), otherBitmap));
    // This text also begins with the fifteen-unit key just stored, yet it is reported as too long:
    // the length is checked before the search for a matching key.
    Substitute(6, element(Value(Str((fifteen + "k").c_str())), otherBitmap));
    Substitute(7, element(Value(Str(astral.c_str())), otherBitmap));
    Substitute(8, element(Value(Str("\xF0\x9F\x98\x80")), otherBitmap));
    // Sorted by code units: "a", the fifteen, "n", "s", then the surrogate pair.
    ASSERT_EQ(View().GetImageSubstitutionCount(), 5u);
    EXPECT_EQ(View().GetImageSubstitution(1).KeyLength, 15);
    // The pair starts with the unit 0xD83D, which is above every letter used here, so it sorts
    // last.
    EXPECT_EQ(std::u16string(View().GetImageSubstitution(4).Key), u"\U0001F600");
    EXPECT_EQ(View().GetImageSubstitution(4).KeyLength, 2);
    const std::string name = Field->GetName().ToCStr();
    const std::string tooLong = name + ".setImageSubstitutions() failed for #%d element - length of "
                                       "subString should not exceed 15 characters";
    auto expected = [&](const std::string& format, int index)
    {
        char text[256];
        std::snprintf(text, sizeof text, format.c_str(), index);
        return std::string(text);
    };
    // Elements 6 and 7 are the ones too long; the single surrogate pair of element 8 fits with its
    // two units.
    EXPECT_EQ(Warnings(), (std::vector<std::string>{expected(tooLong, 6), expected(tooLong, 7)}));
}

TEST_F(TextFieldObjectTest, SubstitutionFailuresAreReportedPerElement)
{
    // A zero height still gives an image object, so the element gets past the resource check and
    // fails on its dimensions.
    const Ptr<Render::Image> flat = Raw(4, 0);
    ASSERT_TRUE(flat);
    // A bitmap with no resource at all, unlike the one in the next test, whose resource exists but
    // holds no image.
    Object* noImage = Bitmap(nullptr);
    Object* good = Bitmap(Raw(2, 2).GetPtr());
    const std::string prefix =
        std::string(Field->GetName().ToCStr()) + ".setImageSubstitutions() failed for #";
    struct Case
    {
        std::vector<std::pair<const char*, Value>> Members;
        const char* Message;
    };
    // The position of a row is also its element number in the expected warning. Each row has one
    // thing wrong, so its message does not depend on the order of the checks.
    std::vector<Case> cases = {
        {{{"image", ObjectValue(good)}}, "subString should be specified"},
        {{{"subString", Value(Str("x"))}}, "'image' is not specified or not a BitmapData"},
        {{{"subString", Value(Str("x"))}, {"image", Value(3.0)}},
         "'image' is not specified or not a BitmapData"},
        {{{"subString", Value(Str("x"))}, {"image", ObjectValue(Make({}))}},
         "'image' is not specified or not a BitmapData"},
        {{{"subString", Value(Str("x"))}, {"image", ObjectValue(noImage)}}, "failed to get ImageResource"},
        {{{"subString", Value(Str(std::string(16, 'x').c_str()))}, {"image", ObjectValue(good)}},
         "length of subString should not exceed 15 characters"},
    };
    cases.push_back({{{"subString", Value(Str("x"))}, {"image", ObjectValue(Bitmap(flat.GetPtr()))}},
                     "image has one zero dimension"});
    std::vector<std::string> want;
    for (size_t i = 0; i < cases.size(); ++i)
    {
        // The failures must leave no trace in the table: the count at the end is 1, for the good
        // element alone.
        Substitute(int(i), ObjectValue(Make(cases[i].Members)));
        want.push_back(prefix + std::to_string(i) + " element - " + cases[i].Message);
    }
    // Not an object: skipped without a word; then a good element still goes in.
    Substitute(50, Value(Str("text")));
    // Earlier failures do not block later elements, and "ok" shares no beginning with the keys
    // that were refused.
    Substitute(51, ObjectValue(Make({{"subString", Value(Str("ok"))}, {"image", ObjectValue(good)}})));
    EXPECT_EQ(Warnings(), want);
    EXPECT_EQ(View().GetImageSubstitutionCount(), 1u);
}

TEST_F(TextFieldObjectTest, ResourceWithoutRendererImageNeedsTheImageCreator)
{
    Ptr<RecordingLog> global;
    global.Adopt(new RecordingLog);
    // The message about a missing creator goes to the global log, not to the movie's, so both have
    // to be recorded.
    Log::SetGlobalLog(global.GetPtr());
    Object* undrawn = Bitmap(nullptr, true);
    const Value element =
        ObjectValue(Make({{"subString", Value(Str("x"))}, {"image", ObjectValue(undrawn)}}));
    // The loader's creator makes nothing of a resource without a source; then no creator at all.
    ASSERT_TRUE(Rig->Def->GetImageCreator());
    Substitute(0, element);
    // With a creator present the global log stays silent, although the element itself fails in the
    // movie's log.
    EXPECT_EQ(global->Texts(0x21000), std::vector<std::string>{});
    // The definition finds its creator through the loader's states, so clearing the state takes
    // effect on a movie already loaded.
    Rig->TheLoader.SetState(State_ImageCreator, nullptr);
    ASSERT_FALSE(Rig->Def->GetImageCreator());
    Substitute(1, element);
    // Uninstalled before the recording log, a local of this test, goes away. The test's own Ptr
    // keeps it readable for the comparison below.
    Log::SetGlobalLog(nullptr);
    EXPECT_EQ(global->Texts(0x21000),
              std::vector<std::string>{"ImageCreator is null in ProceedImageSubstitution"});
    const std::string prefix =
        std::string(Field->GetName().ToCStr()) + ".setImageSubstitutions() failed for #";
    const char* tail = " element - 'image' is not specified or not a BitmapData";
    // The script author sees the same warning in both cases; what tells them apart is the extra
    // line in the global log.
    EXPECT_EQ(Warnings(), (std::vector<std::string>{prefix + "0" + tail, prefix + "1" + tail}));
    EXPECT_EQ(View().GetImageSubstitutionCount(), 0u);
}

TEST_F(TextFieldObjectTest, IdsKeepTheirDescriptorUntilTheTablesGo)
{
    Object* good = Bitmap(Raw(2, 2).GetPtr());
    Substitute(
        0, ObjectValue(Make(
               {{"subString", Value(Str("x"))}, {"image", ObjectValue(good)}, {"id", Value(Str("smile"))}})));
    // Built from a raw pointer, this Ptr adds a count of its own, the third one expected below.
    Ptr<ImageDesc> desc(Field->FindImageSubstitution(String("smile")));
    ASSERT_TRUE(desc);
    ASSERT_EQ(View().GetImageSubstitutionCount(), 1u);
    EXPECT_EQ(View().GetImageSubstitution(0).pImage.GetPtr(), desc.GetPtr());
    EXPECT_EQ(desc->GetRefCount(), 3); // the table, the id map and this test
    // Empties the view's table alone. The id map still holds its descriptor until the call after
    // next.
    Field->ClearImageSubstitutionTable();
    EXPECT_EQ(View().GetImageSubstitutionCount(), 0u);
    Field->ClearImageSubstitutions();
    // Only the test's count is left, so the table and the id map have each given up theirs, and
    // neither did so twice.
    EXPECT_EQ(desc->GetRefCount(), 1);
}

} // namespace
} // namespace LsTest::AS2
