// TextFieldEx.setImageSubstitutions' elements on a recording text field: the refusals with their
// messages, the sizes, base lines and matrix of an accepted image, and the named substitutions.
#include "fx/as3/TextFieldEx.h"
#include "fx/as3/classes/flash/display/BitmapData.h"

#include "tests/fx/as3/classes/flash/display/DisplayMovieFixture.h"
#include "tests/render/support/SizedImage.h"

#include "fx/as3/classes/flash/display/BitmapImageSource.h"
#include "fx/load/ImageResource.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace
{

using LsTest::SizedImage;

using namespace DisplayTest;
namespace Classes = AS3::Classes;


class RecordingField final : public AS3::TextFieldSubstitutionTable
{
public:
    const char* GetFieldName() override { return "field1"; }
    // The field offers neither a heap nor an image creator, so the images in these tests come
    // ready made from Bitmap.
    MemoryHeap* GetHeap() override { return nullptr; }
    Fx::ImageCreator* GetImageCreator() override { return nullptr; }
    void LogScriptMessage(const char* text) override { Messages.push_back(text); }
    void EnsureSubstitutionTable() override { HasTable = true; }
    void AddSubstitution(const char16_t* text, unsigned length, AS3::ImageSubstitution* record) override
    {
        // The text comes with a length, so it is copied by that and not up to a terminator.
        Strings.emplace_back(text, length);
        // Holding the record here keeps it alive after the call, so the tests can look into its
        // matrix and base line.
        Records.push_back(Ptr<AS3::ImageSubstitution>(record));
    }
    // Only the name is kept; the record itself is checked through AddSubstitution.
    void SetNamedSubstitution(const String& id, AS3::ImageSubstitution*) override { Ids.push_back(id.ToCStr()); }
    void MarkSubstitutionsChanged() override { ++Changes; }

    std::vector<std::string> Messages;
    std::vector<std::u16string> Strings;
    std::vector<Ptr<AS3::ImageSubstitution>> Records;
    std::vector<std::string> Ids;
    bool HasTable = false;
    int Changes = 0;
};

class TextFieldExTest : public DisplayMovieFixture
{
protected:
    // A negative width gives a bitmap without an attached image, while a height of 0 still
    // attaches one. Two different refusals depend on that difference.
    Value Bitmap(int w, int h)
    {
        // The movie has no drawable-image context: the bitmap shows only an attached image.
        Value b = New("flash.display.BitmapData", {Num(1), Num(1)});
        auto* record = dynamic_cast<AS3::instance::BitmapData*>(Classes::ObjectOf(b));
        EXPECT_NE(record, nullptr);
        if (record && w >= 0)
        {
            Ptr<Render::Image> image;
            // Only the size of the image matters to these tests.
            image.Adopt(new SizedImage({uint32_t(w), uint32_t(h)}));
            Ptr<Fx::ImageResource> resource;
            resource.Adopt(new Fx::ImageResource(image.GetPtr()));
            record->AttachImage(resource.GetPtr(), nullptr);
        }
        return b;
    }
    Value Str(const char* text) { return Value::ConstructString(Vm().GetStringManager().CreateString(text)); }
    Value Num(double n)
    {
        Value v;
        v.SetNumber(n);
        return v;
    }
};

} // namespace

TEST_F(TextFieldExTest, RefusedElementsAreLoggedAndLeaveTheFieldAlone)
{
    struct Case
    {
        const char* Name;
        const char* SubString; // null: missing
        int Image;             // 0 a 20 x 10 BitmapData, 1 none, 2 a plain Object, 3 without image, 4 0 high
        const char* Message;
    } cases[] = {
        {"no subString", nullptr, 0, "subString should be specified"},
        {"16 characters", "abcdefghijklmnop", 0, "length of subString should not exceed 15 characters"},
        {"no image", ":)", 1, "'image' is not specified or not a BitmapData"},
        {"not a BitmapData", ":)", 2, "'image' is not specified or not a BitmapData"},
        {"no image resource", ":)", 3, "failed to get ImageResource"},
        {"zero high", ":)", 4, "image has one zero dimension"},
    };
    // Passed as the element number and expected back in the message, so each row also checks that
    // the right element is named, such as "#0 element" for the missing subString.
    int index = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        // A fresh field per row, so that one message and no record can be expected each time.
        RecordingField field;
        Value element = New("Object");
        if (c.SubString) Set(element, "subString", Str(c.SubString));
        // A value of 1 matches none of these four lines and so leaves the image property out.
        if (c.Image == 0) Set(element, "image", Bitmap(20, 10));
        if (c.Image == 2) Set(element, "image", New("Object"));
        if (c.Image == 3) Set(element, "image", Bitmap(-1, 0));
        if (c.Image == 4) Set(element, "image", Bitmap(20, 0));
        AS3::TextFieldEx::ProceedImageSubstitution(field, Vm(), index, element);
        // Exactly one message: the first failed check ends the work on the element, even where
        // more could be said.
        ASSERT_EQ(field.Messages.size(), 1u);
        EXPECT_EQ(field.Messages[0], "field1.setImageSubstitutions() failed for #" + std::to_string(index) +
                                         " element - " + c.Message);
        EXPECT_TRUE(field.Records.empty());
        EXPECT_EQ(field.Changes, 0);
        ++index;
    }
    // Not an object: nothing at all.
    RecordingField field;
    // A string is no object, so it is passed over before the table is set up and without a
    // message.
    AS3::TextFieldEx::ProceedImageSubstitution(field, Vm(), 0, Str("x"));
    EXPECT_FALSE(field.HasTable);
    EXPECT_TRUE(field.Messages.empty());
}

TEST_F(TextFieldExTest, AcceptedElementsScaleAndPlaceTheImage)
{
    // Stands for a property that is not set, since no real size compares like it; the checks below
    // use isnan because NaN is unequal even to itself.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case
    {
        const char* Name;
        const char* SubString;
        double Width, Height, BaseLineY; // NaN: not given
        // The scale is the wanted size over the image size times 20. On the 20 x 10 image, a width
        // of 40 gives 40 / 20 * 20 = 40 and a height of 5 gives 5 / 10 * 20 = 10. Without a given
        // base line it is 10 - 1 = 9.
        float ScaleX, ScaleY, BaseY;
    } cases[] = {
        // Image pixels to twips: the default scale is 20.
        {"defaults", "abcdefghijklmno", nan, nan, nan, 20, 20, 9}, // 15 characters pass; base line H - 1
        {"twice as wide", ":)", 40, nan, nan, 40, 20, 9},
        {"NaN width", ":)", nan, 5, 4, 20, 10, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.Name);
        RecordingField field;
        Value element = New("Object");
        Set(element, "subString", Str(c.SubString));
        Set(element, "image", Bitmap(20, 10));
        // The row "NaN width" is told by its name, as it really sets NaN where the others leave
        // the property out. It must give the default scale of 20 all the same.
        if (!std::isnan(c.Width) || std::string(c.Name) == "NaN width") Set(element, "width", Num(c.Width));
        if (!std::isnan(c.Height)) Set(element, "height", Num(c.Height));
        if (!std::isnan(c.BaseLineY)) Set(element, "baseLineY", Num(c.BaseLineY));
        Set(element, "id", Str("smile"));
        AS3::TextFieldEx::ProceedImageSubstitution(field, Vm(), 0, element);
        // The message is read only when the assertion fails, and then the list has an entry, so
        // the index is valid.
        ASSERT_TRUE(field.Messages.empty()) << field.Messages[0];
        ASSERT_EQ(field.Records.size(), 1u);
        // The recorded text is UTF-16; the lengths still agree because the strings are plain
        // ASCII.
        EXPECT_EQ(field.Strings[0].size(), std::string(c.SubString).size());
        EXPECT_EQ(field.Ids, (std::vector<std::string>{"smile"}));
        // Text and name together report a single change.
        EXPECT_EQ(field.Changes, 1);
        const AS3::ImageSubstitution& r = *field.Records[0];
        EXPECT_FLOAT_EQ(r.BaseLineY, c.BaseY);
        // The scales stand on the diagonal and the vertical shift in the last column of the second
        // row. With the defaults the shift is -9 * 20 = -180, with the base line of 4 it is -4 *
        // 10 = -40.
        EXPECT_FLOAT_EQ(r.Matrix.M[0][0], c.ScaleX);
        EXPECT_FLOAT_EQ(r.Matrix.M[1][1], c.ScaleY);
        // Translated by minus the base line before the scale.
        EXPECT_FLOAT_EQ(r.Matrix.M[1][3], -c.BaseY * c.ScaleY);
    }
}
